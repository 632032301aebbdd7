#pragma once
#include <cstdint>

namespace tkv {

// 16-bit additive sum of Count bytes added to Start; Count <= 0 gives Start.
std::uint16_t Sum16(const std::uint8_t* Data, int Count, std::uint16_t Start);
bool CheckSum16(const std::uint8_t* Data, int Len);
bool CheckSum8(const std::uint8_t* Data, int Len);
void SetSum8(std::uint8_t* Data, int Len);
// CRC-16/KERMIT, one byte at a time (table-driven).
std::uint16_t Crc16Update(std::uint16_t Crc, std::uint8_t Value);
bool CheckCrc16(const std::uint8_t* Data, int Len);
void SetCrc16(std::uint8_t* Data, int Len);

} // namespace tkv
