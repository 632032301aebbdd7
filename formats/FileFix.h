#pragma once
#include "base/UiSinks.h"
#include "formats/FileCheck.h"
#include "formats/FileIo.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tkv {

// A controller configuration file starts with this many bytes before its image.
inline constexpr int kConfigFileLeadIn = 1024;
// The longest file the fix reads. The formats bound an image (16-bit lengths,
// at most 64 KiB and the lead-in) but not a project's record; this leaves
// projects ample room and keeps anything far larger from being read at all.
inline constexpr std::uintmax_t kMaxFixableFileSize = 1u << 20;

enum TFileKind { fkControllerConfig, fkControllerProject, fkSignalConfig, fkSignalProject };

TFileKind FileKindOf(const std::filesystem::path& FileName);
// Save dialog filter of a kind ("Description|*.ext").
const char* FileKindFilter(TFileKind Kind);
// The kind's own extensions, lower case with their dot.
std::vector<std::string> FileKindExtensions(TFileKind Kind);

// Why FixFile did not write; lets the command line tell "nothing to do" from failure.
enum class TFixOutcome {
    Written,     // the fixed content was written
    NothingToDo, // flag already set, project without the option
    Failed,      // cannot open, damaged, unknown layout
    Cancelled,   // save dialog cancelled
};

// Failures to write the backup copy or the target (EFileWriteError) are not
// caught: callers report them (the window's error box, the batch's log, the
// console). Flush: a batch's deferred flush; null flushes each write at once.
// State: where given, what the file was found to be (Unreadable until read).
TFixOutcome FixFile(const TFixUi& Ui, const std::filesystem::path& FileName, bool Backup, bool SaveToNew,
                    bool Interactive, TDeferredFlush* Flush = nullptr, TFileState* State = nullptr);

// A file's fix stopped short of its last step, so that a batch can flush many
// new files at once before any of them replaces its original. Its lines up to
// then are in the log it was staged with.
class TStagedFix {
public:
    TFixOutcome Outcome = TFixOutcome::Failed; // Written: the new file waits for Put
    TFileState State = TFileState::Unreadable;
    // Nothing was written: the file needs the fix, but it cannot be staged
    // here (its backup would have to be written, or this system cannot leave
    // a replace pending); it is to be fixed whole in its turn.
    bool Deferred = false;
    // The file read (device and index), when it was.
    std::pair<std::uint64_t, std::uint64_t> Source{};

    // Puts the new file in place (after its flush); only for Written. False,
    // with nothing changed, when that could not be done as staged (its
    // backup's name is taken, the file system cannot trade names, ...): the
    // file is then to be fixed whole. Throws EFileWriteError.
    bool Put();
    // The closing lines of a file put in place.
    void Tell(IStatusLog& Log) const;

private:
    friend TStagedFix PrepareFix(const TFixUi&, const std::filesystem::path&, bool, bool, bool, TDeferredFlush*, bool);
    std::filesystem::path FTarget;
    bool FOtherNames = false;
    TPendingReplace FReplace;
};

// FixFile for a batch: no dialogs, no save to a new file, and the new file
// left for Put once Flush has flushed it. Dropped unput, it leaves the file
// as it was and no backup behind. Throws EFileWriteError.
TStagedFix StageFix(const TFixUi& Ui, const std::filesystem::path& FileName, bool Backup, TDeferredFlush& Flush);

} // namespace tkv
