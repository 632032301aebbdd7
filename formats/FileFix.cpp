#include "formats/FileFix.h"

#include "formats/Checksums.h"
#include "formats/FileIo.h"
#include "formats/Image.h"
#include "formats/Messages.h"

#include <climits>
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

int ReadLe16(const std::uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

std::int32_t ReadLe32(const std::uint8_t* p)
{
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(v);
}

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

bool IsValid(TFileKind Kind, const TBytes& f)
{
    switch (Kind) {
    case fkControllerConfig:
        return ControllerConfigFileValid(f);
    case fkControllerProject:
        return ControllerProjectValid(f);
    case fkSignalConfig:
        return SignalConfigValid(f);
    case fkSignalProject:
        return SignalProjectValid(f);
    }
    return false;
}

const char* DamagedLine(TFileKind Kind)
{
    switch (Kind) {
    case fkControllerConfig:
        return msg::kControllerConfigDamaged;
    case fkControllerProject:
        return msg::kControllerProjectDamaged;
    default:
        return msg::kSignalFileDamaged;
    }
}

bool FlagSet(TFileKind Kind, const TBytes& f)
{
    switch (Kind) {
    case fkControllerConfig:
        return IsFlagSet(f.data() + kConfigFileLeadIn, ikController);
    case fkControllerProject:
        return (f[kControllerProjectFlagByte] & kControllerProjectFlagMask) != 0;
    case fkSignalConfig:
        return IsFlagSet(f.data(), ikSignalDevice);
    case fkSignalProject:
        return (f[kSignalProjectFlagByte] & kSignalProjectFlagMask) != 0;
    }
    return false;
}

void FixControllerConfigFile(TBytes& f)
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

void Fix(TFileKind Kind, TBytes& f)
{
    const int size = static_cast<int>(f.size());
    switch (Kind) {
    case fkControllerConfig:
        FixControllerConfigFile(f);
        break;
    case fkControllerProject:
        f[kControllerProjectFlagByte] |= kControllerProjectFlagMask;
        SetCrc16(f.data(), size);
        break;
    case fkSignalConfig:
        FixImage(f.data(), ikSignalDevice);
        break;
    case fkSignalProject:
        f[kSignalProjectFlagByte] |= kSignalProjectFlagMask;
        SetCrc16(f.data(), size);
        break;
    }
}

} // namespace

TFileKind FileKindOf(const fs::path& FileName)
{
    const std::string ext = LowerExtension(FileName);
    if (ext == ".tkv") return fkControllerProject;
    if (ext == ".g0") return fkSignalConfig;
    if (ext == ".grw") return fkSignalProject;
    return fkControllerConfig;
}

const char* FileKindFilter(TFileKind Kind)
{
    switch (Kind) {
    case fkControllerConfig:
        return msg::kFilterControllerConfig;
    case fkControllerProject:
        return msg::kFilterControllerProject;
    case fkSignalConfig:
        return msg::kFilterSignalConfig;
    case fkSignalProject:
        return msg::kFilterSignalProject;
    }
    return msg::kFilterControllerConfig;
}

TFixOutcome FixFile(const TFixUi& Ui, const fs::path& FileName, bool Backup, bool SaveToNew, bool Interactive)
{
    const TFileKind kind = FileKindOf(FileName);
    Ui.log.AddStatus(msg::FormatText(msg::kOpeningFile, PathToUtf8(FileName)));

    TBytes data;
    std::string errorText;
    // Lengths of every record are signed 32-bit counts: a longer file cannot be a valid one.
    const TReadResult read = ReadWholeFile(FileName, data, errorText, INT_MAX);
    if (read == TReadResult::Error) {
        Ui.log.AddStatus(msg::kOpenError + errorText);
        if (Interactive && Ui.errors) Ui.errors->ShowError(errorText);
        return TFixOutcome::Failed;
    }

    if (read == TReadResult::TooLarge || !IsValid(kind, data)) {
        Ui.log.AddStatus(DamagedLine(kind));
        if (Interactive && Ui.errors) Ui.errors->ShowError(msg::FormatText(msg::kDamagedBox, FileNameOnly(FileName)));
        return TFixOutcome::Failed;
    }

    if (kind == fkControllerProject && ReadLe32(data.data()) < kProjectWithOptionMinN) {
        Ui.log.AddStatus(msg::kProjectWithoutOption);
        return TFixOutcome::NothingToDo;
    }

    if (FlagSet(kind, data)) {
        Ui.log.AddStatus(msg::kFlagAlreadySet);
        return TFixOutcome::NothingToDo;
    }

    if (Backup && !SaveToNew) {
        Ui.log.AddStatus(msg::kMakingBackup);
        fs::path backup = FileName;
        backup += ".backup";
        WriteBackupCopy(FileName, backup, data.data(), data.size());
    }

    Fix(kind, data);

    fs::path target = FileName;
    if (SaveToNew) {
        std::optional<std::string> chosen;
        if (Ui.saveDialog) chosen = Ui.saveDialog->AskSaveFileName(FileKindFilter(kind), LowerExtension(FileName));
        if (!chosen || chosen->empty()) {
            Ui.log.AddStatus(msg::kSaveCancelled);
            return TFixOutcome::Cancelled;
        }
        target = PathFromUtf8(*chosen);
    }

    WriteFileAtomically(target, data.data(), data.size());
    Ui.log.AddStatus(msg::FormatText(msg::kSavingTo, FileNameOnly(target)));
    Ui.log.AddStatus(msg::kDone);
    return TFixOutcome::Written;
}

} // namespace tkv
