/*
 * Builds sample images, files and memory contents from a few lengths, a flag and a seed. The
 * builders that lay out bytes themselves keep one order: check the arguments, cover the buffer
 * with filler, write length, signature and flag over it, and compute the sum or CRC last, since a
 * later change would spoil it. The device memory builders take a finished image from
 * MakeControllerImage or MakeSignalImage and lay it over 0xFF bytes. Arguments that fail a check
 * end in std::invalid_argument, thrown by Require.
 */
#include "formats/Samples.h"

#include "formats/Checksums.h"
#include "formats/DeviceImageFix.h"
#include "formats/Image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tkv::samples {

namespace {

// A linear congruential generator on 32-bit unsigned numbers, whose wrap-around is well defined.
// The top byte of each state is used because the low bits of such a generator repeat after short
// periods.
void Fill(std::uint8_t* p, std::size_t n, std::uint32_t seed)
{
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        p[i] = static_cast<std::uint8_t>(x >> 24);
    }
}

void PutLe16(std::uint8_t* p, unsigned v)
{
    // 1000 is 0x03E8 and is stored as E8 03.
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

void SetBit(std::uint8_t& b, std::uint8_t mask, bool on)
{
    // The bit is cleared as well as set, because the filler may have left it either way.
    b = on ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
}

void Require(bool ok, const char* what)
{
    if (!ok) throw std::invalid_argument(what);
}

} // namespace

TBytes MakeControllerImage(int TotalLength, int HeaderLength, int TrailerLength, bool FlagSet, std::uint32_t Seed)
{
    const int T = TotalLength;
    const int L = HeaderLength;
    // The upper limits come from the fields: L is stored in one byte, T in two.
    Require(L >= kMinControllerHeaderLength && L <= 255 && T >= L + 2 && T <= 65535, "bad controller lengths");
    // ControllerConfigEnd looks for a trailer only when the image reaches beyond A + 8, so 9 is
    // the shortest length it can find. 0xFFFF is its mark for no trailer.
    Require(TrailerLength == 0 || (TrailerLength >= 9 && TrailerLength < 0xFFFF), "bad trailer length");
    const int A = ControllerTrailerOffset(T);
    // T = 1000 with a trailer of 40 gives 1008 + 40 = 1048 bytes, and bytes 1000 to 1007 keep the
    // 0xFF set here.
    TBytes img(TrailerLength ? static_cast<std::size_t>(A + TrailerLength) : static_cast<std::size_t>(T), 0xFF);
    Fill(img.data(), static_cast<std::size_t>(T), Seed);
    img[0] = static_cast<std::uint8_t>(L);
    std::memcpy(img.data() + 1, "TKV", 3);
    PutLe16(img.data() + 5, static_cast<unsigned>(T));
    SetBit(img[kControllerFlagByte], kControllerFlagMask, FlagSet);
    // The header sum lies inside the range of the body sum, so it has to be written first, as in
    // FixImage.
    PutLe16(img.data() + L - 2, Sum16(img.data(), L - 2, 0));
    PutLe16(img.data() + T - 2, Sum16(img.data(), T - 2, 0));
    if (TrailerLength) {
        std::uint8_t* tr = img.data() + A;
        Fill(tr + 2, static_cast<std::size_t>(TrailerLength - 2), Seed + 7);
        PutLe16(tr, static_cast<unsigned>(TrailerLength));
        // The trailer sum takes in the length word too, so it follows both the filler and the
        // length.
        SetSum8(tr, TrailerLength);
    }
    return img;
}

TBytes MakeSignalImage(int RecordLength, const std::string& Magic, bool FlagSet, int Size, std::uint32_t Seed)
{
    const int L = RecordLength;
    Require(L >= kMinSignalRecordLength && L <= 255 && Magic.size() == 4, "bad signal image");
    if (Size == 0) Size = L + 1;
    // IsSignalImageValid asks for L + 1 bytes, so a buffer that ends with the record would be
    // rejected.
    Require(Size > L, "signal image needs a byte behind the record");
    TBytes img(static_cast<std::size_t>(Size));
    Fill(img.data(), img.size(), Seed);
    img[0] = static_cast<std::uint8_t>(L);
    std::memcpy(img.data() + 1, Magic.data(), 4);
    SetBit(img[kSignalFlagByte], kSignalFlagMask, FlagSet);
    SetSum8(img.data(), L);
    return img;
}

TBytes MakeControllerConfigFile(const TBytes& Image, int Capacity)
{
    return BuildControllerConfigFile(Image, Capacity);
}

TBytes MakeControllerProjectFile(int RecordLength, bool FlagSet, int FileLength, std::uint32_t Seed)
{
    const int N = RecordLength;
    // N = 200 gives 202 bytes, N = 100 gives 128.
    if (FileLength == 0) FileLength = std::max(N + 2, 128);
    // The flag is in byte 98, so 101 bytes leave two more behind it. The comparison is made in
    // long long because N + 2 can overflow an int.
    Require(FileLength >= 101 && static_cast<long long>(N) + 2 <= FileLength, "bad project lengths");
    TBytes f(static_cast<std::size_t>(FileLength));
    Fill(f.data(), f.size(), Seed);
    const auto n = static_cast<std::uint32_t>(N);
    // Shifting gives little-endian order on any host: 200 becomes C8 00 00 00.
    for (int i = 0; i < 4; ++i) f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    f[4] = 0xD2; // "ТКВ" in Windows-1251
    f[5] = 0xCA;
    f[6] = 0xC2;
    SetBit(f[98], 0x20, FlagSet);
    SetCrc16(f.data(), FileLength);
    return f;
}

TBytes MakeSignalConfigFile(int RecordLength, const std::string& Magic, bool FlagSet, int FileLength)
{
    return MakeSignalImage(RecordLength, Magic, FlagSet, FileLength);
}

TBytes MakeSignalProjectFile(const std::string& Magic, bool FlagSet, int FileLength, std::uint32_t Seed)
{
    // The file length is stored in a 16-bit field below, hence the upper limit.
    Require(Magic.size() == 3 && FileLength >= 12 && FileLength <= 65535, "bad signal project");
    TBytes f(static_cast<std::size_t>(FileLength));
    Fill(f.data(), f.size(), Seed);
    std::memcpy(f.data(), Magic.data(), 3);
    PutLe16(f.data() + 3, static_cast<unsigned>(FileLength));
    SetBit(f[7], 0x01, FlagSet);
    SetCrc16(f.data(), FileLength);
    return f;
}

TBytes MakeControllerDeviceMemory(int MemorySize, int TotalLength, int HeaderLength, int TrailerLength, bool FlagSet)
{
    Require(MemorySize > 0 && MemorySize % 16 == 0 && MemorySize <= 4096, "bad memory size");
    const TBytes img = MakeControllerImage(TotalLength, HeaderLength, TrailerLength, FlagSet);
    Require(img.size() <= static_cast<std::size_t>(MemorySize), "image larger than memory");
    // A trailer length word read from this filling is 0xFFFF, which ControllerConfigEnd takes as
    // no trailer.
    TBytes mem(static_cast<std::size_t>(MemorySize), 0xFF);
    std::copy(img.begin(), img.end(), mem.begin());
    return mem;
}

TBytes MakeSignalDeviceMemory(int MemorySize, int RecordLength, const std::string& Magic, bool FlagSet)
{
    Require(MemorySize > RecordLength && MemorySize % 16 == 0 && MemorySize <= 4096, "bad memory size");
    const TBytes img = MakeSignalImage(RecordLength, Magic, FlagSet);
    TBytes mem(static_cast<std::size_t>(MemorySize), 0xFF);
    // The image has one filler byte behind the record; it is not copied, so everything past the
    // record stays 0xFF.
    std::copy(img.begin(), img.begin() + RecordLength, mem.begin());
    return mem;
}

} // namespace tkv::samples
