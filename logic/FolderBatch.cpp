#include "logic/FolderBatch.h"

#include "logic/FixRecord.h"
#include "logic/Messages.h"
#include "logic/Settings.h"
#include "formats/FileFix.h"
#include "formats/FileIo.h"
#include "base/Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <exception>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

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

namespace {

// A file's lines, held until the file's turn in the log: in one string, each
// line behind its kind and length, so that holding them costs a few
// allocations per file rather than a few per line.
class THeldLog : public IStatusLog {
public:
    void AddStatus(const std::string& Text) override { Hold('s', Text); }
    void Append(const std::string& Text) override { Hold('a', Text); }
    void PassTo(IStatusLog& Log) const
    {
        std::string line;
        for (std::size_t at = 0; at < FLines.size();) {
            const char kind = FLines[at];
            std::uint32_t size = 0;
            std::memcpy(&size, FLines.data() + at + 1, sizeof size);
            line.assign(FLines, at + 1 + sizeof size, size);
            at += 1 + sizeof size + size;
            kind == 's' ? Log.AddStatus(line) : Log.Append(line);
        }
    }

private:
    void Hold(char Kind, const std::string& Text)
    {
        if (FLines.empty()) FLines.reserve(256);
        const auto size = static_cast<std::uint32_t>(Text.size());
        FLines += Kind;
        FLines.append(reinterpret_cast<const char*>(&size), sizeof size);
        FLines += Text;
    }

    std::string FLines;
};

// One file of a chunk, staged by whichever thread took it.
struct TJob {
    bool Taken = false;
    THeldLog Log;
    TStagedFix Fix;
    std::string WriteError; // what the staging or the putting in place threw
    bool MediumFailed = false;
    std::exception_ptr Fault; // anything else, rethrown in the file's turn
    bool Again = false;       // another name of a file replaced before: fixed anew in its turn

    bool Staged() const
    {
        return Taken && !Fault && WriteError.empty() && !Fix.Deferred && Fix.Outcome == TFixOutcome::Written;
    }
};

// Neighbouring files of the list, staged together, flushed together and then
// put in place in order.
struct TChunk {
    std::size_t First = 0;
    std::vector<TJob> Jobs;
    bool MediumFailed = false;     // while staging: no chunk may follow
    std::string FlushFailure;      // of the flush that ends the staging, when it failed
    std::exception_ptr FlushFault; // anything else that flush threw, rethrown when the chunk is told

    bool AnyStaged() const
    {
        for (const TJob& job : Jobs)
            if (job.Staged()) return true;
        return false;
    }
};

// Stages a chunk's files on threads of its own, each on its own run of
// neighbouring files (they share folders, whose locks the threads would
// otherwise contend for), while the caller goes on with the chunk before. A
// failing disk ends the taking everywhere: the files after it would fail as
// well. The last thread to finish flushes what the chunk wrote, so that the
// caller, done with the chunk before, finds this one ready to be put in place.
class TStager {
public:
    TStager(TChunk& Chunk, const std::vector<fs::path>& Files, bool Backup, TDeferredFlush& Flush, unsigned Threads)
        : FChunk(Chunk), FFiles(Files), FBackup(Backup), FFlush(Flush)
    {
        const std::size_t size = Chunk.Jobs.size();
        // Each file costs tens of microseconds, mostly in the kernel; a thread is worth it only for several.
        FParts = std::max<std::size_t>(1, std::min<std::size_t>(Threads, size / 8));
        FRunning = FParts;
        try {
            for (; FStarted < FParts && size > 0; ++FStarted)
                FThreads.emplace_back(
                    [this, size, part = FStarted] { Work(size * part / FParts, size * (part + 1) / FParts); });
        } catch (const std::system_error&) {
            // No more threads to be had: Join does the rest on the calling one.
        }
        if (FStarted < FParts) FRunning -= FParts - FStarted - 1;
    }
    ~TStager() { Join(); }
    TStager(const TStager&) = delete;
    TStager& operator=(const TStager&) = delete;

    void Join()
    {
        for (std::thread& thread : FThreads)
            if (thread.joinable()) thread.join();
        const std::size_t size = FChunk.Jobs.size();
        if (FStarted < FParts) Work(size * FStarted / FParts, size);
        FStarted = FParts;
        FChunk.MediumFailed = FHalt;
    }

private:
    void Work(std::size_t From, std::size_t To)
    {
        for (std::size_t k = From; k < To && !FHalt; ++k) {
            TJob& job = FChunk.Jobs[k];
            job.Taken = true;
            try {
                job.Fix = StageFix({job.Log, nullptr, nullptr}, FFiles[FChunk.First + k], FBackup, FFlush);
            } catch (const EFileWriteError& e) {
                job.WriteError = e.what();
                job.MediumFailed = e.MediumFailure();
                if (job.MediumFailed) FHalt = true;
            } catch (...) {
                job.Fault = std::current_exception();
                FHalt = true;
            }
        }
        if (--FRunning == 0 && FChunk.AnyStaged()) {
            try {
                FChunk.FlushFailure = FFlush.FlushNow();
            } catch (...) {
                FChunk.FlushFault = std::current_exception();
            }
        }
    }

    TChunk& FChunk;
    const std::vector<fs::path>& FFiles;
    const bool FBackup;
    TDeferredFlush& FFlush;
    std::atomic<bool> FHalt{false};
    std::atomic<std::size_t> FRunning{0};
    std::size_t FParts = 1, FStarted = 0;
    std::vector<std::thread> FThreads;
};

unsigned StagingThreads()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// Files per chunk: the first few go quickly, then each chunk takes about this
// long, so the log and the progress bar move several times a second. Two
// chunks are under way at once, and each staged file keeps a file open.
constexpr std::size_t kFirstChunk = 16;
constexpr std::chrono::milliseconds kChunkTime{100};

std::size_t NextChunkSize(std::size_t Size, std::chrono::steady_clock::duration Took)
{
    static const std::size_t largest = std::max(kFirstChunk, OpenFileBudget() / 2);
    const double took = std::max(1e-4, std::chrono::duration<double>(Took).count());
    const double fitting = double(Size) * std::chrono::duration<double>(kChunkTime).count() / took;
    return std::clamp(std::size_t(fitting), kFirstChunk, std::min(largest, Size * 4));
}

using TIdentity = std::pair<std::uint64_t, std::uint64_t>;

// One run of FixFiles. While one chunk's new files, flushed to disk, are put
// in place and told one by one, the next chunk is staged and flushed.
class TBatchRun {
public:
    TBatchRun(const TFixUi& Ui, const std::vector<fs::path>& Files, bool Backup, const TBatchHooks& Hooks)
        : FUi(Ui), FFiles(Files), FBackup(Backup), FHooks(Hooks)
    {
    }

    TBatchResult Run()
    {
        FResult.Found = FFiles.size();
        if (FHooks.Started) FHooks.Started(FResult.Found);
        // Two chunks of staged files are open at once at most.
        if (FThreadCount > 1) ReserveOpenFiles(std::min(FFiles.size(), OpenFileBudget()));
        TChunk current = HandOut();
        TStager(current, FFiles, FBackup, FFlush, FThreadCount).Join();
        while (!current.Jobs.empty()) {
            const auto started = std::chrono::steady_clock::now();
            MarkOtherNames(current);
            TChunk next;
            if (!current.MediumFailed) next = HandOut();
            {
                TStager stager(next, FFiles, FBackup, FFlush, FThreadCount);
                Tell(current, current.FlushFailure);
                stager.Join();
            }
            // Stopped: what is staged and not put is dropped and leaves nothing behind.
            if (FStopAsked || FMediumFailed) break;
            // A round flushes, stages and tells about one chunk's worth of files.
            FChunkSize = NextChunkSize(std::max(next.Jobs.size(), current.Jobs.size()),
                                       std::chrono::steady_clock::now() - started);
            current = std::move(next);
        }
        if (FStopAsked || FMediumFailed) {
            FUi.log.AddStatus(msg::kBatchStopped);
            FResult.Stopped = true;
        }
        const std::string flushFailure = FFlush.Finish();
        if (!flushFailure.empty()) {
            FUi.log.AddStatus(msg::kFlushFailed + flushFailure);
            // What was written may not be on the disk: none of it counts as done.
            FResult.Failed += FResult.Fixed;
            FResult.Fixed = 0;
        }
        if (FHooks.Finished) FHooks.Finished();
        FUi.log.AddStatus(Summary(FResult.Fixed, FResult.Found));
        return FResult;
    }

private:
    TChunk HandOut()
    {
        TChunk chunk;
        chunk.First = FNext;
        FNext = std::min(FFiles.size(), FNext + FChunkSize);
        chunk.Jobs.resize(FNext - chunk.First);
        return chunk;
    }

    // A file listed twice (a link and its target, or two hard links) was read
    // before its first fix took its place: the later one is done again in its
    // turn, as it would have been one file at a time.
    void MarkOtherNames(TChunk& Chunk)
    {
        for (TJob& job : Chunk.Jobs) {
            if (job.Fault) break; // nothing after it is told
            if (!job.Taken || job.Fix.State == TFileState::Unreadable) continue;
            if (FReplaced.count(job.Fix.Source) != 0)
                job.Again = true;
            else if (job.Staged() || job.Fix.Deferred)
                FReplaced.insert(job.Fix.Source);
        }
    }

    void Tell(TChunk& Chunk, const std::string& FlushFailure)
    {
        if (Chunk.FlushFault) std::rethrow_exception(Chunk.FlushFault);
        // The chunk's lines reach the record in one append.
        if (FHooks.Record) FHooks.Record->Hold();
        struct TRelease {
            TFixRecord* Record;
            IStatusLog& Log;
            ~TRelease()
            {
                try {
                    if (Record) Record->Release(Log);
                } catch (const std::bad_alloc&) {
                }
            }
        } release{FHooks.Record, FUi.log};
        for (std::size_t k = 0; k < Chunk.Jobs.size(); ++k) {
            // A failing disk ends the run after its file; Stop is asked before
            // each file's turn. The files staged after either stay as they were.
            if (FMediumFailed) return;
            const TJob& job = Chunk.Jobs[k];
            if (!job.Taken) {
                // Left when a failing disk stopped the staging: its file is told.
                for (std::size_t j = k + 1; j < Chunk.Jobs.size(); ++j) {
                    if (Chunk.Jobs[j].Fault) std::rethrow_exception(Chunk.Jobs[j].Fault);
                    if (Chunk.Jobs[j].Taken && Chunk.Jobs[j].MediumFailed) {
                        TellFile(Chunk, j, FlushFailure);
                        break;
                    }
                }
                FMediumFailed = true;
                return;
            }
            if (job.Fault) std::rethrow_exception(job.Fault);
            if (FHooks.StopRequested && FHooks.StopRequested()) {
                FStopAsked = true;
                return;
            }
            TellFile(Chunk, k, FlushFailure);
        }
    }

    // Puts the chunk's file K in place (or fixes it whole) and tells it.
    void TellFile(TChunk& Chunk, std::size_t K, const std::string& FlushFailure)
    {
        TJob& job = Chunk.Jobs[K];
        const fs::path& file = FFiles[Chunk.First + K];
        TFixOutcome outcome = job.Fix.Outcome;
        TFileState state = job.Fix.State;
        // Put first: a file that cannot be put as staged is fixed whole, with lines of its own.
        bool whole = job.Again || job.Fix.Deferred;
        std::string putError;
        bool putMediumFailed = false;
        if (!whole && job.Staged() && FlushFailure.empty()) {
            try {
                whole = !job.Fix.Put();
            } catch (const EFileWriteError& e) {
                putError = e.what();
                putMediumFailed = e.MediumFailure();
            }
        }
        if (whole) {
            job.Fix = {};
            outcome = FixOnce(file, state);
        } else {
            job.Log.PassTo(FUi.log);
            std::string failure = !job.WriteError.empty() ? job.WriteError : putError;
            bool mediumFailed = !job.WriteError.empty() ? job.MediumFailed : putMediumFailed;
            if (failure.empty() && outcome == TFixOutcome::Written && !FlushFailure.empty()) {
                // The new bytes may not be on the disk: the original keeps its name.
                failure = msg::kFlushFailed + FlushFailure;
                mediumFailed = true;
            }
            if (!failure.empty()) {
                // This file is skipped; a disk that fails would fail every file that follows.
                FUi.log.AddStatus(failure);
                outcome = TFixOutcome::Failed;
                state = TFileState::Unreadable;
                FMediumFailed = FMediumFailed || mediumFailed;
            } else if (outcome == TFixOutcome::Written) {
                job.Fix.Tell(FUi.log);
            }
        }
        Count(outcome);
        RecordFileFix(FHooks.Record, FUi.log, file, outcome, state);
        static const std::string separator = msg::kBatchSeparator;
        FUi.log.AddStatus(separator);
        if (FHooks.AfterFile) FHooks.AfterFile(Chunk.First + K);
    }

    // The whole fix of one file at once, straight into the log.
    TFixOutcome FixOnce(const fs::path& File, TFileState& State)
    {
        try {
            return FixFile(FUi, File, FBackup, false, false, &FFlush, &State);
        } catch (const EFileWriteError& e) {
            FUi.log.AddStatus(e.what());
            State = TFileState::Unreadable;
            FMediumFailed = FMediumFailed || e.MediumFailure();
            return TFixOutcome::Failed;
        }
    }

    void Count(TFixOutcome Outcome)
    {
        switch (Outcome) {
        case TFixOutcome::Written:
            ++FResult.Fixed;
            break;
        case TFixOutcome::NothingToDo:
            ++FResult.NothingToDo;
            break;
        case TFixOutcome::Failed:
        case TFixOutcome::Cancelled:
            ++FResult.Failed;
            break;
        }
    }

    const TFixUi& FUi;
    const std::vector<fs::path>& FFiles;
    const bool FBackup;
    const TBatchHooks& FHooks;
    const unsigned FThreadCount = StagingThreads();
    TDeferredFlush FFlush;
    TBatchResult FResult;
    std::size_t FNext = 0, FChunkSize = kFirstChunk;
    bool FStopAsked = false, FMediumFailed = false;
    std::set<TIdentity> FReplaced; // files replaced in this run, or about to be
};

} // namespace

TBatchResult FixFiles(const TFixUi& Ui, const std::vector<fs::path>& Files, bool Backup, const TBatchHooks& Hooks)
{
    return TBatchRun(Ui, Files, Backup, Hooks).Run();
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
