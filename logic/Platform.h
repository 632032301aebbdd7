#pragma once
// What the settings need of the operating system; one implementation per platform.
#include <filesystem>
#include <string>

namespace tkv::platform {

// The per-user folder for application settings.
std::filesystem::path UserAppDataFolder();
// The folder of the running executable; empty when it cannot be told.
std::filesystem::path ExecutableFolder();
// True when this process may create files in Folder.
bool IsFolderWritable(const std::filesystem::path& Folder);
// Folder of the controller configurator with a trailing delimiter, or empty.
std::string ConfiguratorFolder();

} // namespace tkv::platform
