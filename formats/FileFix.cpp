#include "formats/FileFix.h"

#include "formats/FileCheck.h"

#include "formats/Bytes.h"
#include "formats/Checksums.h"
#include "formats/FileIo.h"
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
    const char* Filter;  // save dialog
    const char* Damaged; // status line of a file that fails the tests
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
     msg::kControllerConfigDamaged},
    {{".tkv"},
     ikUnknown,
     kControllerProjectFlagByte,
     kControllerProjectFlagMask,
     ControllerProjectValid,
     ControllerProjectRecognised,
     ControllerProjectHasOption,
     FixProject,
     msg::kFilterControllerProject,
     msg::kControllerProjectDamaged},
    {{".g0"},
     ikSignalDevice,
     kSignalFlagByte,
     kSignalFlagMask,
     SignalConfigValid,
     SignalConfigRecognised,
     nullptr,
     FixSignalConfig,
     msg::kFilterSignalConfig,
     msg::kSignalFileDamaged},
    {{".grw"},
     ikUnknown,
     kSignalProjectFlagByte,
     kSignalProjectFlagMask,
     SignalProjectValid,
     SignalProjectRecognised,
     nullptr,
     FixProject,
     msg::kFilterSignalProject,
     msg::kSignalFileDamaged},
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
    return TFileState::FixNeeded;
}

} // namespace

TFileState CheckFile(const fs::path& FileName, std::string& Reason)
{
    Reason.clear();
    TSourceFile source;
    TBytes data;
    switch (source.Read(FileName, kMaxFixableFileSize, data, Reason)) {
    case TReadResult::Ok:
        return StateOf(Traits(FileKindOf(FileName)), data);
    case TReadResult::TooLarge:
        // No configuration or project file is anywhere near that size.
        Reason.clear();
        return TFileState::NotConfiguration;
    case TReadResult::Error:
        break;
    }
    return TFileState::Unreadable;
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

// FixFile's steps up to the closing lines; Stage leaves the replacing of
// the original to Put.
TStagedFix PrepareFix(const TFixUi& Ui, const fs::path& FileName, bool Backup, bool SaveToNew, bool Interactive,
                      TDeferredFlush* Flush, bool Stage)
{
    TStagedFix fix;
    const TKindTraits& kind = Traits(FileKindOf(FileName));
    Ui.log.AddStatus(msg::FormatText(msg::kOpeningFile, DisplayName(FileName)));

    TSourceFile source;
    // Kept by each thread from file to file: a batch then reads thousands of files without asking for memory.
    thread_local TBytes data;
    std::string errorText;
    switch (source.Read(FileName, kMaxFixableFileSize, data, errorText)) {
    case TReadResult::Ok:
        break;
    case TReadResult::TooLarge:
        errorText = msg::kFileTooLarge;
        [[fallthrough]];
    case TReadResult::Error:
        Ui.log.AddStatus(msg::kOpenError + errorText);
        if (Interactive && Ui.errors) Ui.errors->ShowError(errorText);
        return fix;
    }

    fix.Source = source.Identity();
    fix.State = StateOf(kind, data);
    switch (fix.State) {
    case TFileState::Damaged:
    case TFileState::NotConfiguration:
    case TFileState::Unreadable:
    case TFileState::Count:
        Ui.log.AddStatus(kind.Damaged);
        if (Interactive && Ui.errors)
            Ui.errors->ShowError(msg::FormatText(msg::kDamagedBox, DisplayFileName(FileName)));
        return fix;
    case TFileState::NoOption:
        Ui.log.AddStatus(msg::kProjectWithoutOption);
        fix.Outcome = TFixOutcome::NothingToDo;
        return fix;
    case TFileState::FlagSet:
        Ui.log.AddStatus(msg::kFlagAlreadySet);
        fix.Outcome = TFixOutcome::NothingToDo;
        return fix;
    case TFileState::FixNeeded:
        break;
    }

    fs::path backup = FileName;
    backup += ".backup";
    // Other names of the file keep the old bytes once it is replaced; the
    // backup's name is meant to, the user's own are worth a word.
    fix.FOtherNames = !SaveToNew && source.Links() > 1 && !(source.Links() == 2 && source.IsSameFile(backup));

    if (Stage && !StagedReplaceAvailable()) {
        fix.Deferred = true;
        return fix;
    }
    const bool backedUp = Backup && !SaveToNew;
    if (backedUp) {
        Ui.log.AddStatus(msg::kMakingBackup);
        // Staged, the backup is made when the new file is put in place.
        if (!Stage) source.WriteBackup(backup, data.data(), data.size(), Flush);
    }

    kind.Fix(data, kind);

    fix.FTarget = FileName;
    if (SaveToNew) {
        std::optional<std::string> chosen;
        if (Ui.saveDialog) chosen = Ui.saveDialog->AskSaveFile({kind.Filter, LowerExtension(FileName), {}, {}});
        if (!chosen || chosen->empty()) {
            Ui.log.AddStatus(msg::kSaveCancelled);
            fix.Outcome = TFixOutcome::Cancelled;
            return fix;
        }
        fix.FTarget = PathFromUtf8(*chosen);
        WriteFileAtomically(fix.FTarget, data.data(), data.size(), Flush);
    } else if (Stage) {
        fix.FReplace = source.StageReplace(data.data(), data.size(), *Flush, backedUp ? backup : fs::path());
        if (!fix.FReplace.Pending()) {
            // The backup cannot come from the exchange here: it is made in this file's turn, not before.
            fix.Deferred = true;
            return fix;
        }
    } else {
        source.Replace(data.data(), data.size(), Flush);
    }
    fix.Outcome = TFixOutcome::Written;
    return fix;
}

bool TStagedFix::Put()
{
    return FReplace.Commit();
}

void TStagedFix::Tell(IStatusLog& Log) const
{
    Log.AddStatus(msg::FormatText(msg::kSavingTo, DisplayFileName(FTarget)));
    if (FOtherNames) Log.AddStatus(msg::kOtherLinks);
    Log.AddStatus(msg::kDone);
}

TFixOutcome FixFile(const TFixUi& Ui, const fs::path& FileName, bool Backup, bool SaveToNew, bool Interactive,
                    TDeferredFlush* Flush, TFileState* State)
{
    if (State) *State = TFileState::Unreadable;
    TStagedFix fix = PrepareFix(Ui, FileName, Backup, SaveToNew, Interactive, Flush, false);
    if (State) *State = fix.State;
    // Not staged: written already.
    if (fix.Outcome == TFixOutcome::Written) fix.Tell(Ui.log);
    return fix.Outcome;
}

TStagedFix StageFix(const TFixUi& Ui, const fs::path& FileName, bool Backup, TDeferredFlush& Flush)
{
    return PrepareFix(Ui, FileName, Backup, false, false, &Flush, true);
}

} // namespace tkv
