/*
 * Keeps a record on disk of a write to a device's memory, so that a later run can tell from the
 * memory how far that write came. NewKeptWrite computes the image to write from the one read, and
 * SaveKeptWrite stores the record with a separate copy of the old content beside it.
 * LoadKeptWrites decodes the records and lists those it refuses, and MatchKeptWrite compares one
 * with a device's memory block by block. The new image is not stored in the current format: Decode
 * computes it again with the same fix.
 */
#include "logic/KeptWrites.h"

#include "base/Text.h"
#include "formats/Checksums.h"
#include "formats/DeviceImageFix.h"
#include "formats/Image.h"
#include "fsys/Paths.h"
#include "fsys/Source.h"
#include "fsys/Write.h"
#include "link/DeviceTypes.h"
#include "logic/Messages.h"
#include "logic/Settings.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>
#include <system_error>

namespace tkv {

namespace {

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

constexpr char kMagic1[8] = {'T', 'K', 'V', 'W', 'R', 'I', 'T', '1'};
// Encode writes only this second format; Decode takes both.
constexpr char kMagic2[8] = {'T', 'K', 'V', 'W', 'R', 'I', 'T', '2'};
constexpr std::size_t kBlock = kDeviceBlockSize;
constexpr std::uint32_t kMaxMemory = 4096;
// Two images of the largest memory and the rest: anything longer is not ours.
constexpr std::uintmax_t kMaxKeptFile = 16384;
constexpr std::string_view kPrefix = "write-in-progress-";
constexpr std::string_view kBeforePrefix = "before-write-";
constexpr std::string_view kExt = ".bin";

// Swallows the fix engine's messages, as FixedDeviceImage needs only the outcome and the image.
class TQuiet final : public IStatusLog {
public:
    void AddStatus(const std::string&) override {}
    void Append(const std::string&) override {}
};

// Lowest byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void Put32(TBytes& Out, std::uint32_t Value)
{
    for (int i = 0; i < 4; ++i) Out.push_back(static_cast<std::uint8_t>(Value >> (8 * i)));
}

void PutBytes(TBytes& Out, const std::uint8_t* Data, std::size_t Size)
{
    Put32(Out, static_cast<std::uint32_t>(Size));
    Out.insert(Out.end(), Data, Data + Size);
}

// Reads the file front to back; every take is bounds-checked.
class TReader {
public:
    // End lies before the checksum, so that no field can be read out of it. Data is held by
    // reference and must outlive the reader.
    TReader(const TBytes& Data, std::size_t End) : FData(Data), FEnd(End) {}
    bool Take(std::size_t Count, const std::uint8_t*& At)
    {
        // FPos never passes FEnd, so the subtraction cannot wrap, while FPos + Count could for a
        // huge Count.
        if (FEnd - FPos < Count) return false;
        At = FData.data() + FPos;
        FPos += Count;
        return true;
    }
    bool Get32(std::uint32_t& Value)
    {
        const std::uint8_t* p = nullptr;
        if (!Take(4, p)) return false;
        // The top byte is widened to unsigned first, because as an int it could be shifted into
        // the sign bit.
        Value = static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        return true;
    }
    bool GetBytes(TBytes& Bytes, std::size_t Limit)
    {
        std::uint32_t n = 0;
        const std::uint8_t* p = nullptr;
        // The length is checked against Limit and the bytes left before anything is copied, so a
        // wrong length allocates nothing.
        if (!Get32(n) || n > Limit || !Take(n, p)) return false;
        Bytes.assign(p, p + n);
        return true;
    }
    bool AtEnd() const { return FPos == FEnd; }

private:
    const TBytes& FData;
    std::size_t FEnd;
    std::size_t FPos = 0;
};

bool SameBlock(const TBytes& Image, const std::uint8_t* Memory, std::size_t Block)
{
    // A block beyond the end of Image counts as different. Memory has no such check: the caller
    // must know that it reaches to the end of this block.
    return Image.size() >= (Block + 1) * kBlock &&
           std::memcmp(Image.data() + Block * kBlock, Memory + Block * kBlock, kBlock) == 0;
}

bool StartsWith(std::string_view Text, std::string_view Head)
{
    return Text.size() >= Head.size() && Text.substr(0, Head.size()) == Head;
}

bool IsKeptFileName(const std::string& Name)
{
    // Strictly longer, so that something is left between prefix and extension for KeptBeforePath
    // to use.
    return Name.size() > kPrefix.size() + kExt.size() && StartsWith(Name, kPrefix) &&
           Name.compare(Name.size() - kExt.size(), kExt.size(), kExt) == 0;
}

fs::path KeptFolder()
{
    return ProgramDataFilePath("tkv_stime.ini").parent_path();
}

// "20261216-051400-3f9a": local time and a few random digits, so names sort
// by time and two writes never share one.
std::string NewKeptId(std::time_t Now)
{
    static std::mt19937 random{std::random_device{}()};
    char tail[8];
    // Four hexadecimal digits can repeat within a second, so SaveKeptWrite still tests whether the
    // name is taken.
    std::snprintf(tail, sizeof tail, "-%04x", static_cast<unsigned>(random() & 0xFFFF));
    return LocalTimeText(Now, "%Y%m%d-%H%M%S") + tail;
}

// The order of the fields here is the order in which Decode reads them; a change to one needs the
// same change in the other, and a new mark if older files are still to be read.
TBytes Encode(const TKeptWrite& Write)
{
    TBytes out(std::begin(kMagic2), std::end(kMagic2));
    PutBytes(out, reinterpret_cast<const std::uint8_t*>(Write.Port.data()), Write.Port.size());
    Put32(out, static_cast<std::uint32_t>(Write.Type));
    Put32(out, Write.MemorySize);
    const auto when = static_cast<std::uint64_t>(Write.When);
    // The time is 64 bits wide and goes out as two halves, the low one first.
    Put32(out, static_cast<std::uint32_t>(when));
    Put32(out, static_cast<std::uint32_t>(when >> 32));
    Put32(out, Write.Complete ? 1u : 0u);
    PutBytes(out, Write.Before.data(), Write.Before.size());
    Put32(out, static_cast<std::uint32_t>(Write.Wrong.size()));
    for (const TKeptBlock& b : Write.Wrong) {
        Put32(out, static_cast<std::uint32_t>(b.Index));
        out.insert(out.end(), b.Bytes.begin(), b.Bytes.end());
    }
    // Room for the checksum, the two bytes that Decode keeps out of its reader.
    out.resize(out.size() + 2);
    SetCrc16(out.data(), static_cast<int>(out.size()));
    return out;
}

bool Supported(std::uint32_t Type, std::uint32_t MemorySize)
{
    return devtype::Fixable(static_cast<int>(Type)) && MemorySize >= kBlock && MemorySize <= kMaxMemory &&
           MemorySize % kBlock == 0;
}

// The file's content as a kept write; nothing when it does not hold together.
std::optional<TKeptWrite> Decode(const TBytes& Data, const fs::path& File)
{
    // The length test comes first: the comparison of the mark and the Size - 2 below rely on it.
    if (Data.size() < sizeof kMagic2 + 2 || !CheckCrc16(Data.data(), static_cast<int>(Data.size())))
        return std::nullopt;
    const bool v1 = std::memcmp(Data.data(), kMagic1, sizeof kMagic1) == 0;
    if (!v1 && std::memcmp(Data.data(), kMagic2, sizeof kMagic2) != 0) return std::nullopt;
    TReader in(Data, Data.size() - 2);
    const std::uint8_t* skip = nullptr;
    TBytes port, storedAfter;
    std::uint32_t type = 0, flags = 0, low = 0, high = 0, wrong = 0;
    TKeptWrite w;
    if (!in.Take(sizeof kMagic2, skip) || !in.GetBytes(port, 256) || !in.Get32(type) || !in.Get32(w.MemorySize))
        return std::nullopt;
    // Checked before the images are read, because MemorySize is the limit for their lengths.
    if (!Supported(type, w.MemorySize)) return std::nullopt;
    if (v1) {
        // An earlier version kept the image to write as well: it must be the
        // one the fix gives, or nothing of it is trusted.
        if (!in.GetBytes(w.Before, w.MemorySize) || !in.GetBytes(storedAfter, w.MemorySize)) return std::nullopt;
    } else {
        // There can be no more wrong blocks than the memory has blocks, which bounds the loop
        // below.
        if (!in.Get32(low) || !in.Get32(high) || !in.Get32(flags) || !in.GetBytes(w.Before, w.MemorySize) ||
            !in.Get32(wrong) || wrong > w.MemorySize / kBlock)
            return std::nullopt;
        for (std::uint32_t i = 0; i < wrong; ++i) {
            std::uint32_t index = 0;
            const std::uint8_t* bytes = nullptr;
            if (!in.Get32(index) || !in.Take(kBlock, bytes)) return std::nullopt;
            TKeptBlock b;
            b.Index = static_cast<int>(index);
            std::copy(bytes, bytes + kBlock, b.Bytes.begin());
            w.Wrong.push_back(b);
        }
    }
    // Bytes left over mean that the layout was not the one assumed.
    if (!in.AtEnd()) return std::nullopt;
    w.File = File;
    w.Port.assign(port.begin(), port.end());
    w.Type = static_cast<int>(type);
    w.When = static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
    w.Complete = (flags & 1u) != 0;
    // Computed anew from Before, so a record whose old image the fix no longer accepts is refused.
    w.After = FixedDeviceImage(w.Before, w.MemorySize);
    if (w.After.empty() || (v1 && storedAfter != w.After)) return std::nullopt;
    const std::size_t blocks = w.After.size() / kBlock;
    // The indexes can be checked only now that the size of After is known.
    for (const TKeptBlock& b : w.Wrong)
        if (b.Index < 0 || static_cast<std::size_t>(b.Index) >= blocks) return std::nullopt;
    // The first format holds no time, so the file's last change stands in for it; if that cannot
    // be had, When stays 0.
    if (v1) {
        std::error_code ec;
        const auto changed = fs::last_write_time(File, ec);
        if (!ec)
            w.When = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::file_clock::to_sys(changed).time_since_epoch())
                         .count();
    }
    return w;
}

} // namespace

TBytes FixedDeviceImage(const TBytes& Before, std::uint32_t MemorySize)
{
    // An empty result stands for every kind of failure. The size test also keeps the copy below
    // inside the buffer.
    if (Before.empty() || Before.size() > MemorySize || MemorySize > kMaxMemory) return {};
    // The buffer the engine reads into: the memory's size, zero behind the read.
    TBytes image(MemorySize, 0);
    std::copy(Before.begin(), Before.end(), image.begin());
    TQuiet quiet;
    if (FixDeviceImage(TFixUi{quiet}, image, false) != TFixOutcome::Written) return {};
    // Never more than was read, in whole blocks.
    if (image.empty() || image.size() > Before.size() || image.size() % kBlock) return {};
    return image;
}

std::optional<TKeptWrite> NewKeptWrite(const std::string& Port, int Type, std::uint32_t MemorySize, TBytes Before)
{
    TKeptWrite w;
    w.Port = Port;
    w.Type = Type;
    w.MemorySize = MemorySize;
    w.Before = std::move(Before);
    w.After = FixedDeviceImage(w.Before, MemorySize);
    // Without a fixed image there is nothing to write, so there is no record either. File stays
    // empty until the first SaveKeptWrite.
    if (w.After.empty()) return std::nullopt;
    return w;
}

fs::path KeptBeforePath(const TKeptWrite& Write)
{
    std::string name = FileNameOnly(Write.File);
    // "write-in-progress-20261216-051400-3f9a.bin" gives "before-write-20261216-051400-3f9a.t0",
    // or ".g0" when the image is no controller's. The path is derived each time and not stored, so
    // Before must not change between saving and removing.
    if (IsKeptFileName(name)) name = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kExt.size());
    const bool controller = DetectImageKind(Write.Before.data(), static_cast<int>(Write.Before.size())) == ikController;
    return Write.File.parent_path() / PathFromUtf8(std::string(kBeforePrefix) + name + (controller ? ".t0" : ".g0"));
}

// The first save picks a name and writes both files; later ones, with File set, rewrite the record
// alone. When is set anew each time. Throws when a file cannot be written.
void SaveKeptWrite(TKeptWrite& Write)
{
    Write.When = static_cast<std::int64_t>(std::time(nullptr));
    if (Write.File.empty()) {
        const fs::path folder = KeptFolder();
        std::error_code ec;
        fs::create_directories(folder, ec);
        // The name is tried on a copy, so Write gets its File only once both files are stored, and
        // after a failure the next save starts afresh.
        TKeptWrite named = Write;
        for (int attempt = 0;; ++attempt) {
            named.File = folder / PathFromUtf8(std::string(kPrefix) + NewKeptId(Write.When) + std::string(kExt));
            // Both names must be free, or the copy of another write could be overwritten. After
            // 102 taken names the search gives up.
            if (!fs::exists(named.File, ec) && !fs::exists(KeptBeforePath(named), ec)) break;
            if (attempt > 100) ThrowWriteError(named.File, TFsError::NameTaken());
        }
        // The configuration as read, for the maker's tools; the kept file names it.
        const int size = static_cast<int>(Write.Before.size());
        if (DetectImageKind(Write.Before.data(), size) == ikController) {
            const int end = ControllerConfigEnd(Write.Before.data(), size);
            WriteControllerConfigFile(KeptBeforePath(named), TBytes(Write.Before.begin(), Write.Before.begin() + end),
                                      2048);
        } else {
            WriteFileAtomically(KeptBeforePath(named), Write.Before.data(), Write.Before.size());
        }
        const TBytes data = Encode(Write);
        try {
            WriteFileAtomically(named.File, data.data(), data.size());
        } catch (...) {
            // Without its record the copy would never be found by LoadKeptWrites, so it goes too.
            fs::remove(KeptBeforePath(named), ec);
            throw;
        }
        Write.File = named.File;
        return;
    }
    const TBytes data = Encode(Write);
    WriteFileAtomically(Write.File, data.data(), data.size());
}

void RemoveKeptWrite(const TKeptWrite& Write)
{
    if (Write.File.empty()) return;
    std::error_code ec;
    // The record goes first: should the second removal fail, the copy left behind is not taken for
    // an open write. Errors are ignored.
    fs::remove(Write.File, ec);
    fs::remove(KeptBeforePath(Write), ec);
}

TKeptWrites LoadKeptWrites()
{
    TKeptWrites out;
    std::error_code ec;
    std::vector<fs::path> files;
    // An error ends the listing but keeps the names found so far; a folder that does not exist
    // gives an empty result.
    for (fs::directory_iterator it(KeptFolder(), ec), end; !ec && it != end; it.increment(ec))
        if (IsKeptFileName(FileNameOnly(it->path()))) files.push_back(it->path());
    for (const fs::path& file : files) {
        TBytes data;
        TReadRules rules;
        rules.MaxSize = kMaxKeptFile;
        const TFsError error = ReadFileCarefully(file, rules, data);
        if (!error) {
            if (auto w = Decode(data, file)) {
                out.Writes.push_back(std::move(*w));
                continue;
            }
        }
        // A file with a fitting name that gives no record is listed with the reason and left on
        // disk.
        out.Refused.push_back({file, !error                         ? std::string(msg::kKeptFileDamaged)
                                     : error.Is(TFsFault::TooLarge) ? std::string(msg::kKeptFileTooLarge)
                                                                    : FsErrorText(error)});
    }
    std::sort(out.Writes.begin(), out.Writes.end(), [](const TKeptWrite& A, const TKeptWrite& B) {
        // Newest first; the path decides between equal times, so the order is the same on each
        // load.
        return A.When != B.When ? A.When > B.When : A.File > B.File;
    });
    return out;
}

TKeptMatch MatchKeptWrite(const TKeptWrite& Write, int Type, std::uint32_t MemorySize, const std::uint8_t* Memory,
                          std::size_t Have)
{
    // Beyond type and size, this makes sure that Memory and Before both reach to the end of After,
    // which the block comparisons below need.
    if (Write.Type != Type || Write.MemorySize != MemorySize || Write.After.empty() || Have < Write.After.size() ||
        Write.Before.size() < Write.After.size())
        return TKeptMatch::None;
    const std::size_t blocks = Write.After.size() / kBlock;
    std::size_t newBlocks = 0, oldBlocks = 0;
    // Blocks a read-back or a confirmation found wrong, as the device held
    // them, may stand anywhere; the others are new up to some block and old
    // from there.
    bool oldSeen = false, ours = true;
    for (std::size_t b = 0; b < blocks; ++b) {
        const bool isNew = SameBlock(Write.After, Memory, b);
        const bool isOld = SameBlock(Write.Before, Memory, b);
        newBlocks += isNew;
        oldBlocks += isOld;
        // A block the fix leaves alone is both new and old and says nothing about how far the
        // write came.
        if (isNew && isOld) continue;
        const auto wrong = std::find_if(Write.Wrong.begin(), Write.Wrong.end(), [&](const TKeptBlock& w) {
            return static_cast<std::size_t>(w.Index) == b &&
                   std::memcmp(w.Bytes.data(), Memory + b * kBlock, kBlock) == 0;
        });
        // A recorded wrong block is excused only while the memory still holds those very bytes.
        if (wrong != Write.Wrong.end()) continue;
        // Among blocks that differ, new, new, old is a write cut short after the second; new, old,
        // new cannot come from writing in order and is not ours.
        if (isNew && oldSeen) ours = false;
        if (isOld) oldSeen = true;
        if (!isNew && !isOld) ours = false;
    }
    // The pure cases are decided by the counts alone, before the order matters: all new is
    // finished, all old was never begun.
    if (newBlocks == blocks) return TKeptMatch::Finished;
    if (oldBlocks == blocks) return TKeptMatch::Untouched;
    return ours ? TKeptMatch::Interrupted : TKeptMatch::None;
}

} // namespace tkv
