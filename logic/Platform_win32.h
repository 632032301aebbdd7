#pragma once
// Windows-only services beside the settings.
#include <filesystem>
#include <string>

namespace tkv::platform {

// The file-version text of the version resource of File, or empty.
std::string FileVersionOf(const std::filesystem::path& File);
// The same for the running executable.
std::string ProgramFileVersion();

// The configurator program named by the shell's open command of the project
// file type: "\"C:\\X\\TKV-3.exe\" \"%1\"" gives "C:\\X\\TKV-3.exe". Without
// "TKV-3.exe" the whole command is taken.
std::wstring ConfiguratorFromCommand(const std::wstring& Command);

} // namespace tkv::platform
