/*
 * Judges files one after another and words the outcome for the log. All paths given are first
 * expanded into one list of entries; a second pass then settles each entry's state, counts it and
 * hands it to the caller. Folders that could not be searched travel in the same list with their
 * state already settled, so they are counted and reported like files.
 */
#include "logic/CheckFiles.h"

#include "logic/Messages.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"
#include "base/Text.h"

#include <system_error>

namespace tkv {

namespace fs = std::filesystem;

TCheckResult CheckPaths(const std::vector<std::string>& Paths, const TBatchKinds& Kinds, bool Recursive,
                        const std::function<void(const TCheckedFile&)>& OnFile, const TCheckHooks& Hooks)
{
    // Everything is found first, so the count is known before the first file.
    struct TEntry {
        TCheckedFile File;
        fs::path Within; // a link must not lead out of it; empty for a file given
        bool Judged = false;
    };
    std::vector<TEntry> entries;
    const std::vector<std::string> extensions = BatchExtensions(Kinds);
    for (const std::string& given : Paths) {
        const fs::path path = PathFromUtf8(given);
        std::error_code ec;
        // A path that does not exist, or cannot be queried, also lands here, so it still gets an
        // entry and a line instead of vanishing.
        if (!fs::is_directory(path, ec)) {
            entries.push_back({{EscapedText(given), path, TFileState::Unreadable, {}}, {}});
            continue;
        }
        std::vector<fs::path> files, tooLong, outside;
        CollectFiles(path, extensions, Recursive, files, &tooLong, TCollectMode::ReadOnly, &outside);
        fs::path within;
        FileSystem().RealPath(path, within);
        for (const fs::path& f : files) entries.push_back({{DisplayName(f), f, TFileState::Unreadable, {}}, within});
        // Folders that were not searched are told as unreadable, with why.
        for (const fs::path& f : tooLong)
            entries.push_back({{DisplayName(f), f, TFileState::Unreadable, msg::kPathTooLong}, {}, true});
        for (const fs::path& f : outside)
            entries.push_back({{DisplayName(f), f, TFileState::Unreadable, msg::kLinkOutside}, {}, true});
    }

    TCheckResult result;
    // The number includes the unsearched folders, so it matches the highest index AfterFile can
    // reach plus one.
    if (Hooks.Started) Hooks.Started(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (Hooks.StopRequested && Hooks.StopRequested()) {
            result.Stopped = true;
            break;
        }
        TEntry& e = entries[i];
        // A judged entry keeps the state and reason set while collecting.
        if (!e.Judged) e.File.State = CheckFile(e.File.File, e.File.Reason, e.Within);
        ++result.Counts[static_cast<int>(e.File.State)];
        // Unlike the hooks, OnFile is not tested first, so the caller must supply one.
        OnFile(e.File);
        if (Hooks.AfterFile) Hooks.AfterFile(i);
    }
    return result;
}

std::string CheckedLine(const TCheckedFile& File)
{
    // The state's number picks the wording, so kStateLines must follow the order of TFileState.
    std::string line = FormatText(msg::kStateLines[static_cast<int>(File.State)], DisplayName(File.File));
    if (!File.Reason.empty()) line += " (" + File.Reason + ")";
    return line;
}

std::vector<std::string> CheckCountLines(const TCheckCounts& Counts)
{
    std::vector<std::string> lines{msg::kBatchSeparator};
    for (const TFileState state : msg::kCountOrder) {
        const auto s = static_cast<std::size_t>(state);
        lines.push_back(FormatNumber(msg::kStateCounts[s], static_cast<long long>(Counts[s])));
    }
    return lines;
}

} // namespace tkv
