// Mutated fixtures through the file fix and the device image fix: nothing may
// crash or touch memory outside the buffers (the sanitizer build checks that),
// a refused file stays as it was, and whatever is accepted comes out intact.
// Mutations are often resealed (checksums recomputed) so that they get past the
// sums and reach the layout rules and the fix itself.
#include "formats/Checksums.h"
#include "formats/DeviceImageFix.h"
#include "formats/FileFix.h"
#include "formats/Image.h"
#include "formats/Samples.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace tkv;
using namespace tkv::samples;
using namespace tkv::test;
namespace fs = std::filesystem;

namespace {

// Damages a buffer in ways that follow from the seed, so the seed printed with a failure brings
// back the same input in the same build.
class TMutator {
public:
    explicit TMutator(std::uint32_t seed) : FRng(seed) {}

    // Gives 0 to n - 1. For n <= 0 it gives 0 without drawing, which avoids a division by zero; a
    // caller must still test the size before using the result as an offset.
    int Below(int n) { return n <= 0 ? 0 : static_cast<int>(FRng() % static_cast<std::uint32_t>(n)); }

    // Offsets where the layouts keep their lengths, magics and flags.
    void Mutate(TBytes& b, std::vector<int> hotSpots)
    {
        // The values sit around the edges of the length rules: 7 is the shortest signal record and
        // 38 the shortest controller header.
        static const std::uint8_t kValues[] = {0, 1, 2, 6, 7, 8, 36, 37, 38, 39, 0x7F, 0x80, 0xFE, 0xFF};
        // One to three operations are applied in a row. The list of hot spots must not be empty,
        // since one of its elements is picked by index.
        const int ops = 1 + Below(3);
        for (int k = 0; k < ops; ++k) {
            // Read anew for every operation, because truncation and extension change it.
            const int size = static_cast<int>(b.size());
            switch (Below(5)) {
            case 0:
                // An XOR with 1 to 255 changes the byte for certain, though a later round may hit
                // the same one.
                for (int i = Below(8) + 1; i > 0 && size > 0; --i)
                    b[static_cast<std::size_t>(Below(size))] ^= static_cast<std::uint8_t>(1 + Below(255));
                break;
            case 1:
                // Between 0 and size bytes are kept, so the buffer may become empty or stay whole.
                b.resize(static_cast<std::size_t>(Below(size + 1)));
                break;
            case 2:
                b.resize(b.size() + static_cast<std::size_t>(1 + Below(40)), static_cast<std::uint8_t>(Below(256)));
                break;
            // Taken for 3 and 4, that is in two draws of five.
            default: {
                const int at = hotSpots[static_cast<std::size_t>(Below(static_cast<int>(hotSpots.size())))];
                // An earlier truncation may have cut this offset off.
                if (at < size) b[static_cast<std::size_t>(at)] = kValues[Below(sizeof kValues)];
            }
            }
        }
    }

private:
    std::mt19937 FRng;
};

void PutLe16(std::uint8_t* p, int v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

// Recomputes whatever sums the damaged layout still has room for.
void ResealImage(std::uint8_t* img, int size, bool signal)
{
    // T is read from bytes 5 and 6, so at least 7 bytes are needed.
    if (size < 7) return;
    const int L = img[0];
    if (signal) {
        if (L >= 1 && L <= size) SetSum8(img, L);
        return;
    }
    if (L >= 2 && L <= size) PutLe16(img + L - 2, Sum16(img, L - 2, 0));
    // Read after the header sum is written: with L=7 or 8 that sum overlaps T, and the value now
    // in the image counts.
    const int T = img[5] | (img[6] << 8);
    if (T >= 2 && T <= size) PutLe16(img + T - 2, Sum16(img, T - 2, 0));
}

void ResealFile(TFileKind kind, TBytes& f)
{
    const int size = static_cast<int>(f.size());
    switch (kind) {
    case fkControllerConfig:
        // The image starts behind the 1024-byte lead-in, and at most 1024 bytes of it lie there in
        // one piece. A longer body, such as T=1500 in ring.t0, wraps to the start of the file; for
        // it the header sum alone is renewed.
        if (size > 1024) ResealImage(f.data() + 1024, std::min(size - 1024, 1024), false);
        break;
    case fkSignalConfig:
        ResealImage(f.data(), size, true);
        break;
    default:
        // Project files end with a two-byte CRC over the rest of the file.
        if (size >= 2) SetCrc16(f.data(), size);
    }
}

} // namespace

TEST(Mutation, FileFix)
{
    struct TFixture {
        const char* name;
        TBytes data;
        std::vector<int> hot;
    };
    // These are bytes 0, 5, 6 and 35 of the image behind the lead-in, and 62 and 63, where the
    // header sum lies when L=64.
    const std::vector<int> cfgHot{1024, 1029, 1030, 1024 + 35, 1024 + 62, 1024 + 63};
    const std::vector<TFixture> fixtures = {
        {"ring.t0", MakeControllerConfigFile(MakeControllerImage(1500, 64)), cfgHot},
        {"short.t1", MakeControllerConfigFile(MakeControllerImage(600, 100, 40)), cfgHot},
        {"proj.tkv", MakeControllerProjectFile(150), {0, 1, 2, 3, 4, 98}},
        {"sig.g0", MakeSignalConfigFile(64, "PEDs", false, 80), {0, 1, 4, 5, 63}},
        {"proj.grw", MakeSignalProjectFile("GR2", false, 64), {0, 2, 3, 4, 7}},
    };
    TScratchDir dir;
    int written = 0, refused = 0;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        TMutator m(seed);
        // 300 seeds over five fixtures make 60 runs of each.
        const TFixture& fx = fixtures[seed % fixtures.size()];
        const TFileKind kind = FileKindOf(fx.name);
        TBytes input = fx.data;
        m.Mutate(input, fx.hot);
        // Two inputs in three are resealed; the others keep whatever sums the damage left.
        if (m.Below(3) != 0) ResealFile(kind, input);
        const fs::path p = dir / fx.name;
        WriteBytes(p, input);
        const bool backup = m.Below(2) == 0;

        TRecorder rec;
        const TFixOutcome outcome = FixInPlace(rec, p, backup);
        const TBytes after = ReadBytes(p);
        ASSERT_EQ(after.size(), input.size()) << "seed " << seed;
        if (outcome == TFixOutcome::Written) {
            ++written;
            // The written file is accepted again and found fixed.
            TRecorder again;
            ASSERT_EQ(FixInPlace(again, p), TFixOutcome::NothingToDo) << "seed " << seed;
            if (backup) {
                // The backup must hold the mutated input, not the fixture it was made from.
                ASSERT_EQ(ReadBytes(dir / (std::string(fx.name) + ".backup")), input) << "seed " << seed;
            }
            // The most a fix may change is one flag byte and two sums of two bytes, as in a
            // controller configuration.
            ASSERT_LE(DiffOffsets(input, after).size(), 5u) << "seed " << seed;
        } else {
            ++refused;
            ASSERT_EQ(after, input) << "seed " << seed;
        }
        // The next run with this fixture must not find the backup of this one. Without a backup
        // the call does nothing.
        fs::remove(dir / (std::string(fx.name) + ".backup"));
    }
    // Both ways were taken, or the mutations were too weak or too strong to mean anything.
    EXPECT_GT(written, 30);
    EXPECT_GT(refused, 30);
}

TEST(Mutation, DeviceImageFix)
{
    // 1008 and 1009 are the length of the trailer that follows T=1000, and 1047 is its last byte
    // when it is 40 long.
    const std::vector<int> ctlHot{0, 5, 6, 35, 62, 63, 1008, 1009, 1047};
    const std::vector<int> sigHot{0, 1, 5, 63};
    int fixed = 0;
    for (std::uint32_t seed = 1; seed <= 20000; ++seed) {
        TMutator m(seed);
        const bool signal = seed % 3 == 0;
        TBytes mem =
            signal ? MakeSignalDeviceMemory(256, 64) : MakeControllerDeviceMemory(2048, 1000, 64, seed % 2 ? 40 : 0);
        m.Mutate(mem, signal ? sigHot : ctlHot);
        if (m.Below(3) != 0) ResealImage(mem.data(), static_cast<int>(mem.size()), signal);
        // Sometimes also a trailer block that passes its own sum.
        if (!signal && mem.size() > 1010 && m.Below(4) == 0) {
            // Lengths up to 7 bytes past the end are drawn too: 2048 bytes of memory leave room
            // for 1040, and n goes up to 1047. A sum is written only where the trailer fits.
            const int n = m.Below(static_cast<int>(mem.size()) - 1008 + 8);
            PutLe16(mem.data() + 1008, n);
            if (n >= 1 && 1008 + n <= static_cast<int>(mem.size())) SetSum8(mem.data() + 1008, n);
        }
        // Exact-size copy so that any overrun is caught.
        TBytes image(mem.begin(), mem.end());
        const std::size_t sizeIn = image.size();
        TRecorder rec;
        // A refusal is a proper answer to damaged memory; the checks below are for accepted
        // images.
        if (FixDeviceImage(rec.Ui(), image, false) != TFixOutcome::Written) continue;
        ++fixed;
        const int size = static_cast<int>(image.size());
        const TImageKind kind = DetectImageKind(image.data(), size);
        ASSERT_NE(kind, ikUnknown) << "seed " << seed;
        ASSERT_TRUE(kind == ikController ? IsControllerImageValid(image.data(), size)
                                         : IsSignalImageValid(image.data(), size))
            << "seed " << seed;
        ASSERT_TRUE(IsFlagSet(image.data(), kind)) << "seed " << seed;
        // Memory that came in whole blocks of 16 must stay so, and may shrink but not grow.
        if (sizeIn % 16 == 0) {
            ASSERT_EQ(image.size() % 16, 0u) << "seed " << seed;
            ASSERT_LE(image.size(), sizeIn) << "seed " << seed;
        }
    }
    EXPECT_GT(fixed, 1000);
}

// The image tests and the end rule on every prefix of damaged images.
TEST(Mutation, ImageTestsOnAnyLength)
{
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        TMutator m(seed);
        // The header length runs from 38 to 137. The trailer ends at 1008 + 40 = 1048, which
        // leaves 40 more bytes before the end at 1088.
        TBytes mem = MakeControllerDeviceMemory(1088, 1000, 38 + static_cast<int>(seed % 100), 40);
        m.Mutate(mem, {0, 5, 6, 1008, 1009});
        ResealImage(mem.data(), static_cast<int>(mem.size()), false);
        const int cut = m.Below(static_cast<int>(mem.size()) + 1);
        TBytes prefix(mem.begin(), mem.begin() + cut);
        const bool valid = IsControllerImageValid(prefix.data(), cut);
        const int end = ControllerConfigEnd(prefix.data(), cut);
        // The end may not point past the buffer, even for an image that fails its checks.
        ASSERT_LE(end, cut) << "seed " << seed;
        if (valid) {
            // In a valid image T lies inside the prefix, so the end is T or, with a trailer, more.
            // Validity also means that bytes 5 and 6 exist.
            ASSERT_GE(end, prefix[5] | (prefix[6] << 8)) << "seed " << seed;
        }
        (void)DetectImageKind(prefix.data(), cut);
        (void)IsSignalImageValid(prefix.data(), cut);
    }
}
