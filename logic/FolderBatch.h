#pragma once
// The folder batch: collect the configuration and project files below a folder
// and fix them one by one without error boxes. The window adds its progress bar,
// Stop button and message processing through the hooks.
#include "base/UiSinks.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tkv {

class TSTSettings;

// Which kinds of file a batch takes.
struct TBatchKinds {
    bool t0 = true;  // ".t0", ".t1", ".t2"
    bool g0 = true;  // ".g0"
    bool TKV = true; // ".tkv"
    bool GRW = true; // ".grw"
};
TBatchKinds BatchKindsOf(const TSTSettings& Settings);

// Lower-case extensions with their dot, e.g. ".t0".
std::vector<std::string> BatchExtensions(const TBatchKinds& Kinds);

// Appends to Files every file below Root (only Root itself unless Recursive)
// whose extension is one of Extensions, compared without regard to ASCII case.
// Depth first: a subfolder's files come where the subfolder is met. Folders that
// cannot be read contribute nothing; those whose path is longer than the system
// allows are added to TooLong when given, and linked folders that lead out of
// Root to Outside (they are never searched). Temporary files that an earlier,
// crashed write left in the folders met are removed. Never throws a file-system error.
// ReadOnly: a look that changes nothing, so the stale temporary files stay.
enum class TCollectMode { CleanUp, ReadOnly };
void CollectFiles(const std::filesystem::path& Root, const std::vector<std::string>& Extensions, bool Recursive,
                  std::vector<std::filesystem::path>& Files, std::vector<std::filesystem::path>* TooLong = nullptr,
                  TCollectMode Mode = TCollectMode::CleanUp, std::vector<std::filesystem::path>* Outside = nullptr);

// How a batch goes about its work; the defaults suit every real run. A run
// with StageAhead off and fixed chunks makes the same calls in the same order
// every time (the crash simulation replays runs so).
struct TBatchTuning {
    unsigned Threads = 0;       // staging threads; 0: by the machine
    std::size_t ChunkFiles = 0; // files per chunk; 0: by the time a chunk takes
    // Stage the next chunk on threads while the last one is put in place; off:
    // each chunk is staged on the calling thread after the last one was told.
    bool StageAhead = true;
};

class TFixRecord;

struct TBatchHooks {
    // Where given, each file's fix gets its line in this record.
    TFixRecord* Record = nullptr;
    // Where given (an absolute folder without links), no file is read through
    // a link that leads out of it.
    std::filesystem::path Within;
    TBatchTuning Tuning;
    // Called after collecting, before the first file (the progress bar's range).
    std::function<void(std::size_t Found)> Started;
    // Asked before each file.
    std::function<bool()> StopRequested;
    // After each file and its separator line (progress, message processing).
    std::function<void(std::size_t Index)> AfterFile;
    // However the loop ends, before the summary.
    std::function<void()> Finished;
    // Said after the summary when nothing was found in the folder itself but
    // its subfolders, not searched, hold such files (how to include them is
    // the front end's to say: a check box, an option).
    std::string SubfolderHint;
};

struct TBatchResult {
    std::size_t Found = 0;
    std::size_t Fixed = 0;       // written
    std::size_t NothingToDo = 0; // flag already set, project without the option
    std::size_t Failed = 0;      // not opened, damaged, wrong layout, not written
    // Of NothingToDo and Failed, by what the file was found to be.
    std::size_t AlreadySet = 0;
    std::size_t NoOption = 0;
    std::size_t Damaged = 0;
    std::size_t NotConfiguration = 0;
    std::size_t TooLong = 0; // folders not searched: their path is too long
    std::size_t Outside = 0; // folders not searched: links that lead out of the chosen one
    bool Stopped = false;    // by the user or by a failing disk
};

// The line after the summary that tells the files not fixed by what they
// were, "" when every file found was fixed.
std::string BatchCountsLine(const TBatchResult& Result);

// Whether a folder below Root (not Root itself) holds a file with one of
// Extensions; stops at the first.
bool SubfoldersHoldFiles(const std::filesystem::path& Root, const std::vector<std::string>& Extensions);

// Fixes Files in order and writes the summary line and the counts line,
// however the run ends. A file that cannot be written is reported and skipped; a failure of the disk
// itself (no space, read-only) ends the run. Every file system written to is
// flushed once at the end.
TBatchResult FixFiles(const TFixUi& Ui, const std::vector<std::filesystem::path>& Files, bool Backup,
                      const TBatchHooks& Hooks = {});

// CollectFiles, then FixFiles within Root.
TBatchResult FixFolder(const TFixUi& Ui, const std::filesystem::path& Root, const TBatchKinds& Kinds, bool Recursive,
                       bool Backup, const TBatchHooks& Hooks = {});

} // namespace tkv
