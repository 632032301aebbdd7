#pragma once
// The state of files and folders without changing anything, for the command
// line's check and the window's pages alike: nothing is written (no backup, no
// temporary file, no record), and stale temporary files of an earlier crash
// stay where they are, so a read-only medium works.
#include "formats/FileCheck.h"
#include "logic/FolderBatch.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tkv {

inline constexpr int kFileStates = static_cast<int>(TFileState::Count);
using TCheckCounts = std::array<std::size_t, kFileStates>;

struct TCheckedFile {
    std::string Path; // as given, or the folder given joined with the name found; escaped as the log shows names
    std::filesystem::path File; // the file itself
    TFileState State = TFileState::Unreadable;
    std::string Reason; // why it could not be read, where known
};

struct TCheckHooks {
    // After collecting, before the first file.
    std::function<void(std::size_t Found)> Started;
    // Asked before each file: true ends the check there.
    std::function<bool()> StopRequested;
    // After each file, once OnFile has seen it.
    std::function<void(std::size_t Index)> AfterFile;
};

struct TCheckResult {
    TCheckCounts Counts{};
    bool Stopped = false;
    // Some file needs the fix (its body sum holding or not).
    bool FixNeeded() const
    {
        return Counts[static_cast<int>(TFileState::FixNeeded)] +
                   Counts[static_cast<int>(TFileState::FixNeededBodySum)] >
               0;
    }
};

// Checks each path given: a file whatever its extension, a folder's files of
// Kinds (collected as a folder fix collects them, never through a link out of
// the folder). OnFile sees each file as it is judged, in order.
TCheckResult CheckPaths(const std::vector<std::string>& Paths, const TBatchKinds& Kinds, bool Recursive,
                        const std::function<void(const TCheckedFile&)>& OnFile, const TCheckHooks& Hooks = {});

// A file's line as the log and the console show it.
std::string CheckedLine(const TCheckedFile& File);
// The closing lines: the separator, then the count of each state, kin beside kin.
std::vector<std::string> CheckCountLines(const TCheckCounts& Counts);

} // namespace tkv
