/*
 * Keeps one record per port of a device write under way, so that a later run can compare the
 * device's memory with it. SavePendingWrite stores the old configuration as a file of its own and
 * then the record: magic, port, type, memory size, both images and a CRC. LoadPendingWrite takes
 * the fields back in the same order through TReader and returns nothing if one check fails.
 * IsPendingFor then matches the record to a device, and InterruptedAtBlock finds where the new
 * image stops.
 */
#include "logic/PendingWrite.h"

#include "formats/Bytes.h"
#include "formats/Checksums.h"
#include "formats/DeviceImageFix.h"
#include "fsys/Source.h"
#include "fsys/Write.h"
#include "formats/Image.h"
#include "logic/Settings.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace tkv {

namespace {

constexpr char kMagic[8] = {'T', 'K', 'V', 'W', 'R', 'I', 'T', '1'};
constexpr std::size_t kBlock = 16;
// Two images of a 4096-byte memory and the rest: anything longer is not ours.
constexpr std::uintmax_t kMaxRecord = 16384;

// Turns every byte other than an ASCII letter or digit into an underscore: "/dev/ttyS0" gives
// "_dev_ttyS0". Two names can end up alike, so LoadPendingWrite compares the port stored inside
// the record too.
std::string FileSafe(const std::string& Port)
{
    std::string out;
    for (char c : Port) out += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ? c : '_';
    return out;
}

// Lowest byte first, whatever the machine's own order; Get32 relies on it. 0x1000 goes out as 00
// 10 00 00.
void Put32(std::vector<std::uint8_t>& Out, std::uint32_t Value)
{
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
}

void PutBytes(std::vector<std::uint8_t>& Out, const std::vector<std::uint8_t>& Bytes)
{
    Put32(Out, static_cast<std::uint32_t>(Bytes.size()));
    Out.insert(Out.end(), Bytes.begin(), Bytes.end());
}

// Reads the record front to back; every take is bounds-checked.
class TReader {
public:
    // End leaves out the checksum behind the fields. Data is held by reference and must outlive
    // the reader.
    TReader(const std::vector<std::uint8_t>& Data, std::size_t End) : FData(Data), FEnd(End) {}
    bool Take(std::size_t Count, const std::uint8_t*& At)
    {
        // FPos never passes FEnd, so the subtraction cannot wrap; FPos + Count could, with a huge
        // length read from the file.
        if (FEnd - FPos < Count) return false;
        At = FData.data() + FPos;
        FPos += Count;
        return true;
    }
    bool Get32(std::uint32_t& Value)
    {
        const std::uint8_t* p = nullptr;
        if (!Take(4, p)) return false;
        Value = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        return true;
    }
    bool GetBytes(std::vector<std::uint8_t>& Bytes)
    {
        std::uint32_t n = 0;
        const std::uint8_t* p = nullptr;
        if (!Get32(n) || !Take(n, p)) return false;
        Bytes.assign(p, p + n);
        return true;
    }
    bool AtEnd() const { return FPos == FEnd; }

private:
    const std::vector<std::uint8_t>& FData;
    std::size_t FEnd;
    std::size_t FPos = 0;
};

// An Image too short for the block counts as different. Memory has no length here, so the caller
// must make sure it reaches the end of the block.
bool SameBlock(const std::vector<std::uint8_t>& Image, const std::uint8_t* Memory, std::size_t Block)
{
    return Image.size() >= (Block + 1) * kBlock &&
           std::memcmp(Image.data() + Block * kBlock, Memory + Block * kBlock, kBlock) == 0;
}

} // namespace

std::filesystem::path PendingWritePath(const std::string& Port)
{
    return ProgramDataFilePath(("write-in-progress-" + FileSafe(Port) + ".bin").c_str());
}

std::filesystem::path PendingBeforePath(const TPendingWrite& Write)
{
    const bool controller = DetectImageKind(Write.Before.data(), static_cast<int>(Write.Before.size())) == ikController;
    auto path = PendingWritePath(Write.Port);
    path.replace_filename("before-write-" + FileSafe(Write.Port) + (controller ? ".t0" : ".g0"));
    return path;
}

void SavePendingWrite(const TPendingWrite& Write)
{
    const auto path = PendingWritePath(Write.Port);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);

    // The old configuration as a file first: the record names it.
    const auto before = PendingBeforePath(Write);
    const int size = static_cast<int>(Write.Before.size());
    // Only a valid controller image is cut at the end of its configuration; anything else is kept
    // byte for byte.
    if (DetectImageKind(Write.Before.data(), size) == ikController &&
        IsControllerImageValid(Write.Before.data(), size)) {
        const int end = ControllerConfigEnd(Write.Before.data(), size);
        WriteControllerConfigFile(before, std::vector<std::uint8_t>(Write.Before.begin(), Write.Before.begin() + end),
                                  2048);
    } else {
        WriteFileAtomically(before, Write.Before.data(), Write.Before.size());
    }

    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    PutBytes(out, std::vector<std::uint8_t>(Write.Port.begin(), Write.Port.end()));
    Put32(out, static_cast<std::uint32_t>(Write.Type));
    Put32(out, Write.MemorySize);
    PutBytes(out, Write.Before);
    PutBytes(out, Write.After);
    // Room for the CRC, which SetCrc16 is given as part of the length, just as CheckCrc16 is on
    // loading.
    out.resize(out.size() + 2);
    SetCrc16(out.data(), static_cast<int>(out.size()));
    WriteFileAtomically(path, out.data(), out.size());
}

std::optional<TPendingWrite> LoadPendingWrite(const std::string& Port)
{
    std::vector<std::uint8_t> data;
    std::string error;
    TSourceFile file;
    if (file.Read(PendingWritePath(Port), kMaxRecord, data, error) != TReadResult::Ok) return std::nullopt;
    // The size test comes first: it keeps memcmp inside the data and the subtraction of the two
    // CRC bytes below from wrapping.
    if (data.size() < sizeof kMagic + 2 || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0 ||
        !CheckCrc16(data.data(), static_cast<int>(data.size())))
        return std::nullopt;
    TReader in(data, data.size() - 2);
    const std::uint8_t* magic = nullptr;
    std::vector<std::uint8_t> port;
    std::uint32_t type = 0;
    TPendingWrite w;
    if (!in.Take(sizeof kMagic, magic) || !in.GetBytes(port) || !in.Get32(type) || !in.Get32(w.MemorySize) ||
        !in.GetBytes(w.Before) || !in.GetBytes(w.After) || !in.AtEnd())
        return std::nullopt;
    w.Port.assign(port.begin(), port.end());
    w.Type = static_cast<int>(type);
    // With an empty After, InterruptedAtBlock would find a fit at block 0 for any memory; a
    // partial last block would escape its comparison.
    if (w.Port != Port || w.After.empty() || w.After.size() % kBlock) return std::nullopt;
    return w;
}

// Needs the same Before image as the save, since its kind decides the name of the second file.
// Errors are dropped, so a file already gone does no harm.
void RemovePendingWrite(const TPendingWrite& Write)
{
    std::error_code ec;
    std::filesystem::remove(PendingWritePath(Write.Port), ec);
    std::filesystem::remove(PendingBeforePath(Write), ec);
}

bool IsPendingFor(const TPendingWrite& Write, const std::string& Port, int Type, std::uint32_t MemorySize)
{
    return Write.Port == Port && Write.Type == Type && Write.MemorySize == MemorySize;
}

// Example with four blocks: if 0 and 1 are new and 2 and 3 old, both scans stop at 2 and the
// result is 2. If block 2 is neither, the scans give 2 and 3, and the result is -1.
int InterruptedAtBlock(const TPendingWrite& Write, const std::uint8_t* Memory, std::size_t Have)
{
    const std::size_t blocks = Write.After.size() / kBlock;
    if (Have < Write.After.size()) return -1;
    // The first block that is not new, and the last one that is not old.
    std::size_t firstNotNew = 0;
    while (firstNotNew < blocks && SameBlock(Write.After, Memory, firstNotNew)) ++firstNotNew;
    std::size_t oldFrom = blocks;
    while (oldFrom > 0 && SameBlock(Write.Before, Memory, oldFrom - 1)) --oldFrom;
    // Blocks alike in both images let the scans overlap; the lowest fitting k is returned, so such
    // blocks count as not yet written.
    return oldFrom <= firstNotNew ? static_cast<int>(oldFrom) : -1;
}

} // namespace tkv
