/*
 * Tests the fix of an image held in memory as read from a device, and the layout of the controller
 * file such an image is saved to. The sample builders make the memory, FixDeviceImage changes it
 * in place, and the tests compare the result byte by byte with the memory as read. TRecorder
 * stands in for the user interface: its Ui() goes into the call, its answer is the path chosen for
 * saving, and its status lines and dialog count are read afterwards.
 */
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

// Memory as read from a device, with recognisable bytes behind the configuration
// so that re-extension can be told from filling.
TBytes Marked(TBytes mem, std::size_t from)
{
    // The values run from 0x30 to 0x6F, so a marked byte can't be mistaken for the 0xFF of the end
    // marker. The vector came in by value, and the caller's memory stays as it was.
    for (std::size_t i = from; i < mem.size(); ++i) mem[i] = static_cast<std::uint8_t>(0x30 + i % 64);
    return mem;
}

} // namespace

// The result is cut at the configuration's end and rounded up to blocks of 16. With T=1000 the
// marker belongs at 1008, so 1000 to 1023 become 0xFF and the size is 1024. With T=2040 the next
// block would start at 2048, the end of the memory, so no marker fits and the last 8 bytes stay as
// read.
TEST(FixDeviceImage, ControllerEndIsPreparedThenPaddedToBlocks)
{
    struct Case {
        const char* what;
        int T, trailer;
        // cutAt is compared only in the case with a trailer, 1008 + 40 = 1048; without one, T is
        // the expected end.
        std::size_t cutAt, finalSize;
        std::size_t ffFrom, ffTo; // end marker written
        std::size_t keptFrom;     // from here the bytes are as read
    };
    // A marker range of 0 to 0 means that none is expected, and keptFrom equal to finalSize that
    // no byte is compared with the memory as read.
    const Case cases[] = {
        {"T=1000, no trailer", 1000, 0, 1024, 1024, 1000, 1024, 1024},
        {"trailer of 40 at 1008", 1000, 40, 1048, 1056, 0, 0, 1048},
        {"T=2040, no room for the marker", 2040, 0, 2040, 2048, 0, 0, 2040},
        {"T=1008, marker fills a block", 1008, 0, 1024, 1024, 1008, 1024, 1024},
        {"T=2032, marker in the last block", 2032, 0, 2048, 2048, 2032, 2048, 2048},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TBytes image = MakeControllerImage(c.T, 64, c.trailer);
        // Marking starts behind the bare image, trailer included, so bytes 1048 to 1055 of the
        // second case can be recognised as taken over from the device.
        const TBytes asRead = Marked(MakeControllerDeviceMemory(2048, c.T, 64, c.trailer), image.size());
        TBytes mem = asRead;
        TRecorder rec;
        ASSERT_EQ(FixDeviceImage(rec.Ui(), mem, false), TFixOutcome::Written);
        EXPECT_TRUE(rec.lines.empty());
        ASSERT_EQ(mem.size(), c.finalSize);
        EXPECT_TRUE(IsControllerImageValid(mem.data(), static_cast<int>(mem.size())));
        EXPECT_TRUE(IsFlagSet(mem.data(), ikController));
        for (std::size_t i = c.ffFrom; i < c.ffTo; ++i) ASSERT_EQ(mem[i], 0xFF) << i;
        for (std::size_t i = c.keptFrom; i < c.finalSize; ++i) ASSERT_EQ(mem[i], asRead[i]) << i;
        // Only the flag and the two sums differ from the image as read.
        TBytes expected = image;
        FixImage(expected.data(), ikController);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mem.begin()));
        // The next reader finds the same end: the trailer's, or T through the 0xFFFF marker.
        EXPECT_EQ(ControllerConfigEnd(mem.data(), static_cast<int>(mem.size())),
                  c.trailer ? static_cast<int>(c.cutAt) : c.T);
    }
}

// A signal image is neither cut nor padded: 256 bytes go in and come out. With L=64, the flag byte
// 5 and the record sum in byte 63 are the two that differ.
TEST(FixDeviceImage, SignalKeepsTheWholeBuffer)
{
    const TBytes before = MakeSignalDeviceMemory(256, 64, "PEDs");
    TBytes mem = before;
    TRecorder rec;
    ASSERT_EQ(FixDeviceImage(rec.Ui(), mem, false), TFixOutcome::Written);
    ASSERT_EQ(mem.size(), 256u);
    EXPECT_EQ(DiffOffsets(before, mem), (std::vector<int>{5, 63}));
    EXPECT_TRUE(IsSignalImageValid(mem.data(), 256));
}

// The kind is determined before the sums are checked, hence the two texts: without a recognised
// magic the format is unknown, with one the configuration is damaged. Saving the previous image is
// requested here, and still no dialog may open, so a refusal has to come before the question.
TEST(FixDeviceImage, RefusalsLeaveNothingToWrite)
{
    TBytes damaged = MakeControllerDeviceMemory();
    // Byte 100 lies behind the magic and the lengths, so the kind is still recognised and the
    // damage shows up in a sum.
    damaged[100] ^= 1;
    TBytes shortHeader = MakeSignalDeviceMemory();
    // 6 is one below the shortest valid signal record, whose sum must lie behind the flag byte 5.
    shortHeader[0] = 6;
    struct Case {
        const char* what;
        TBytes mem;
        const char* line;
    };
    const Case cases[] = {
        {"erased memory", TBytes(2048, 0xFF), "Конфигурация испорчена или имеет неизвестный формат."},
        {"six bytes", TBytes{64, 'T', 'K', 'V', 0, 0}, "Конфигурация испорчена или имеет неизвестный формат."},
        {"empty", TBytes(), "Конфигурация испорчена или имеет неизвестный формат."},
        {"body sum wrong", damaged, "Конфигурация испорчена, требуется замена."},
        {"record too short", shortHeader, "Конфигурация испорчена, требуется замена."},
        {"controller flag set", MakeControllerDeviceMemory(2048, 1000, 64, 0, true),
         "Правка не требуется: флаг уже установлен."},
        {"signal flag set", MakeSignalDeviceMemory(256, 64, "GRWs", true), "Правка не требуется: флаг уже установлен."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TBytes mem = c.mem;
        TRecorder rec;
        EXPECT_NE(FixDeviceImage(rec.Ui(), mem, true), TFixOutcome::Written);
        EXPECT_EQ(rec.Status(), std::vector<std::string>{c.line});
        EXPECT_EQ(rec.dialogCalls, 0);
    }
}

TEST(FixDeviceImage, SavePrevious)
{
    TScratchDir dir;
    {
        // Controller: the saved file holds the image as cut, with its end marker and without the flag.
        const TBytes asRead = MakeControllerDeviceMemory(2048, 1000, 64);
        TBytes mem = asRead;
        TRecorder rec;
        rec.answer = PathToUtf8(dir / "прежняя.t0");
        ASSERT_EQ(FixDeviceImage(rec.Ui(), mem, true), TFixOutcome::Written);
        EXPECT_EQ(rec.lastFilter, "Конфигурация ТКВ-3 (*.t0;*.t1;*.t2)|*.t0;*.t1;*.t2");
        EXPECT_EQ(rec.lastExt, ".t0");
        const TBytes saved = ReadBytes(dir / "прежняя.t0");
        // 1024 bytes of lead-in and 1024 of image: the 1000 bytes of configuration were extended
        // to whole blocks with the marker.
        ASSERT_EQ(saved.size(), 1024u + 1024u);
        // Equal although a marker was written, because the sample memory is already 0xFF behind T.
        EXPECT_TRUE(std::equal(asRead.begin(), asRead.begin() + 1024, saved.begin() + 1024));
        EXPECT_FALSE(IsFlagSet(saved.data() + 1024, ikController));

        // The saved file is one the file fix accepts and fixes to the same image.
        TRecorder fileRec;
        EXPECT_EQ(FixInPlace(fileRec, dir / "прежняя.t0"), TFixOutcome::Written);
        const TBytes refixed = ReadBytes(dir / "прежняя.t0");
        // The image is exactly 1024 bytes long, so it doesn't wrap to the start of the file and
        // can be compared in one piece.
        EXPECT_TRUE(std::equal(mem.begin(), mem.end(), refixed.begin() + 1024));
    }
    {
        const TBytes asRead = MakeSignalDeviceMemory(256, 64, "GRWs");
        TBytes mem = asRead;
        TRecorder rec;
        rec.answer = PathToUtf8(dir / "прежняя.g0");
        ASSERT_EQ(FixDeviceImage(rec.Ui(), mem, true), TFixOutcome::Written);
        EXPECT_EQ(rec.lastFilter, "Конфигурация ГРВ, ДЛНМ и ФЯ-2 (*.g0)|*.g0");
        EXPECT_EQ(rec.lastExt, ".g0");
        // A signal file has no lead-in, so it equals the memory as read byte for byte.
        EXPECT_EQ(ReadBytes(dir / "прежняя.g0"), asRead);
    }
}

// Saving comes before setting the flag, so neither a cancelled dialog nor a failed write leaves a
// flagged image in memory.
TEST(FixDeviceImage, CancelledOrFailedSaveKeepsTheFlagClear)
{
    TScratchDir dir;
    const TBytes asRead = MakeControllerDeviceMemory(2048, 1500, 64);
    TBytes mem = asRead;
    TRecorder rec; // no answer: cancelled
    EXPECT_NE(FixDeviceImage(rec.Ui(), mem, true), TFixOutcome::Written);
    EXPECT_EQ(rec.Status(), std::vector<std::string>{"Операция отменена"});
    EXPECT_FALSE(IsFlagSet(mem.data(), ikController));
    EXPECT_TRUE(dir.Entries().empty());

    // Start again from the memory as read, since the cancelled call may already have cut the
    // image.
    mem = asRead;
    // The folder in this path was not created, so the write fails and the error reaches the caller
    // as an exception.
    rec.answer = PathToUtf8(dir / "нет" / "x.t0");
    EXPECT_THROW(FixDeviceImage(rec.Ui(), mem, true), EFileWriteError);
    EXPECT_FALSE(IsFlagSet(mem.data(), ikController));
    EXPECT_TRUE(dir.Entries().empty());
}

// The image starts at 1024, and what doesn't fit below the capacity of 2048 goes on at offset 0.
// Of 1500 bytes, 1024 lie at 1024 to 2047 and the other 476 at 0 to 475. With 600 nothing wraps
// and the file ends with the image, at 1624.
TEST(ControllerConfigFile, RingLayout)
{
    struct Case {
        int length;
        std::size_t fileSize;
    };
    for (const Case& c : {Case{600, 1624}, Case{1024, 2048}, Case{1500, 2048}, Case{2048, 2048}, Case{1, 1025}}) {
        SCOPED_TRACE(c.length);
        TBytes image(static_cast<std::size_t>(c.length));
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
        const TBytes file = BuildControllerConfigFile(image, 2048);
        ASSERT_EQ(file.size(), c.fileSize);
        const std::size_t first = std::min<std::size_t>(image.size(), 1024);
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + first, file.begin() + 1024));
        EXPECT_TRUE(std::equal(image.begin() + first, image.end(), file.begin()));
    }
}

// Longer than the ring: the whole image lies behind the lead-in, and the file
// fix, which keeps any length, still finds it intact.
TEST(ControllerConfigFile, ImagesLongerThanCapacityStayWhole)
{
    TScratchDir dir;
    // T=3000 puts the trailer at 3008, so the image has 3048 bytes and the file 4072, well beyond
    // the capacity of 2048.
    const TBytes image = MakeControllerImage(3000, 64, 40);
    const fs::path p = dir / "big.t0";
    WriteControllerConfigFile(p, image, 2048);
    const TBytes file = ReadBytes(p);
    ASSERT_EQ(file.size(), image.size() + 1024);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin() + 1024));
    TRecorder rec;
    EXPECT_EQ(FixInPlace(rec, p), TFixOutcome::Written);
    EXPECT_TRUE(IsControllerImageValid(ReadBytes(p).data() + 1024, static_cast<int>(image.size())));
}

// The lead-in walk must stay inside images of any length (checked by the sanitizer build).
TEST(ControllerConfigFile, LeadInOfAnyImageLength)
{
    // Length 0 is included: the file is then the 1024 bytes of lead-in alone.
    for (std::size_t len = 0; len <= 64; ++len) {
        TBytes image(len, 0xFF);
        for (std::size_t i = 0; i < len; ++i) image[i] = static_cast<std::uint8_t>(i * 151);
        const TBytes file = BuildControllerConfigFile(image, 2048);
        ASSERT_EQ(file.size(), len + 1024);
        // A second build must give the same bytes, so nothing but the image and the capacity may
        // decide the lead-in.
        EXPECT_EQ(file, BuildControllerConfigFile(image, 2048));
    }
}
