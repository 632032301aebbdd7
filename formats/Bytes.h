/*
 * Builds and splits values byte by byte, so pointer alignment and the machine's byte order do not
 * matter.
 */
#pragma once
// Multi-byte values in images, files and frames are little-endian.
#include <cstdint>

namespace tkv {

inline std::uint16_t ReadLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::int32_t ReadLe32(const std::uint8_t* p)
{
    // Each byte is widened to unsigned first; as an int, 0x80 shifted by 24 would reach the sign
    // bit.
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(v);
}

inline void WriteLe16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

} // namespace tkv
