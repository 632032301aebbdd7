#pragma once
// Path text: UTF-8 both ways, names as the status log shows them, extensions,
// and the names of our own temporary files.
#include <filesystem>
#include <string>

namespace tkv {

std::string PathToUtf8(const std::filesystem::path& Path);
std::filesystem::path PathFromUtf8(const std::string& Text);
// Name without its folder, as UTF-8.
std::string FileNameOnly(const std::filesystem::path& Path);
// A name for status lines, the record and JSON: control characters (a line
// break) and bytes that are not UTF-8 are shown escaped ("\n", "\xFF"), so a
// line stays one line and the text stays UTF-8.
std::string DisplayName(const std::filesystem::path& Path);
// DisplayName of the name without its folder.
std::string DisplayFileName(const std::filesystem::path& Path);
// The same escaping for text that may hold such a name (UTF-8 expected).
std::string EscapedText(const std::string& Text);
// The name's part from its last full stop on, A-Z lowered; empty without a dot.
// Unlike path::extension, a leading dot counts: ".t0" has the extension ".t0".
std::string LowerExtension(const std::filesystem::path& Path);
// Whether Path lies in Folder or below it (both absolute, without links).
bool IsWithin(const std::filesystem::path& Path, const std::filesystem::path& Folder);
// Path's folder, "." for a bare name.
std::filesystem::path FolderOf(const std::filesystem::path& Path);
// Path made absolute against the working folder, as given when that fails:
// how the log and the record name files wherever the program was started.
std::filesystem::path FullPath(const std::filesystem::path& Path);

// Temporary files of our writes are named by this pattern; a batch removes
// such files that a crashed run left behind.
std::string NewTempFileName();
bool IsTempFileName(const std::string& Name);
// Where names cannot be exchanged, a file steps aside under this name while
// a new file takes its place: its own name within our pattern, so that a run
// cut short right there is mended by the next one (which puts it back).
std::string AsideFileName(const std::string& Name);
// The name of the file that an aside name stands for; empty for any other name.
std::string AsideTarget(const std::string& Name);

} // namespace tkv
