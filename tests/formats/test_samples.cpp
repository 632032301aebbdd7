// The sample builders are used by other modules' tests: their output must pass
// this library's own tests, or those tests would test nothing.
#include "formats/Checksums.h"
#include "formats/Image.h"
#include "formats/Samples.h"

#include <gtest/gtest.h>

using namespace tkv;
using namespace tkv::samples;

// The trailer begins at T rounded up to 16, so T=1000 with 40 bytes gives 1008 + 40 = 1048, and
// T=1008 with 9 gives 1017. Without a trailer the image stops at T and isn't padded.
TEST(Samples, ControllerImagesAreValidWithTheRequestedLayout)
{
    struct Case {
        int T, L, n;
        bool flag;
        int expectedSize, expectedEnd;
    };
    const Case cases[] = {
        {1000, 64, 0, false, 1000, 1000},
        {1000, 64, 40, true, 1048, 1048},
        {1008, 38, 9, false, 1017, 1017},
        {40, 38, 0, false, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.T);
        const TBytes img = MakeControllerImage(c.T, c.L, c.n, c.flag);
        const int size = static_cast<int>(img.size());
        ASSERT_EQ(size, c.expectedSize);
        EXPECT_EQ(DetectImageKind(img.data(), size), ikController);
        EXPECT_TRUE(IsControllerImageValid(img.data(), size));
        EXPECT_EQ(IsFlagSet(img.data(), ikController), c.flag);
        EXPECT_EQ(ControllerConfigEnd(img.data(), size), c.expectedEnd);
    }
}

TEST(Samples, SignalImagesAndDeviceMemories)
{
    // The record takes 64 bytes of a buffer of 100, and the flag is set from the start.
    for (const char* magic : {"GRWs", "PEDs"}) {
        const TBytes img = MakeSignalImage(64, magic, true, 100);
        EXPECT_EQ(DetectImageKind(img.data(), 100), ikSignalDevice);
        EXPECT_TRUE(IsSignalImageValid(img.data(), 100));
        EXPECT_TRUE(IsFlagSet(img.data(), ikSignalDevice));
    }
    const TBytes mem = MakeControllerDeviceMemory(2048, 1000);
    ASSERT_EQ(mem.size(), 2048u);
    EXPECT_TRUE(IsControllerImageValid(mem.data(), 2048));
    // The memory behind the configuration is like erased memory, so the length read at 1008 is
    // 0xFFFF and the end falls back to T.
    EXPECT_EQ(mem[1000], 0xFF);
    EXPECT_EQ(ControllerConfigEnd(mem.data(), 2048), 1000);

    const TBytes sig = MakeSignalDeviceMemory(256, 64, "PEDs");
    ASSERT_EQ(sig.size(), 256u);
    EXPECT_TRUE(IsSignalImageValid(sig.data(), 256));
    // Byte 64 is the first one behind the record.
    EXPECT_EQ(sig[64], 0xFF);
}

TEST(Samples, ProjectFilesCarryRightCrc)
{
    const TBytes tkv = MakeControllerProjectFile(200);
    EXPECT_TRUE(CheckCrc16(tkv.data(), static_cast<int>(tkv.size())));
    // The 200 bytes asked for plus two of CRC. The signal project below has its CRC within the 40
    // bytes instead.
    EXPECT_EQ(tkv.size(), 202u);
    const TBytes grw = MakeSignalProjectFile("GR2", true, 40);
    EXPECT_TRUE(CheckCrc16(grw.data(), 40));
    // In this project kind the flag is the lowest bit of byte 7.
    EXPECT_EQ(grw[7] & 1, 1);
}
