#include "logic/FolderBatch.h"

#include "logic/FixRecord.h"
#include "logic/Messages.h"
#include "logic/Settings.h"
#include "formats/FileFix.h"
#include "formats/FileIo.h"
#include "base/Text.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

namespace tkv {

namespace fs = std::filesystem;

namespace {

struct TScan {
    const std::vector<std::string>& Extensions;
    bool Recursive;
    fs::file_time_type Started; // temporary files older than this are left from a crash
    std::set<fs::path> Visited;
    std::vector<fs::path>& Files;
    std::vector<fs::path>* TooLong;
    TCollectMode Mode;
};

void Collect(TScan& Scan, const fs::path& Folder)
{
    std::error_code ec;
    fs::directory_iterator it(Folder, fs::directory_options::skip_permission_denied, ec);
    if (ec == std::errc::filename_too_long && Scan.TooLong) Scan.TooLong->push_back(Folder);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeEc;
        // The listing tells the type; only links are followed to learn theirs.
        if (entry.is_directory(typeEc)) {
            if (!Scan.Recursive) continue;
            // A linked folder is scanned once, which also ends any loop of links.
            const fs::path real = fs::canonical(entry.path(), typeEc);
            if (typeEc == std::errc::filename_too_long) {
                if (Scan.TooLong) Scan.TooLong->push_back(entry.path());
                continue;
            }
            if (typeEc || !Scan.Visited.insert(real).second) continue;
            Collect(Scan, entry.path());
        } else if (entry.is_regular_file(typeEc)) {
            // Pipes and devices are left out: opening one could block the batch.
            const std::string ext = LowerExtension(entry.path());
            if (ext == ".tmp" && Scan.Mode == TCollectMode::CleanUp) RemoveStaleTempFile(entry.path(), Scan.Started);
            if (!ext.empty() && std::find(Scan.Extensions.begin(), Scan.Extensions.end(), ext) != Scan.Extensions.end())
                Scan.Files.push_back(entry.path());
        }
    }
}

std::string Summary(std::size_t Fixed, std::size_t Found)
{
    char text[128];
    std::snprintf(text, sizeof text, msg::kBatchSummary, int(Fixed), int(Found));
    return text;
}

} // namespace

TBatchKinds BatchKindsOf(const TSTSettings& Settings)
{
    return {Settings.t0, Settings.g0, Settings.TKV, Settings.GRW};
}

std::vector<std::string> BatchExtensions(const TBatchKinds& Kinds)
{
    std::vector<std::string> list;
    // The check box is captioned ".t0;.t1;.t2": it stands for all three.
    for (const auto& [chosen, kind] :
         {std::pair{Kinds.t0, fkControllerConfig}, std::pair{Kinds.g0, fkSignalConfig},
          std::pair{Kinds.TKV, fkControllerProject}, std::pair{Kinds.GRW, fkSignalProject}})
        if (chosen) {
            const std::vector<std::string> own = FileKindExtensions(kind);
            list.insert(list.end(), own.begin(), own.end());
        }
    return list;
}

void CollectFiles(const fs::path& Root, const std::vector<std::string>& Extensions, bool Recursive,
                  std::vector<fs::path>& Files, std::vector<fs::path>* TooLong, TCollectMode Mode)
{
    std::error_code ec;
    TScan scan{Extensions, Recursive, fs::file_time_type::clock::now(), {}, Files, TooLong, Mode};
    const fs::path real = fs::canonical(Root, ec);
    if (ec == std::errc::filename_too_long && TooLong) TooLong->push_back(Root);
    if (ec) return;
    scan.Visited.insert(real);
    try {
        Collect(scan, Root);
    } catch (const std::system_error&) {
        // What was found so far stays; the rest of the tree is unreadable.
    } catch (const std::bad_alloc&) {
    }
}

TBatchResult FixFiles(const TFixUi& Ui, const std::vector<fs::path>& Files, bool Backup, const TBatchHooks& Hooks)
{
    TBatchResult result;
    result.Found = Files.size();
    if (Hooks.Started) Hooks.Started(result.Found);
    // One flush to disk for the whole run instead of two per file, of the
    // file systems written to only; it ends before the summary.
    TDeferredFlush flush;
    for (std::size_t i = 0; i < Files.size(); ++i) {
        if (Hooks.StopRequested && Hooks.StopRequested()) {
            Ui.log.AddStatus(msg::kBatchStopped);
            result.Stopped = true;
            break;
        }
        bool mediumFailed = false;
        TFileState state = TFileState::Unreadable;
        TFixOutcome outcome = TFixOutcome::Failed;
        try {
            outcome = FixFile(Ui, Files[i], Backup, false, false, &flush, &state);
            switch (outcome) {
            case TFixOutcome::Written:
                ++result.Fixed;
                break;
            case TFixOutcome::NothingToDo:
                ++result.NothingToDo;
                break;
            case TFixOutcome::Failed:
            case TFixOutcome::Cancelled:
                ++result.Failed;
                break;
            }
        } catch (const EFileWriteError& e) {
            // This file is skipped; a disk that fails would fail every file that follows.
            Ui.log.AddStatus(e.what());
            ++result.Failed;
            mediumFailed = e.MediumFailure();
            outcome = TFixOutcome::Failed;
            state = TFileState::Unreadable;
        }
        RecordFileFix(Hooks.Record, Ui.log, Files[i], outcome, state);
        Ui.log.AddStatus(msg::kBatchSeparator);
        if (Hooks.AfterFile) Hooks.AfterFile(i);
        if (mediumFailed) {
            Ui.log.AddStatus(msg::kBatchStopped);
            result.Stopped = true;
            break;
        }
    }
    const std::string flushFailure = flush.Finish();
    if (!flushFailure.empty()) {
        Ui.log.AddStatus(msg::kFlushFailed + flushFailure);
        // What was written may not be on the disk: none of it counts as done.
        result.Failed += result.Fixed;
        result.Fixed = 0;
    }
    if (Hooks.Finished) Hooks.Finished();
    Ui.log.AddStatus(Summary(result.Fixed, result.Found));
    return result;
}

TBatchResult FixFolder(const TFixUi& Ui, const fs::path& Root, const TBatchKinds& Kinds, bool Recursive, bool Backup,
                       const TBatchHooks& Hooks)
{
    std::vector<fs::path> files, tooLong;
    CollectFiles(Root, BatchExtensions(Kinds), Recursive, files, &tooLong);
    for (const fs::path& folder : tooLong) Ui.log.AddStatus(FormatText(msg::kBatchFolderTooLong, DisplayName(folder)));
    TBatchResult result = FixFiles(Ui, files, Backup, Hooks);
    result.TooLong = tooLong.size();
    return result;
}

} // namespace tkv
