#pragma once
#include "base/UiSinks.h"
#include "formats/FileCheck.h"
#include "fsys/Source.h"
#include "fsys/Write.h"

#include <cstdint>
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

// How a file's fix ended; lets the command line tell "nothing to do" from failure.
enum class TFixOutcome {
    Written,     // the fixed content was written
    NothingToDo, // flag already set, project without the option
    Failed,      // cannot open, damaged, unknown layout
    Cancelled,   // save dialog cancelled
};

class TStagedFix;

// One file's fix, step by step, with its status lines. What the user is
// asked or shown besides (the save dialog, error boxes) is the caller's to
// decide. The steps up to the test of the flag run on construction; then
// WriteInPlace or WriteTo writes, and Tell closes the file's lines.
class TFileFix {
public:
    // Opens and tests FileName, its lines going to Log. Rules: how the file
    // may be read (a batch keeps links within its folder).
    TFileFix(IStatusLog& Log, const std::filesystem::path& FileName, const TReadRules& Rules = FixReadRules());
    ~TFileFix();
    TFileFix(const TFileFix&) = delete;
    TFileFix& operator=(const TFileFix&) = delete;

    static TReadRules FixReadRules();

    TFileKind Kind() const { return FKind; }
    TFileState State() const { return FState; }
    // Why the file could not be read, or TooLarge for one too long to be any of the kinds.
    const TFsError& ReadError() const { return FReadError; }
    // Failed, NothingToDo or Written so far.
    TFixOutcome Outcome() const { return FOutcome; }
    bool NeedsFix() const
    {
        return (FState == TFileState::FixNeeded || FState == TFileState::FixNeededBodySum) &&
               FOutcome != TFixOutcome::Written;
    }
    // The file read (device and index), when it was.
    std::pair<std::uint64_t, std::uint64_t> Source() const { return FSource.Identity(); }

    // Steps 7 to 10 in place: the backup when asked, then the fixed bytes in
    // the file's place. Nothing is touched when the file may not be written.
    // Throws EFileWriteError.
    void WriteInPlace(bool Backup, TDeferredFlush* Flush);
    // The fixed bytes into Target, the file itself left as it was (and
    // refused as the target). Throws EFileWriteError.
    void WriteTo(const std::filesystem::path& Target, TDeferredFlush* Flush);
    // The closing lines of a written fix.
    void Tell(IStatusLog& Log) const;

private:
    friend class TStagedFix;
    friend TStagedFix StageFix(IStatusLog&, const std::filesystem::path&, bool, TDeferredFlush&, const TReadRules&);
    void Fix();
    std::filesystem::path BackupName() const;
    bool OtherNames() const;

    IStatusLog& FLog;
    std::filesystem::path FName;
    TFileKind FKind;
    TFileState FState = TFileState::Unreadable;
    TFsError FReadError;
    TFixOutcome FOutcome = TFixOutcome::Failed;
    TSourceFile FSource;
    std::vector<std::uint8_t> FData;
    bool FFixed = false;
    // What the closing lines tell.
    std::filesystem::path FTarget;
    bool FToNewFile = false;
    bool FOtherNames = false;
    TWriteNotes FNotes;
};

// A file's fix for a batch: read, tested and written up to its last step, so
// that a batch can flush many new files at once before any of them takes its
// original's place. Its lines up to then are in the log it was staged with.
class TStagedFix {
public:
    // What the file's turn does.
    enum class TNext {
        Told, // nothing: its lines are complete (failed, or nothing to do)
        Put,  // Put, then Tell
        Whole // fix it whole, anew (here nothing can be left pending)
    };
    TNext Next = TNext::Told;
    TFixOutcome Outcome = TFixOutcome::Failed; // Written: the new file waits for Put
    TFileState State = TFileState::Unreadable;
    // The file read (device and index), when it was.
    std::pair<std::uint64_t, std::uint64_t> Source{};

    // Makes the backup (when asked) and puts the new file in place, after its
    // flush. Leftovers: as TPendingReplace::Commit. Throws EFileWriteError.
    void Put(std::vector<std::filesystem::path>* Leftovers = nullptr);
    // The closing lines of a file put in place.
    void Tell(IStatusLog& Log) const;

private:
    friend TStagedFix StageFix(IStatusLog&, const std::filesystem::path&, bool, TDeferredFlush&, const TReadRules&);
    std::filesystem::path FTarget;
    bool FBodySumRenewed = false;
    bool FOtherNames = false;
    TWriteNotes FNotes;
    TPendingReplace FReplace;
};

// The fix of one file for a batch: no dialogs, no save to a new file, and the
// new file left for Put once Flush has flushed it. Dropped unput, it leaves
// the file as it was and no backup behind. Throws EFileWriteError.
TStagedFix StageFix(IStatusLog& Log, const std::filesystem::path& FileName, bool Backup, TDeferredFlush& Flush,
                    const TReadRules& Rules = TFileFix::FixReadRules());

} // namespace tkv
