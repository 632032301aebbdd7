#pragma once
// What the device type in the status reply tells the link.
namespace tkv::devtype {

// Types above this count as 0, a device not identified.
inline constexpr int kHighest = 9;

// Not identified: nothing is done with it.
constexpr bool Unknown(int Type)
{
    return Type <= 0 || Type > kHighest;
}
// Devices without a seasonal clock change: nothing to switch off.
constexpr bool WithoutClockChange(int Type)
{
    return Type == 1 || Type == 5 || Type == 7 || Type == 8;
}
// Devices whose configuration end the read cannot tell: read whole.
constexpr bool ReadWhole(int Type)
{
    return Type == 6 || Type == 9;
}
// Devices the link reads and writes.
constexpr bool Fixable(int Type)
{
    return !Unknown(Type) && !WithoutClockChange(Type);
}

} // namespace tkv::devtype
