#include "logic/FolderBatch.h"

#include "logic/Messages.h"
#include "logic/Settings.h"
#include "formats/FileFix.h"
#include "formats/FileIo.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

namespace tkv {

namespace fs = std::filesystem;

namespace {

void Collect(const fs::path& Folder, const std::vector<std::string>& Extensions, bool Recursive,
             std::set<fs::path>& Visited, std::vector<fs::path>& Files)
{
    std::error_code ec;
    fs::directory_iterator it(Folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code statusEc;
        const fs::file_status status = entry.status(statusEc); // follows links
        if (fs::is_directory(status)) {
            if (!Recursive) continue;
            // A linked folder is scanned once, which also ends any loop of links.
            const fs::path real = fs::canonical(entry.path(), statusEc);
            if (statusEc || !Visited.insert(real).second) continue;
            Collect(entry.path(), Extensions, Recursive, Visited, Files);
        } else if (fs::is_regular_file(status)) {
            // Pipes and devices are left out: opening one could block the batch.
            const std::string ext = LowerExtension(entry.path());
            if (!ext.empty() && std::find(Extensions.begin(), Extensions.end(), ext) != Extensions.end())
                Files.push_back(entry.path());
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
    if (Kinds.t0) list.insert(list.end(), {".t0", ".t1", ".t2"});
    if (Kinds.g0) list.push_back(".g0");
    if (Kinds.TKV) list.push_back(".tkv");
    if (Kinds.GRW) list.push_back(".grw");
    return list;
}

void CollectFiles(const fs::path& Root, const std::vector<std::string>& Extensions, bool Recursive,
                  std::vector<fs::path>& Files)
{
    std::error_code ec;
    std::set<fs::path> visited;
    const fs::path real = fs::canonical(Root, ec);
    if (ec) return;
    visited.insert(real);
    try {
        Collect(Root, Extensions, Recursive, visited, Files);
    } catch (const std::system_error&) {
        // What was found so far stays; the rest of the tree is unreadable.
    }
}

TBatchResult FixFiles(const TFixUi& Ui, const std::vector<fs::path>& Files, bool Backup, const TBatchHooks& Hooks)
{
    TBatchResult result;
    result.Found = Files.size();
    if (Hooks.Started) Hooks.Started(result.Found);
    try {
        // One flush to disk for the whole run instead of two per file; it ends
        // with this block, before the summary or the error is reported.
        const TDeferredFlush flush;
        for (std::size_t i = 0; i < Files.size(); ++i) {
            if (Hooks.StopRequested && Hooks.StopRequested()) {
                Ui.log.AddStatus(msg::kBatchStopped);
                result.Stopped = true;
                break;
            }
            switch (FixFile(Ui, Files[i], Backup, false, false)) {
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
            Ui.log.AddStatus(msg::kBatchSeparator);
            if (Hooks.AfterFile) Hooks.AfterFile(i);
        }
    } catch (...) {
        if (Hooks.Finished) Hooks.Finished();
        throw;
    }
    if (Hooks.Finished) Hooks.Finished();
    Ui.log.AddStatus(Summary(result.Fixed, result.Found));
    return result;
}

TBatchResult FixFolder(const TFixUi& Ui, const fs::path& Root, const TBatchKinds& Kinds, bool Recursive, bool Backup,
                       const TBatchHooks& Hooks)
{
    std::vector<fs::path> files;
    CollectFiles(Root, BatchExtensions(Kinds), Recursive, files);
    return FixFiles(Ui, files, Backup, Hooks);
}

} // namespace tkv
