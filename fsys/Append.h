#pragma once
// Appending lines to a file that several programs write at once (the record
// of fixes).
#include "fsys/FsError.h"

#include <filesystem>
#include <string>

namespace tkv {

// Appends Bytes to FileName in one write under a lock on the file, so lines
// of concurrent writers never mix. An empty or new file gets Header first. A
// symbolic link is not followed, and anything but a regular file is refused:
// the lines would land wherever the link points, or block on a pipe.
TFsError AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes);

} // namespace tkv
