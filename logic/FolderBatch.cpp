#include "logic/FolderBatch.h"

#include "logic/FixFile.h"
#include "logic/FixRecord.h"
#include "logic/Messages.h"
#include "logic/Settings.h"
#include "formats/FileFix.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"
#include "fsys/Write.h"
#include "base/Text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

namespace tkv {

namespace fs = std::filesystem;

namespace {

struct TScan {
    IFileSystem& Fs;
    const std::vector<std::string>& Extensions;
    bool Recursive;
    std::int64_t Started;       // temporary files older than this are left from a crash
    std::filesystem::path Root; // without links
    std::set<fs::path> Visited;
    std::vector<fs::path>& Files;
    std::vector<fs::path>* TooLong;
    std::vector<fs::path>* Outside;
    TCollectMode Mode;
    std::size_t Limit = 0;  // stop once this many are found; 0: never
    bool BelowOnly = false; // the chosen folder's own files are not taken
};

bool Enough(const TScan& Scan)
{
    return Scan.Limit != 0 && Scan.Files.size() >= Scan.Limit;
}

void Collect(TScan& Scan, const fs::path& Folder, bool Top = true)
{
    std::vector<TFolderEntry> entries;
    // What could be listed is taken, even when the listing broke off.
    if (Scan.Fs.List(Folder, entries).NameTooLong() && Scan.TooLong) Scan.TooLong->push_back(Folder);
    for (const TFolderEntry& entry : entries) {
        const fs::path path = Folder / entry.Name;
        TEntryType type = entry.Type;
        TFileFacts facts;
        if (type == TEntryType::None) type = Scan.Fs.FactsAt(path, false, facts) ? TEntryType::None : facts.Type;
        // The listing tells the type; only links are followed to learn theirs.
        const bool linked = type == TEntryType::Link;
        if (linked) type = Scan.Fs.FactsAt(path, true, facts) ? TEntryType::None : facts.Type;
        if (type == TEntryType::Folder) {
            if (!Scan.Recursive) continue;
            fs::path real;
            const TFsError error = Scan.Fs.RealPath(path, real);
            if (error.NameTooLong()) {
                if (Scan.TooLong) Scan.TooLong->push_back(path);
                continue;
            }
            if (error) continue;
            // Never out of the chosen folder through a link.
            if (linked && !IsWithin(real, Scan.Root)) {
                if (Scan.Outside) Scan.Outside->push_back(path);
                continue;
            }
            // A linked folder is scanned once, which also ends any loop of links.
            if (!Scan.Visited.insert(real).second) continue;
            Collect(Scan, path, false);
            if (Enough(Scan)) return;
        } else if (type == TEntryType::File) {
            if (Top && Scan.BelowOnly) continue;
            // Pipes and devices are left out: opening one could block the batch.
            fs::path file = path;
            if (LowerExtension(path) == ".tmp" && Scan.Mode == TCollectMode::CleanUp && !linked) {
                // A file that a replace cut short left aside is taken in its place, back under its name.
                fs::path restored;
                RemoveStaleTempFile(path, Scan.Started, &restored);
                if (!restored.empty()) file = restored;
            }
            const std::string ext = LowerExtension(file);
            if (!ext.empty() &&
                std::find(Scan.Extensions.begin(), Scan.Extensions.end(), ext) != Scan.Extensions.end()) {
                Scan.Files.push_back(file);
                if (Enough(Scan)) return;
            }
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

std::string BatchCountsLine(const TBatchResult& Result)
{
    if (Result.Fixed >= Result.Found) return {};
    const std::size_t told = Result.Fixed + Result.NothingToDo + Result.Failed;
    const std::size_t otherFailures = Result.Failed - std::min(Result.Failed, Result.Damaged + Result.NotConfiguration);
    std::string list;
    // Only the states met: together they make up the files not fixed.
    for (const auto& [count, format] :
         {std::pair{Result.AlreadySet, msg::kBatchCountAlreadySet},
          std::pair{Result.NoOption, msg::kBatchCountNoOption}, std::pair{Result.Damaged, msg::kBatchCountDamaged},
          std::pair{Result.NotConfiguration, msg::kBatchCountNotConfiguration},
          std::pair{otherFailures, msg::kBatchCountFailed},
          std::pair{Result.Found - std::min(Result.Found, told), msg::kBatchCountNotReached}}) {
        if (count == 0) continue;
        if (!list.empty()) list += ", ";
        list += FormatNumber(format, static_cast<long long>(count));
    }
    return FormatText(msg::kBatchNotFixed, list);
}

bool SubfoldersHoldFiles(const fs::path& Root, const std::vector<std::string>& Extensions)
{
    IFileSystem& fs = FileSystem();
    fs::path real;
    if (fs.RealPath(Root, real)) return false;
    std::vector<fs::path> files;
    TScan scan{fs, Extensions, true, fs.Now(), real, {}, files, nullptr, nullptr, TCollectMode::ReadOnly, 1, true};
    scan.Visited.insert(real);
    try {
        Collect(scan, Root);
    } catch (const std::bad_alloc&) {
    }
    return !files.empty();
}

void CollectFiles(const fs::path& Root, const std::vector<std::string>& Extensions, bool Recursive,
                  std::vector<fs::path>& Files, std::vector<fs::path>* TooLong, TCollectMode Mode,
                  std::vector<fs::path>* Outside)
{
    IFileSystem& fs = FileSystem();
    fs::path real;
    const TFsError error = fs.RealPath(Root, real);
    if (error.NameTooLong() && TooLong) TooLong->push_back(Root);
    if (error) return;
    TFileFacts facts;
    if (fs.FactsAt(real, false, facts) || facts.Type != TEntryType::Folder) return;
    TScan scan{fs, Extensions, Recursive, fs.Now(), real, {}, Files, TooLong, Outside, Mode};
    scan.Visited.insert(real);
    try {
        Collect(scan, Root);
    } catch (const std::bad_alloc&) {
        // What was found so far stays; the rest of the tree is beyond this machine.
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
    // What the staging found, and what the file's turn does (Fix.Next).
    TStagedFix Fix;
    std::optional<EFileWriteError> WriteError; // what the staging threw
    std::exception_ptr Fault;                  // anything else, rethrown in the file's turn

    bool Staged() const { return Taken && !Fault && !WriteError && Fix.Next == TStagedFix::TNext::Put; }
};

// Neighbouring files of the list, staged together, flushed together and then
// put in place in order.
struct TChunk {
    std::size_t First = 0;
    std::vector<TJob> Jobs;
    bool MediumFailed = false;     // while staging: no chunk may follow
    TFsError FlushFailure;         // of the flush that ends the staging, when it failed
    std::exception_ptr FlushFault; // anything else that flush threw, rethrown when the chunk is told

    bool AnyStaged() const
    {
        for (const TJob& job : Jobs)
            if (job.Staged()) return true;
        return false;
    }
};

// A name left behind that holds an original stepped aside.
bool IsAside(const fs::path& Name)
{
    return !AsideTarget(FileNameOnly(Name)).empty();
}

// Stages a chunk's files on threads of its own, each on its own run of
// neighbouring files (they share folders, whose locks the threads would
// otherwise contend for), while the caller goes on with the chunk before. A
// failing disk ends the taking everywhere: the files after it would fail as
// well. The last thread to finish flushes what the chunk wrote, so that the
// caller, done with the chunk before, finds this one ready to be put in place.
class TStager {
public:
    // Threads 0: no threads of its own, Join stages the chunk.
    // Leftovers: temporary names that chunks put in place before left behind, removed first.
    TStager(TChunk& Chunk, const std::vector<fs::path>& Files, bool Backup, TDeferredFlush& Flush, unsigned Threads,
            const TReadRules& Rules, std::vector<fs::path> Leftovers = {})
        : FChunk(Chunk), FFiles(Files), FBackup(Backup), FFlush(Flush), FRules(Rules), FLeftovers(std::move(Leftovers))
    {
        const std::size_t size = Chunk.Jobs.size();
        // Each file costs tens of microseconds, mostly in the kernel; a thread is worth it only for several.
        FParts = std::max<std::size_t>(1, std::min<std::size_t>(Threads, size / 8));
        FRunning = FParts;
        try {
            for (; FStarted < FParts && size > 0 && Threads > 0; ++FStarted)
                FThreads.emplace_back([this, part = FStarted] { Work(part, part + 1); });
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
        if (FStarted < FParts) Work(FStarted, FParts);
        FStarted = FParts;
        FChunk.MediumFailed = FHalt;
    }

private:
    // The parts From to To of the chunk's files, each a run of neighbours.
    void Work(std::size_t From, std::size_t To)
    {
        // Each thread removes its share of the temporary names left behind, off the caller's thread; left
        // behind at worst, a later batch removes them.
        const std::size_t names = FLeftovers.size(), size = FChunk.Jobs.size();
        for (std::size_t i = names * From / FParts; i < names * To / FParts; ++i)
            if (!IsAside(FLeftovers[i])) FileSystem().Remove(FLeftovers[i]);
        for (std::size_t k = size * From / FParts; k < size * To / FParts && !FHalt; ++k) {
            TJob& job = FChunk.Jobs[k];
            job.Taken = true;
            try {
                job.Fix = StageFix(job.Log, FFiles[FChunk.First + k], FBackup, FFlush, FRules);
            } catch (const EFileWriteError& e) {
                job.WriteError = e;
                if (e.MediumFailure()) FHalt = true;
            } catch (...) {
                job.Fault = std::current_exception();
                FHalt = true;
            }
        }
        if (--FRunning == 0) {
            const bool asides = std::any_of(FLeftovers.begin(), FLeftovers.end(), IsAside);
            if (FChunk.AnyStaged() || asides) {
                try {
                    FChunk.FlushFailure = FFlush.FlushNow();
                } catch (...) {
                    FChunk.FlushFault = std::current_exception();
                }
            }
            // Originals that stepped aside go once this flush has made the names that replaced them last: where
            // names are not kept in order, removing them first could lose the file.
            for (const fs::path& name : FLeftovers)
                if (IsAside(name)) FileSystem().Remove(name);
        }
    }

    TChunk& FChunk;
    const std::vector<fs::path>& FFiles;
    const bool FBackup;
    TDeferredFlush& FFlush;
    const TReadRules& FRules;
    const std::vector<fs::path> FLeftovers;
    std::atomic<bool> FHalt{false};
    std::atomic<std::size_t> FRunning{0};
    std::size_t FParts = 1, FStarted = 0;
    std::vector<std::thread> FThreads;
};

unsigned StagingThreads(const TBatchTuning& Tuning)
{
    if (!Tuning.StageAhead) return 0;
    if (Tuning.Threads > 0) return Tuning.Threads;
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
        FRules = TFileFix::FixReadRules();
        FRules.Within = Hooks.Within;
        if (Hooks.Tuning.ChunkFiles > 0) FChunkSize = Hooks.Tuning.ChunkFiles;
    }

    TBatchResult Run()
    {
        FResult.Found = FFiles.size();
        if (FHooks.Started) FHooks.Started(FResult.Found);
        // Two chunks of staged files are open at once at most.
        if (FThreadCount > 1) ReserveOpenFiles(std::min(FFiles.size(), OpenFileBudget()));
        TChunk current = HandOut();
        TStager(current, FFiles, FBackup, FFlush, FThreadCount, FRules).Join();
        while (!current.Jobs.empty()) {
            const auto started = std::chrono::steady_clock::now();
            MarkOtherNames(current);
            TChunk next;
            if (!current.MediumFailed) next = HandOut();
            {
                TStager stager(next, FFiles, FBackup, FFlush, FThreadCount, FRules, std::exchange(FLeftovers, {}));
                Tell(current, current.FlushFailure);
                stager.Join();
            }
            // Stopped: what is staged and not put is dropped and leaves nothing behind.
            if (FStopAsked || FMediumFailed) break;
            // A round flushes, stages and tells about one chunk's worth of files.
            if (FHooks.Tuning.ChunkFiles == 0)
                FChunkSize = NextChunkSize(std::max(next.Jobs.size(), current.Jobs.size()),
                                           std::chrono::steady_clock::now() - started);
            current = std::move(next);
        }
        const std::vector<fs::path> leftovers = std::exchange(FLeftovers, {});
        for (const fs::path& name : leftovers)
            if (!IsAside(name)) FileSystem().Remove(name);
        if (std::any_of(leftovers.begin(), leftovers.end(), IsAside)) {
            FFlush.FlushNow();
            for (const fs::path& name : leftovers)
                if (IsAside(name)) FileSystem().Remove(name);
        }
        if (FStopAsked || FMediumFailed) {
            FUi.log.AddStatus(msg::kBatchStopped);
            FResult.Stopped = true;
        }
        if (const TFsError flushFailure = FFlush.Finish()) {
            FUi.log.AddStatus(msg::kFlushFailed + FsErrorText(flushFailure));
            // What was written may not be on the disk: none of it counts as done.
            FResult.Failed += FResult.Fixed;
            FResult.Fixed = 0;
        }
        if (FHooks.Finished) FHooks.Finished();
        FUi.log.AddStatus(Summary(FResult.Fixed, FResult.Found));
        // The summary's two numbers hide what the rest were: said apart, so
        // that damaged files need no search through the log.
        if (const std::string counts = BatchCountsLine(FResult); !counts.empty()) FUi.log.AddStatus(counts);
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

    // The last word of the staging: a file listed twice (a link and its
    // target, or two hard links) was read before its first fix took its
    // place, so the later one is fixed whole, anew, in its turn, as it would
    // have been one file at a time.
    void MarkOtherNames(TChunk& Chunk)
    {
        for (TJob& job : Chunk.Jobs) {
            if (job.Fault) break; // nothing after it is told
            if (!job.Taken || job.Fix.State == TFileState::Unreadable) continue;
            const bool replacing = job.Staged() || job.Fix.Next == TStagedFix::TNext::Whole;
            if (FReplaced.count(job.Fix.Source) != 0) {
                job.Fix = {};
                job.WriteError.reset();
                job.Fix.Next = TStagedFix::TNext::Whole;
            } else if (replacing) {
                FReplaced.insert(job.Fix.Source);
            }
        }
    }

    void Tell(TChunk& Chunk, const TFsError& FlushFailure)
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
                    if (Chunk.Jobs[j].Taken && Chunk.Jobs[j].WriteError && Chunk.Jobs[j].WriteError->MediumFailure()) {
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
    void TellFile(TChunk& Chunk, std::size_t K, const TFsError& FlushFailure)
    {
        TJob& job = Chunk.Jobs[K];
        const fs::path& file = FFiles[Chunk.First + K];
        TFixOutcome outcome = job.Fix.Outcome;
        TFileState state = job.Fix.State;
        if (job.Fix.Next == TStagedFix::TNext::Whole && !job.WriteError) {
            // With lines of its own: the held ones were of a read that is not used.
            job.Fix = {};
            outcome = FixOnce(file, state);
        } else {
            job.Log.PassTo(FUi.log);
            std::optional<EFileWriteError> failure = job.WriteError;
            if (!failure && job.Staged()) {
                if (FlushFailure) {
                    // The new bytes may not be on the disk: the original keeps its name.
                    FUi.log.AddStatus(msg::kFlushFailed + FsErrorText(FlushFailure));
                    FMediumFailed = true;
                    outcome = TFixOutcome::Failed;
                    state = TFileState::Unreadable;
                } else {
                    try {
                        job.Fix.Put(&FLeftovers);
                    } catch (const EFileWriteError& e) {
                        failure = e;
                    }
                }
            }
            if (failure) {
                // This file is skipped; a disk that fails would fail every file that follows.
                FUi.log.AddStatus(failure->what());
                outcome = TFixOutcome::Failed;
                state = TFileState::Unreadable;
                FMediumFailed = FMediumFailed || failure->MediumFailure();
            } else if (outcome == TFixOutcome::Written) {
                job.Fix.Tell(FUi.log);
            }
        }
        Count(outcome, state);
        RecordFileFix(FHooks.Record, FUi.log, file, outcome, state);
        static const std::string separator = msg::kBatchSeparator;
        FUi.log.AddStatus(separator);
        if (FHooks.AfterFile) FHooks.AfterFile(Chunk.First + K);
    }

    // The whole fix of one file at once, straight into the log.
    TFixOutcome FixOnce(const fs::path& File, TFileState& State)
    {
        try {
            return FixFile(FUi, File, FBackup, false, false, &FFlush, &State, FRules);
        } catch (const EFileWriteError& e) {
            FUi.log.AddStatus(e.what());
            State = TFileState::Unreadable;
            FMediumFailed = FMediumFailed || e.MediumFailure();
            return TFixOutcome::Failed;
        }
    }

    void Count(TFixOutcome Outcome, TFileState State)
    {
        switch (Outcome) {
        case TFixOutcome::Written:
            ++FResult.Fixed;
            break;
        case TFixOutcome::NothingToDo:
            ++FResult.NothingToDo;
            ++(State == TFileState::NoOption ? FResult.NoOption : FResult.AlreadySet);
            break;
        case TFixOutcome::Failed:
        case TFixOutcome::Cancelled:
            ++FResult.Failed;
            if (State == TFileState::Damaged) ++FResult.Damaged;
            if (State == TFileState::NotConfiguration) ++FResult.NotConfiguration;
            break;
        }
    }

    const TFixUi& FUi;
    const std::vector<fs::path>& FFiles;
    const bool FBackup;
    const TBatchHooks& FHooks;
    const unsigned FThreadCount = StagingThreads(FHooks.Tuning);
    TReadRules FRules;
    TDeferredFlush FFlush;
    TBatchResult FResult;
    std::size_t FNext = 0, FChunkSize = kFirstChunk;
    bool FStopAsked = false, FMediumFailed = false;
    std::set<TIdentity> FReplaced;    // files replaced in this run, or about to be
    std::vector<fs::path> FLeftovers; // temporary names of files put in place, to be removed off this thread
};

} // namespace

TBatchResult FixFiles(const TFixUi& Ui, const std::vector<fs::path>& Files, bool Backup, const TBatchHooks& Hooks)
{
    return TBatchRun(Ui, Files, Backup, Hooks).Run();
}

TBatchResult FixFolder(const TFixUi& Ui, const fs::path& Root, const TBatchKinds& Kinds, bool Recursive, bool Backup,
                       const TBatchHooks& Hooks)
{
    std::vector<fs::path> files, tooLong, outside;
    CollectFiles(Root, BatchExtensions(Kinds), Recursive, files, &tooLong, TCollectMode::CleanUp, &outside);
    for (const fs::path& folder : tooLong) Ui.log.AddStatus(FormatText(msg::kBatchFolderTooLong, DisplayName(folder)));
    for (const fs::path& folder : outside) Ui.log.AddStatus(FormatText(msg::kBatchFolderOutside, DisplayName(folder)));
    TBatchHooks hooks = Hooks;
    if (hooks.Within.empty()) FileSystem().RealPath(Root, hooks.Within);
    TBatchResult result = FixFiles(Ui, files, Backup, hooks);
    if (files.empty() && !Recursive && !Hooks.SubfolderHint.empty() &&
        SubfoldersHoldFiles(Root, BatchExtensions(Kinds)))
        Ui.log.AddStatus(Hooks.SubfolderHint);
    result.TooLong = tooLong.size();
    result.Outside = outside.size();
    return result;
}

} // namespace tkv
