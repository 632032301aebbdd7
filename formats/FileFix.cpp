#include "formats/FileFix.h"

#include "formats/FileCheck.h"

#include "formats/Bytes.h"
#include "formats/Checksums.h"
#include "fsys/Paths.h"
#include "formats/Image.h"
#include "formats/Messages.h"

#include <cstring>
#include <vector>

namespace tkv {

namespace fs = std::filesystem;

namespace {

using TBytes = std::vector<std::uint8_t>;

constexpr int kMinControllerConfigFile = 1060;
constexpr int kMinControllerProjectFile = 37;
constexpr int kMinSignalConfigFile = 7;
constexpr int kMinSignalProjectFile = 12;
constexpr int kProjectWithOptionMinN = 101;
constexpr int kControllerProjectFlagByte = 98;
constexpr std::uint8_t kControllerProjectFlagMask = 0x20;
constexpr int kSignalProjectFlagByte = 7;
constexpr std::uint8_t kSignalProjectFlagMask = 0x01;

// Controller configuration file: the image lives in a ring of the file's own
// length that starts behind the 1024-byte lead-in.
class TRing {
public:
    TRing(std::uint8_t* File, int FileLength) : FFile(File), FFirst(FileLength - kConfigFileLeadIn) {}
    // File offset of image offset k (0 <= k < file length).
    int Pos(int k) const { return k < FFirst ? kConfigFileLeadIn + k : k - FFirst; }
    std::uint8_t& operator[](int k) { return FFile[Pos(k)]; }
    // Sum16 of image bytes 0 .. Count-1, in at most two contiguous pieces.
    std::uint16_t Sum(int Count) const
    {
        if (Count <= FFirst) return Sum16(FFile + kConfigFileLeadIn, Count, 0);
        const std::uint16_t head = Sum16(FFile + kConfigFileLeadIn, FFirst, 0);
        return Sum16(FFile, Count - FFirst, head);
    }

private:
    std::uint8_t* FFile;
    int FFirst; // image bytes that fit behind the lead-in
};

bool ControllerConfigFileValid(const TBytes& f)
{
    const int size = static_cast<int>(f.size());
    if (size < kMinControllerConfigFile) return false;
    const std::uint8_t* img = f.data() + kConfigFileLeadIn;
    const int L = ControllerHeaderLength(img);
    if (L + kConfigFileLeadIn >= size) return false;
    // A header too short for its flag byte and sum would have the fix write outside it.
    if (L < kMinControllerHeaderLength) return false;
    if (!CheckSum16(img, L)) return false;
    const int T = ControllerTotalLength(img);
    return T <= size && T >= L + 2;
}

// The sum behind the whole image, read through the ring; the tests above leave it out.
bool ControllerConfigBodyHolds(const TBytes& f)
{
    const int size = static_cast<int>(f.size());
    const int T = ControllerTotalLength(f.data() + kConfigFileLeadIn);
    // Only read: the ring hands out references it would write through.
    TRing ring(const_cast<std::uint8_t*>(f.data()), size);
    const int stored = ring[T - 2] | (ring[T - 1] << 8);
    return ring.Sum(T - 2) == stored;
}

bool ControllerProjectValid(const TBytes& f)
{
    const long long size = static_cast<long long>(f.size());
    if (size < kMinControllerProjectFile) return false;
    if (static_cast<long long>(ReadLe32(f.data())) + 2 > size) return false;
    if (!CheckCrc16(f.data(), static_cast<int>(size))) return false;
    return f[4] == 0xD2 && f[5] == 0xCA && f[6] == 0xC2;
}

bool SignalConfigValid(const TBytes& f)
{
    const int size = static_cast<int>(f.size());
    if (size < kMinSignalConfigFile) return false;
    if (!IsSignalImageValid(f.data(), size)) return false;
    return std::memcmp(f.data() + 1, "GRWs", 4) == 0 || std::memcmp(f.data() + 1, "PEDs", 4) == 0;
}

bool SignalProjectValid(const TBytes& f)
{
    const int size = static_cast<int>(f.size());
    if (size < kMinSignalProjectFile) return false;
    if (ReadLe16(f.data() + 3) > size) return false;
    if (!CheckCrc16(f.data(), size)) return false;
    return std::memcmp(f.data(), "GRW", 3) == 0 || std::memcmp(f.data(), "GR2", 3) == 0;
}

// Of the kind's layout at all: its minimum size and its own marks. A file that
// is, but fails Valid, is damaged rather than something else.
bool ControllerConfigRecognised(const TBytes& f)
{
    const int size = static_cast<int>(f.size());
    return size >= kMinControllerConfigFile &&
           DetectImageKind(f.data() + kConfigFileLeadIn, size - kConfigFileLeadIn) == ikController;
}

bool ControllerProjectRecognised(const TBytes& f)
{
    return f.size() >= std::size_t(kMinControllerProjectFile) && f[4] == 0xD2 && f[5] == 0xCA && f[6] == 0xC2;
}

bool SignalConfigRecognised(const TBytes& f)
{
    return f.size() >= std::size_t(kMinSignalConfigFile) &&
           (std::memcmp(f.data() + 1, "GRWs", 4) == 0 || std::memcmp(f.data() + 1, "PEDs", 4) == 0);
}

bool SignalProjectRecognised(const TBytes& f)
{
    return f.size() >= std::size_t(kMinSignalProjectFile) &&
           (std::memcmp(f.data(), "GRW", 3) == 0 || std::memcmp(f.data(), "GR2", 3) == 0);
}

struct TKindTraits;
void FixControllerConfig(TBytes& f, const TKindTraits&);
void FixSignalConfig(TBytes& f, const TKindTraits& Kind);
void FixProject(TBytes& f, const TKindTraits& Kind);

bool ControllerProjectHasOption(const TBytes& f)
{
    return ReadLe32(f.data()) >= kProjectWithOptionMinN;
}

// Everything the fix does differently by kind.
struct TKindTraits {
    const char* Extensions[3]; // own extensions; the controller configuration also takes any unknown one
    TImageKind Image;          // the image the file holds, ikUnknown for projects
    int FlagByte;              // file offset of the flag (the image's own offset included)
    std::uint8_t FlagMask;
    bool (*Valid)(const TBytes&);
    bool (*Recognised)(const TBytes&);
    bool (*HasOption)(const TBytes&); // null: every valid file has the flag
    void (*Fix)(TBytes&, const TKindTraits&);
    const char* Filter;               // save dialog
    const char* Damaged;              // status line of a file that fails the tests
    bool (*BodyHolds)(const TBytes&); // null: no sum of its own besides those tested
};

// Indexed by TFileKind.
const TKindTraits kKinds[] = {
    {{".t0", ".t1", ".t2"},
     ikController,
     kConfigFileLeadIn + kControllerFlagByte,
     kControllerFlagMask,
     ControllerConfigFileValid,
     ControllerConfigRecognised,
     nullptr,
     FixControllerConfig,
     msg::kFilterControllerConfig,
     msg::kControllerConfigDamaged,
     ControllerConfigBodyHolds},
    {{".tkv"},
     ikUnknown,
     kControllerProjectFlagByte,
     kControllerProjectFlagMask,
     ControllerProjectValid,
     ControllerProjectRecognised,
     ControllerProjectHasOption,
     FixProject,
     msg::kFilterControllerProject,
     msg::kControllerProjectDamaged,
     nullptr},
    {{".g0"},
     ikSignalDevice,
     kSignalFlagByte,
     kSignalFlagMask,
     SignalConfigValid,
     SignalConfigRecognised,
     nullptr,
     FixSignalConfig,
     msg::kFilterSignalConfig,
     msg::kSignalFileDamaged,
     nullptr},
    {{".grw"},
     ikUnknown,
     kSignalProjectFlagByte,
     kSignalProjectFlagMask,
     SignalProjectValid,
     SignalProjectRecognised,
     nullptr,
     FixProject,
     msg::kFilterSignalProject,
     msg::kSignalFileDamaged,
     nullptr},
};

const TKindTraits& Traits(TFileKind Kind)
{
    return kKinds[Kind];
}

void FixControllerConfig(TBytes& f, const TKindTraits&)
{
    const int size = static_cast<int>(f.size());
    std::uint8_t* img = f.data() + kConfigFileLeadIn;
    const int L = ControllerHeaderLength(img);
    const int T = ControllerTotalLength(img);
    img[kControllerFlagByte] |= kControllerFlagMask;
    // The header lies wholly behind the lead-in.
    const std::uint16_t headerSum = Sum16(img, L - 2, 0);
    img[L - 2] = static_cast<std::uint8_t>(headerSum & 0xFF);
    img[L - 1] = static_cast<std::uint8_t>(headerSum >> 8);
    TRing ring(f.data(), size);
    const std::uint16_t bodySum = ring.Sum(T - 2);
    ring[T - 2] = static_cast<std::uint8_t>(bodySum & 0xFF);
    ring[T - 1] = static_cast<std::uint8_t>(bodySum >> 8);
}

void FixSignalConfig(TBytes& f, const TKindTraits& Kind)
{
    FixImage(f.data(), Kind.Image);
}

// Both project layouts: the flag, then the CRC over the whole file.
void FixProject(TBytes& f, const TKindTraits& Kind)
{
    f[static_cast<std::size_t>(Kind.FlagByte)] |= Kind.FlagMask;
    SetCrc16(f.data(), static_cast<int>(f.size()));
}

TFileState StateOf(const TKindTraits& Kind, const TBytes& f)
{
    if (!Kind.Valid(f)) return Kind.Recognised(f) ? TFileState::Damaged : TFileState::NotConfiguration;
    if (Kind.HasOption && !Kind.HasOption(f)) return TFileState::NoOption;
    if ((f[static_cast<std::size_t>(Kind.FlagByte)] & Kind.FlagMask) != 0) return TFileState::FlagSet;
    if (Kind.BodyHolds && !Kind.BodyHolds(f)) return TFileState::FixNeededBodySum;
    return TFileState::FixNeeded;
}

// What reading a file and testing its bytes found. A file too large to be of
// any kind is no configuration file, whichever asks.
TFileState Examine(const TKindTraits& Kind, const TFsError& ReadError, const TBytes& Data)
{
    if (ReadError.Is(TFsFault::TooLarge)) return TFileState::NotConfiguration;
    if (ReadError) return TFileState::Unreadable;
    return StateOf(Kind, Data);
}

std::string ReasonOf(const TFsError& ReadError)
{
    if (ReadError.Is(TFsFault::TooLarge)) return msg::kFileTooLarge;
    return FsErrorText(ReadError);
}

} // namespace

TFileState CheckFile(const fs::path& FileName, std::string& Reason, const fs::path& Within)
{
    TReadRules rules = TFileFix::FixReadRules();
    rules.Within = Within;
    TBytes data;
    const TFsError error = ReadFileCarefully(FileName, rules, data);
    Reason = ReasonOf(error);
    return Examine(Traits(FileKindOf(FileName)), error, data);
}

const char* FileStateKey(TFileState State)
{
    switch (State) {
    case TFileState::FlagSet:
        return "flag-set";
    case TFileState::FixNeeded:
        return "fix-needed";
    case TFileState::NoOption:
        return "no-option";
    case TFileState::Damaged:
        return "damaged";
    case TFileState::NotConfiguration:
        return "not-configuration";
    case TFileState::Unreadable:
        return "unreadable";
    case TFileState::FixNeededBodySum:
        return "fix-needed-body-sum";
    case TFileState::Count:
        break;
    }
    return "";
}

TFileKind FileKindOf(const fs::path& FileName)
{
    const std::string ext = LowerExtension(FileName);
    for (const TFileKind kind : {fkControllerProject, fkSignalConfig, fkSignalProject})
        for (const char* own : Traits(kind).Extensions)
            if (own && ext == own) return kind;
    return fkControllerConfig;
}

const char* FileKindFilter(TFileKind Kind)
{
    return Traits(Kind).Filter;
}

std::vector<std::string> FileKindExtensions(TFileKind Kind)
{
    std::vector<std::string> list;
    for (const char* own : Traits(Kind).Extensions)
        if (own) list.push_back(own);
    return list;
}

TReadRules TFileFix::FixReadRules()
{
    TReadRules rules;
    rules.MaxSize = kMaxFixableFileSize;
    return rules;
}

TFileFix::TFileFix(IStatusLog& Log, const fs::path& FileName, const TReadRules& Rules)
    : FLog(Log), FName(FileName), FKind(FileKindOf(FileName))
{
    const TKindTraits& kind = Traits(FKind);
    Log.AddStatus(msg::FormatText(msg::kOpeningFile, DisplayName(FileName)));

    FReadError = FSource.Open(FileName, Rules, FData);
    // Not there: a replace cut short may have left it aside, from where it goes back first.
    if (FReadError.NotFound() && MendAside(FileName)) FReadError = FSource.Open(FileName, Rules, FData);
    FState = Examine(kind, FReadError, FData);
    switch (FState) {
    case TFileState::Unreadable:
        Log.AddStatus(msg::kOpenError + FsErrorText(FReadError));
        return;
    case TFileState::Damaged:
    case TFileState::NotConfiguration:
    case TFileState::Count:
        Log.AddStatus(kind.Damaged);
        return;
    case TFileState::NoOption:
        Log.AddStatus(msg::kProjectWithoutOption);
        FOutcome = TFixOutcome::NothingToDo;
        return;
    case TFileState::FlagSet:
        Log.AddStatus(msg::kFlagAlreadySet);
        FOutcome = TFixOutcome::NothingToDo;
        return;
    case TFileState::FixNeeded:
    case TFileState::FixNeededBodySum:
        break;
    }
}

TFileFix::~TFileFix() = default;

void TFileFix::Fix()
{
    if (FFixed) return;
    const TKindTraits& kind = Traits(FKind);
    kind.Fix(FData, kind);
    FFixed = true;
}

fs::path TFileFix::BackupName() const
{
    fs::path backup = FName;
    backup += ".backup";
    return backup;
}

bool TFileFix::OtherNames() const
{
    // Other names of the file keep the old bytes once it is replaced; the
    // backup's name is meant to, the user's own are worth a word.
    const std::uint64_t links = FSource.Links();
    return links > 1 && !(links == 2 && FSource.IsSameFile(BackupName()));
}

void TFileFix::WriteInPlace(bool Backup, TDeferredFlush* Flush)
{
    if (!NeedsFix()) return;
    // Nothing is touched, not even the backup made, when the file may not be written.
    if (const TFsError error = CheckReplaceable(FSource)) ThrowWriteError(FName, error);
    FOtherNames = OtherNames();
    if (Backup) FLog.AddStatus(msg::kMakingBackup);
    Fix();
    FNotes = ReplaceSource(FSource, FData.data(), FData.size(), Backup ? BackupName() : fs::path(), Flush);
    FTarget = FName;
    FOutcome = TFixOutcome::Written;
}

void TFileFix::WriteTo(const fs::path& Target, TDeferredFlush* Flush)
{
    if (!NeedsFix()) return;
    // "A new file" that is the file itself would change what is to stay as it was.
    if (FSource.IsSameFile(Target)) ThrowWriteError(Target, TFsError::Of(TFsFault::SameFile));
    Fix();
    FNotes = WriteFileAtomically(Target, FData.data(), FData.size(), Flush);
    FTarget = Target;
    FToNewFile = true;
    FOutcome = TFixOutcome::Written;
}

namespace {

void TellWritten(IStatusLog& Log, const fs::path& Target, bool ToNewFile, bool BodySumRenewed, bool OtherNames,
                 const TWriteNotes& Notes)
{
    Log.AddStatus(msg::FormatText(msg::kSavingTo, DisplayFileName(Target)));
    if (ToNewFile) {
        // The line above names the file alone; which folder it went to matters when it is a new one.
        Log.AddStatus(msg::FormatText(msg::kSavedToNewFile, DisplayName(FullPath(Target))));
    }
    if (BodySumRenewed) Log.AddStatus(msg::kBodySumRenewed);
    if (OtherNames) Log.AddStatus(msg::kOtherLinks);
    if (Notes.OwnerLost) Log.AddStatus(msg::kOwnerNotKept);
    if (Notes.GroupLost) Log.AddStatus(msg::kGroupNotKept);
    Log.AddStatus(msg::kDone);
}

} // namespace

void TFileFix::Tell(IStatusLog& Log) const
{
    if (FOutcome == TFixOutcome::Written)
        TellWritten(Log, FTarget, FToNewFile, FState == TFileState::FixNeededBodySum, FOtherNames, FNotes);
}

void TStagedFix::Put(std::vector<fs::path>* Leftovers)
{
    FNotes = FReplace.Commit(Leftovers);
}

void TStagedFix::Tell(IStatusLog& Log) const
{
    TellWritten(Log, FTarget, false, FBodySumRenewed, FOtherNames, FNotes);
}

TStagedFix StageFix(IStatusLog& Log, const fs::path& FileName, bool Backup, TDeferredFlush& Flush,
                    const TReadRules& Rules)
{
    TStagedFix staged;
    TFileFix fix(Log, FileName, Rules);
    staged.Source = fix.Source();
    staged.State = fix.State();
    staged.Outcome = fix.Outcome();
    if (!fix.NeedsFix()) return staged;
    if (!StagedReplaceAvailable()) {
        staged.Next = TStagedFix::TNext::Whole;
        return staged;
    }
    if (const TFsError error = CheckReplaceable(fix.FSource)) ThrowWriteError(FileName, error);
    staged.FOtherNames = fix.OtherNames();
    // Staged, the backup is made when the new file is put in place.
    if (Backup) Log.AddStatus(msg::kMakingBackup);
    fix.Fix();
    staged.FReplace =
        StageReplace(fix.FSource, fix.FData.data(), fix.FData.size(), Flush, Backup ? fix.BackupName() : fs::path());
    staged.FTarget = FileName;
    staged.FBodySumRenewed = fix.State() == TFileState::FixNeededBodySum;
    staged.Outcome = TFixOutcome::Written;
    staged.Next = TStagedFix::TNext::Put;
    return staged;
}

} // namespace tkv
