#include "formats/Checksums.h"

#include "formats/Bytes.h"

#include <array>
#include <cstddef>

namespace tkv {

namespace {

// Table for the reflected polynomial 0x8408, built at compile time.
constexpr std::array<std::uint16_t, 256> MakeCrcTable()
{
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408) : static_cast<std::uint16_t>(crc >> 1);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

// Slicing tables: row k maps a byte to its effect on the CRC after k further zero bytes,
// so eight bytes fold in with eight independent lookups instead of a chain of eight.
constexpr std::array<std::array<std::uint16_t, 256>, 8> MakeSliceTables()
{
    std::array<std::array<std::uint16_t, 256>, 8> tables{};
    tables[0] = kCrcTable;
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint16_t prev = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ kCrcTable[prev & 0xFF]);
        }
    return tables;
}

constexpr auto kCrcSlices = MakeSliceTables();

std::uint16_t Crc16(const std::uint8_t* Data, int Count)
{
    std::uint16_t crc = 0;
    int i = 0;
    // The 16-bit register only reaches into the first two bytes of each block.
    for (; Count - i >= 8; i += 8) {
        const std::uint8_t* p = Data + i;
        crc = static_cast<std::uint16_t>(kCrcSlices[7][p[0] ^ (crc & 0xFF)] ^ kCrcSlices[6][p[1] ^ (crc >> 8)] ^
                                         kCrcSlices[5][p[2]] ^ kCrcSlices[4][p[3]] ^ kCrcSlices[3][p[4]] ^
                                         kCrcSlices[2][p[5]] ^ kCrcSlices[1][p[6]] ^ kCrcSlices[0][p[7]]);
    }
    for (; i < Count; ++i) crc = Crc16Update(crc, Data[i]);
    return crc;
}

std::uint8_t Sum8(const std::uint8_t* Data, int Count)
{
    std::uint8_t sum = 0;
    for (int i = 0; i < Count; ++i) sum = static_cast<std::uint8_t>(sum + Data[i]);
    return sum;
}

} // namespace

std::uint16_t Sum16(const std::uint8_t* Data, int Count, std::uint16_t Start)
{
    // Wide accumulator, folded once: the loop vectorises and the result is the same modulo 65536.
    std::uint32_t sum = Start;
    for (int i = 0; i < Count; ++i) sum += Data[i];
    return static_cast<std::uint16_t>(sum);
}

// Lengths too short to hold the stored value fail the check and write nothing.
bool CheckSum16(const std::uint8_t* Data, int Len)
{
    if (Len < 2) return false;
    return Sum16(Data, Len - 2, 0) == ReadLe16(Data + Len - 2);
}

bool CheckSum8(const std::uint8_t* Data, int Len)
{
    if (Len < 1) return false;
    return Sum8(Data, Len - 1) == Data[Len - 1];
}

void SetSum8(std::uint8_t* Data, int Len)
{
    if (Len < 1) return;
    Data[Len - 1] = Sum8(Data, Len - 1);
}

std::uint16_t Crc16Update(std::uint16_t Crc, std::uint8_t Value)
{
    return static_cast<std::uint16_t>((Crc >> 8) ^ kCrcTable[(Crc ^ Value) & 0xFF]);
}

bool CheckCrc16(const std::uint8_t* Data, int Len)
{
    if (Len < 2) return false;
    return Crc16(Data, Len - 2) == ReadLe16(Data + Len - 2);
}

void SetCrc16(std::uint8_t* Data, int Len)
{
    if (Len < 2) return;
    const std::uint16_t crc = Crc16(Data, Len - 2);
    Data[Len - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    Data[Len - 1] = static_cast<std::uint8_t>(crc >> 8);
}

} // namespace tkv
