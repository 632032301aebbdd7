/*
 * Checks the 8-bit and 16-bit sums and the CRC against values worked out by hand and against a
 * slow CRC written here. The Set functions store the result in the last bytes of a record and the
 * Check functions compare it, so the length passed includes those bytes. Lengths too short to hold
 * a result must be refused without touching memory. Several buffers are exactly as long as needed,
 * which lets a sanitizer report an access past them.
 */
#include "formats/Checksums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace tkv;

namespace {

const std::uint8_t* Bytes(const char* s)
{
    return reinterpret_cast<const std::uint8_t*>(s);
}

// Bit at a time, so it shares nothing with the tables under test.
std::uint16_t ReferenceCrc16(const std::uint8_t* Data, int Count)
{
    // The register starts at 0 and takes each byte lowest bit first; 0x8408 is the polynomial
    // 0x1021 with its bits reversed.
    std::uint16_t crc = 0;
    for (int i = 0; i < Count; ++i) {
        crc ^= Data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
    }
    return crc;
}

} // namespace

TEST(Checksums, KnownVectors)
{
    // 97 + 98 + 99 = 294 = 0x0126; the 8-bit sum below keeps just 0x26.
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
    // The CRC 0x2189 is stored low byte first.
    EXPECT_EQ(buf[9], 0x89);
    EXPECT_EQ(buf[10], 0x21);
    EXPECT_TRUE(CheckCrc16(buf, 11));
    buf[3] ^= 0x10;
    EXPECT_FALSE(CheckCrc16(buf, 11));
}

TEST(Checksums, Sum16WrapsAndChains)
{
    std::vector<std::uint8_t> ff(300, 0xFF);
    // 300 * 255 = 76500, and less 65536 that leaves 10964 = 0x2AD4.
    EXPECT_EQ(Sum16(ff.data(), 300, 0), 0x2AD4);
    EXPECT_EQ(Sum16(ff.data(), 0, 0x1234), 0x1234);
    // A negative count is treated like zero: the start value comes back unchanged.
    EXPECT_EQ(Sum16(ff.data(), -5, 0x1234), 0x1234);
    EXPECT_EQ(Sum16(ff.data(), 2, 0xFFFF), static_cast<std::uint16_t>(0xFFFF + 0x1FE));

    std::vector<std::uint8_t> data(1000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::uint16_t whole = Sum16(data.data(), 1000, 0);
    // Summing in two parts, the first result being the start value of the second, must equal one
    // pass, also when either part is empty.
    for (int split = 0; split <= 1000; ++split)
        ASSERT_EQ(Sum16(data.data() + split, 1000 - split, Sum16(data.data(), split, 0)), whole) << split;
}

TEST(Checksums, CheckSum16ReadsLittleEndianSumBehindTheRange)
{
    std::uint8_t rec[6] = {1, 2, 3, 250, 0, 0};
    // The sum 0x0100 has two different bytes, so swapping them below must break the check.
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
        // Nothing to compare here: the call just must not write.
        SetCrc16(buf.get(), len);
    }
    std::uint8_t* none = nullptr;
    EXPECT_FALSE(CheckSum8(none, 0));
    SetSum8(none, 0);
    EXPECT_FALSE(CheckSum8(none, -3));

    // One byte: the 8-bit sum of nothing is 0.
    auto one = std::make_unique<std::uint8_t[]>(1);
    // A value other than 0, so that the store is visible.
    one[0] = 7;
    SetSum8(one.get(), 1);
    EXPECT_EQ(one[0], 0);
    EXPECT_TRUE(CheckSum8(one.get(), 1));
}

// Every split between 8-byte blocks and the byte tail, at every start alignment; the record
// ends where its buffer does, so the sanitizer sees any read past it.
TEST(Checksums, Crc16MatchesBitwiseReferenceAtAnyLengthAndAlignment)
{
    std::vector<int> lengths;
    for (int n = 0; n <= 40; ++n) lengths.push_back(n);
    for (int n : {257, 1021, 4095, 65537, 1048575}) lengths.push_back(n);

    // The fixed seed makes a failure repeatable.
    std::mt19937 rng(20261215);
    for (int n : lengths)
        for (int offset = 0; offset < 8; ++offset) {
            SCOPED_TRACE("length " + std::to_string(n) + ", offset " + std::to_string(offset));
            std::vector<std::uint8_t> store(static_cast<std::size_t>(offset + n + 2));
            for (auto& b : store) b = static_cast<std::uint8_t>(rng());
            std::uint8_t* rec = store.data() + offset;
            // Taken before the CRC is stored, over the n data bytes alone.
            const std::uint16_t want = ReferenceCrc16(rec, n);

            SetCrc16(rec, n + 2);
            ASSERT_EQ(rec[n], want & 0xFF);
            ASSERT_EQ(rec[n + 1], want >> 8);
            ASSERT_TRUE(CheckCrc16(rec, n + 2));
            // With no data there is no byte to flip. Otherwise one flipped bit always changes a
            // CRC, so the failure expected here is certain at every length.
            if (n > 0) {
                rec[rng() % static_cast<unsigned>(n)] ^= 0x01;
                ASSERT_FALSE(CheckCrc16(rec, n + 2));
            }
        }
}
