#pragma once
// Whole-file reading and path text helpers shared by the file and device fixes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tkv {

enum class TReadResult { Ok, Error, TooLarge };

// Reads the whole file into Data. Files longer than MaxSize are not read
// (TooLarge). On Error, ErrorText holds a short Russian reason.
TReadResult ReadWholeFile(const std::filesystem::path& FileName, std::vector<std::uint8_t>& Data,
                          std::string& ErrorText, std::uintmax_t MaxSize);

// Russian text for an errno value ("файл не найден", "нет доступа", ...).
std::string ErrnoText(int Error);
#ifdef _WIN32
// The same for a Windows error code.
std::string WinErrorText(unsigned long Error);
#endif

// Appends Bytes to FileName in one write, so lines of concurrent writers never
// mix. A file that does not exist yet is created with Header in front of Bytes.
// False, with a short Russian reason in ErrorText, on failure.
bool AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes,
                  std::string& ErrorText);

std::string PathToUtf8(const std::filesystem::path& Path);
std::filesystem::path PathFromUtf8(const std::string& Text);
// Name without its folder, as UTF-8.
std::string FileNameOnly(const std::filesystem::path& Path);
// The name's part from its last full stop on, A-Z lowered; empty without a dot.
// Unlike path::extension, a leading dot counts: ".t0" has the extension ".t0".
std::string LowerExtension(const std::filesystem::path& Path);

} // namespace tkv
