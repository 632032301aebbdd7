#include "formats/Checksums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace tkv;

namespace {

const std::uint8_t* Bytes(const char* s)
{
    return reinterpret_cast<const std::uint8_t*>(s);
}

} // namespace

TEST(Checksums, KnownVectors)
{
    EXPECT_EQ(Sum16(Bytes("abc"), 3, 0), 0x0126);
    std::uint8_t abc[4] = {'a', 'b', 'c', 0};
    SetSum8(abc, 4);
    EXPECT_EQ(abc[3], 0x26);
    EXPECT_TRUE(CheckSum8(abc, 4));

    std::uint16_t crc = 0;
    for (const char* p = "123456789"; *p; ++p) crc = Crc16Update(crc, static_cast<std::uint8_t>(*p));
    EXPECT_EQ(crc, 0x2189);

    std::uint8_t buf[11];
    std::memcpy(buf, "123456789", 9);
    SetCrc16(buf, 11);
    EXPECT_EQ(buf[9], 0x89);
    EXPECT_EQ(buf[10], 0x21);
    EXPECT_TRUE(CheckCrc16(buf, 11));
    buf[3] ^= 0x10;
    EXPECT_FALSE(CheckCrc16(buf, 11));
}

TEST(Checksums, Sum16WrapsAndChains)
{
    std::vector<std::uint8_t> ff(300, 0xFF);
    EXPECT_EQ(Sum16(ff.data(), 300, 0), 0x2AD4);
    EXPECT_EQ(Sum16(ff.data(), 0, 0x1234), 0x1234);
    EXPECT_EQ(Sum16(ff.data(), -5, 0x1234), 0x1234);
    EXPECT_EQ(Sum16(ff.data(), 2, 0xFFFF), static_cast<std::uint16_t>(0xFFFF + 0x1FE));

    std::vector<std::uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::uint16_t whole = Sum16(data.data(), 1000, 0);
    for (int split = 0; split <= 1000; ++split)
        ASSERT_EQ(Sum16(data.data() + split, 1000 - split, Sum16(data.data(), split, 0)), whole) << split;
}

TEST(Checksums, CheckSum16ReadsLittleEndianSumBehindTheRange)
{
    std::uint8_t rec[6] = {1, 2, 3, 250, 0, 0};
    const std::uint16_t s = Sum16(rec, 4, 0); // 256
    rec[4] = static_cast<std::uint8_t>(s & 0xFF);
    rec[5] = static_cast<std::uint8_t>(s >> 8);
    EXPECT_TRUE(CheckSum16(rec, 6));
    std::swap(rec[4], rec[5]);
    EXPECT_FALSE(CheckSum16(rec, 6));
}

// Lengths too short for the stored value: exact-size heap buffers let the
// sanitizer catch any access outside them.
TEST(Checksums, TooShortLengthsStayInsideTheBuffer)
{
    for (int len : {0, 1}) {
        auto buf = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(len) + 0);
        EXPECT_FALSE(CheckSum16(buf.get(), len));
        EXPECT_FALSE(CheckCrc16(buf.get(), len));
        SetCrc16(buf.get(), len);
    }
    std::uint8_t* none = nullptr;
    EXPECT_FALSE(CheckSum8(none, 0));
    SetSum8(none, 0);
    EXPECT_FALSE(CheckSum8(none, -3));

    // One byte: the 8-bit sum of nothing is 0.
    auto one = std::make_unique<std::uint8_t[]>(1);
    one[0] = 7;
    SetSum8(one.get(), 1);
    EXPECT_EQ(one[0], 0);
    EXPECT_TRUE(CheckSum8(one.get(), 1));
}
