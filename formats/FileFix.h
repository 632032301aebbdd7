#pragma once
#include "base/UiSinks.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tkv {

// A controller configuration file starts with this many bytes before its image.
inline constexpr int kConfigFileLeadIn = 1024;

enum TFileKind { fkControllerConfig, fkControllerProject, fkSignalConfig, fkSignalProject };

TFileKind FileKindOf(const std::filesystem::path& FileName);
// Save dialog filter of a kind ("Description|*.ext").
const char* FileKindFilter(TFileKind Kind);

// Why FixFile did not write; lets the command line tell "nothing to do" from failure.
enum class TFixOutcome {
    Written,     // the fixed content was written
    NothingToDo, // flag already set, project without the option
    Failed,      // cannot open, damaged, unknown layout
    Cancelled,   // save dialog cancelled
};

// A failure to write the backup copy or the target. FixFile does not catch it:
// callers report it (the window's error box, the batch's end, the console).
class EFileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TFixOutcome FixFile(const TFixUi& Ui, const std::filesystem::path& FileName, bool Backup, bool SaveToNew,
                    bool Interactive);

// Writes Data to Target through a temporary file in Target's folder that is then
// renamed over it, so a failed write leaves the old file intact. Throws EFileWriteError.
void WriteFileAtomically(const std::filesystem::path& Target, const std::uint8_t* Data, std::size_t Size);

// Makes Backup hold Data, the bytes of Source as loaded. Where it can, Backup is
// made a second name of Source's file (no data written, and the replacement of
// Source then frees nothing); otherwise, or when Backup exists, it is written.
// Throws EFileWriteError.
void WriteBackupCopy(const std::filesystem::path& Source, const std::filesystem::path& Backup, const std::uint8_t* Data,
                     std::size_t Size);

// While one exists, WriteFileAtomically leaves out its flushes to disk and the
// last one to end flushes once: a batch of many small files then waits for the
// disk once instead of twice per file. The temp+rename replacement stays.
class TDeferredFlush {
public:
    TDeferredFlush();
    ~TDeferredFlush();
    TDeferredFlush(const TDeferredFlush&) = delete;
    TDeferredFlush& operator=(const TDeferredFlush&) = delete;
};

} // namespace tkv
