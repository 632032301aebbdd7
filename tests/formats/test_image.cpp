/*
 * Tests the recognition, the checks, the end rule and the fix of images held in memory. The
 * samples supply a valid image, a test damages one property of it, and where a wrong sum would
 * hide the rule under test the sums are recomputed first. One layout runs through the tests: byte
 * 0 is the length L of the header or record, bytes 5 and 6 hold T of a controller image, low byte
 * first, and a sum stands at the end of the range it protects.
 */
#include "formats/Checksums.h"
#include "formats/Image.h"
#include "formats/Samples.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tkv;
using namespace tkv::samples;
using tkv::test::DiffOffsets;

namespace {

void PutLe16(TBytes& b, int at, int v)
{
    b[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v & 0xFF);
    b[static_cast<std::size_t>(at) + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Recomputes both sums of a controller image after its fields were changed,
// so only the layout rules can reject it.
void Reseal(TBytes& img)
{
    // Both lengths are read before a sum is written, since a small L puts the header sum over
    // them: with L=2 it lands on bytes 0 and 1.
    const int L = img[0];
    const int T = img[5] | (img[6] << 8);
    // The header sum goes first because its two bytes lie in the range of the body sum. A length
    // below 2 or beyond the buffer has no place for a sum and is skipped.
    if (L >= 2 && L <= static_cast<int>(img.size())) PutLe16(img, L - 2, Sum16(img.data(), L - 2, 0));
    if (T >= 2 && T <= static_cast<int>(img.size())) PutLe16(img, T - 2, Sum16(img.data(), T - 2, 0));
}

int Size(const TBytes& b)
{
    return static_cast<int>(b.size());
}

} // namespace

// The first byte is a length and the magic starts at byte 1. The size is given apart because the
// strings contain zero bytes.
TEST(ImageKind, Recognition)
{
    struct Case {
        const char* bytes;
        int size;
        TImageKind kind;
    };
    const Case cases[] = {
        {"\x40PEDs\0\0", 7, ikSignalDevice}, {"\x40GRWs\0\0", 7, ikSignalDevice},
        {"\x40grws\0\0", 7, ikUnknown},                                          // signal magic is exact
        {"\x40GRWS\0\0", 7, ikUnknown},      {"\x40tkv\0\0\0", 7, ikController}, // controller magic ignores case
        {"\x40Tkv\0\0\0", 7, ikController},  {"\x40TKV\0\0\0", 7, ikController},
        {"\x40TKV\0\0", 6, ikUnknown}, // 6 bytes are never enough
        {"\x40PEDs\0", 6, ikUnknown},        {"\x40TKX\0\0\0", 7, ikUnknown},
    };
    for (const Case& c : cases) {
        TBytes b(c.bytes, c.bytes + c.size);
        EXPECT_EQ(DetectImageKind(b.data(), c.size), c.kind) << c.bytes + 1 << " size " << c.size;
    }
    // A null pointer is accepted together with size 0.
    EXPECT_EQ(DetectImageKind(nullptr, 0), ikUnknown);
}

TEST(ControllerImage, IntegrityTests)
{
    const TBytes good = MakeControllerImage(1000, 64, 0, true);
    ASSERT_TRUE(IsControllerImageValid(good.data(), Size(good)));

    TBytes badHeader = good; // flag set but header sum wrong: rejected before the flag counts
    badHeader[20] ^= 1;
    // The body sum at 998 is made right again, so the header sum is the one thing wrong.
    PutLe16(badHeader, 998, Sum16(badHeader.data(), 998, 0));
    EXPECT_FALSE(IsControllerImageValid(badHeader.data(), Size(badHeader)));

    TBytes badBody = good;
    // Byte 500 lies behind the 64-byte header, so the header sum still holds and the body sum
    // fails.
    badBody[500] ^= 1;
    EXPECT_FALSE(IsControllerImageValid(badBody.data(), Size(badBody)));

    // T beyond the buffer, L not inside it.
    EXPECT_FALSE(IsControllerImageValid(good.data(), 999));
    // The shortest body for this header: T = L + 2 = 66 has room for its own sum and nothing else.
    TBytes shortOne = MakeControllerImage(64 + 2, 64);
    EXPECT_TRUE(IsControllerImageValid(shortOne.data(), 66));
    EXPECT_FALSE(IsControllerImageValid(shortOne.data(), 64));
}

// Records whose sums hold but whose lengths break their own layout: fixing them
// would set a bit outside the checked record or write a sum over it.
TEST(ControllerImage, LayoutBreakingLengthsAreDamaged)
{
    struct Case {
        int L, T;
        bool valid;
    };
    // The flag is in byte 35 and the header sum in the last two bytes of L, so 38 is the least L
    // that keeps them apart: with 37 the sum would start at 35. T must reach L + 2: with L=64 and
    // T=65 the body sum would start at 63, on the last byte of the header sum.
    const Case cases[] = {
        {38, 40, true}, {37, 200, false}, {2, 200, false}, {0, 200, false},
        {64, 66, true}, {64, 65, false},  {64, 10, false}, {64, 0, false},
    };
    for (const Case& c : cases) {
        TBytes img = MakeControllerImage(200, 64);
        img[0] = static_cast<std::uint8_t>(c.L);
        PutLe16(img, 5, c.T);
        Reseal(img);
        EXPECT_EQ(IsControllerImageValid(img.data(), Size(img)), c.valid) << "L=" << c.L << " T=" << c.T;
    }
}

TEST(SignalImage, IntegrityTests)
{
    const TBytes img = MakeSignalImage(64, "PEDs", false, 65);
    EXPECT_TRUE(IsSignalImageValid(img.data(), 65));
    EXPECT_FALSE(IsSignalImageValid(img.data(), 64)); // exactly L bytes
    TBytes bad = img;
    bad[10] ^= 4;
    EXPECT_FALSE(IsSignalImageValid(bad.data(), 65));

    // With L=6 the sum would fall on byte 5, the flag byte. L=7, tried below, is the least that
    // works, and its buffer has one byte more than the record.
    for (int L : {0, 1, 5, 6}) {
        TBytes tiny(20, 0);
        tiny[0] = static_cast<std::uint8_t>(L);
        std::memcpy(tiny.data() + 1, "GRWs", 4);
        SetSum8(tiny.data(), L);
        EXPECT_FALSE(IsSignalImageValid(tiny.data(), 20)) << L;
    }
    TBytes seven(8, 0);
    seven[0] = 7;
    std::memcpy(seven.data() + 1, "GRWs", 4);
    SetSum8(seven.data(), 7);
    EXPECT_TRUE(IsSignalImageValid(seven.data(), 8));
}

// The trailer starts at T rounded up to a multiple of 16; a T already on such a boundary stays
// there. The end is the trailer's start plus its length, 1008 + 40 = 1048, or T when no valid
// trailer is found.
TEST(ControllerImage, TrailerOffsetAndEndRule)
{
    EXPECT_EQ(ControllerTrailerOffset(1000), 1008);
    EXPECT_EQ(ControllerTrailerOffset(1008), 1008);
    EXPECT_EQ(ControllerTrailerOffset(1009), 1024);

    const TBytes withTrailer = MakeControllerDeviceMemory(2048, 1000, 64, 40);
    EXPECT_EQ(ControllerConfigEnd(withTrailer.data(), 2048), 1048);

    struct Case {
        const char* what;
        int n;
        bool breakSum;
        int size;
        int end;
    };
    const Case cases[] = {
        {"erased length", 0xFFFF, false, 2048, 1000},
        {"runs past Size", 40, false, 1047, 1000},
        {"exactly to Size", 40, false, 1048, 1048},
        {"wrong sum", 40, true, 2048, 1000},
        {"A + 8 reaches Size", 40, false, 1016, 1000},
        {"length 0", 0, false, 2048, 1000},
        {"length 1", 1, false, 2048, 1000},
    };
    for (const Case& c : cases) {
        TBytes mem = withTrailer;
        PutLe16(mem, 1008, c.n);
        // The length is itself covered by the trailer's sum, so the sum is renewed and the named
        // condition decides. Lengths 0 and 1 don't even cover the two length bytes, and get no
        // sum.
        if (c.n >= 2 && c.n != 0xFFFF) SetSum8(mem.data() + 1008, c.n);
        if (c.breakSum) mem[1008 + 5] ^= 1;
        // Exact-size copy: reads past Size show up under the sanitizer.
        TBytes cut(mem.begin(), mem.begin() + c.size);
        EXPECT_EQ(ControllerConfigEnd(cut.data(), c.size), c.end) << c.what;
    }
    // Length 1 with a zero byte at A would "sum" correctly over an empty range.
    TBytes zero = withTrailer;
    PutLe16(zero, 1008, 1);
    zero[1008] = 0x01;
    EXPECT_EQ(ControllerConfigEnd(zero.data(), 2048), 1000);
}

// The flag byte 35 is covered by both sums, so five bytes at most may differ: the flag and two
// sums of two bytes.
TEST(FixImage, ControllerChangesOnlyFlagAndSums)
{
    struct Case {
        int T, L, n;
    };
    // The cases take the shortest layout (T=40, L=38), the largest L a byte can hold, a trailer
    // directly at T=1008, and a T whose trailer offset, 2048, lies behind the image.
    for (const Case& c : {Case{40, 38, 0}, Case{1000, 64, 0}, Case{1008, 255, 40}, Case{2040, 100, 0}}) {
        const int T = c.T;
        const TBytes before = MakeControllerImage(T, c.L, c.n, false, static_cast<std::uint32_t>(T));
        TBytes img = before;
        FixImage(img.data(), ikController);
        const int L = img[0];
        EXPECT_TRUE(IsControllerImageValid(img.data(), Size(img)));
        EXPECT_TRUE(IsFlagSet(img.data(), ikController));
        EXPECT_EQ(img[35] ^ before[35], 0x08);
        for (int off : DiffOffsets(before, img))
            EXPECT_TRUE(off == 35 || off == L - 2 || off == L - 1 || off == T - 2 || off == T - 1) << T << ":" << off;
        EXPECT_EQ(ControllerConfigEnd(img.data(), Size(img)), ControllerConfigEnd(before.data(), Size(before)));

        // A second fix must have no effect, so the flag has to be set and not toggled.
        TBytes twice = img;
        FixImage(twice.data(), ikController);
        EXPECT_EQ(twice, img);
    }
}

TEST(FixImage, SignalChangesOnlyFlagAndRecordSum)
{
    // The buffer is longer than the record: the 36 bytes behind L=64 must stay as they are.
    const TBytes before = MakeSignalImage(64, "GRWs", false, 100);
    TBytes img = before;
    FixImage(img.data(), ikSignalDevice);
    EXPECT_TRUE(IsSignalImageValid(img.data(), 100));
    EXPECT_TRUE(IsFlagSet(img.data(), ikSignalDevice));
    for (int off : DiffOffsets(before, img)) EXPECT_TRUE(off == 5 || off == 63) << off;
    TBytes twice = img;
    FixImage(twice.data(), ikSignalDevice);
    EXPECT_EQ(twice, img);
}
