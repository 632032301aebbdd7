#include "PortNames.h"

#include <cctype>
#include <string_view>

namespace tkv {

TPortNameParts SplitPortName(std::string_view Name)
{
    TPortNameParts parts;
    if (Name.size() > 4 && (Name.substr(0, 4) == "//./" || Name.substr(0, 4) == "\\\\.\\")) {
        parts.DeviceNamespace = true;
        Name.remove_prefix(4);
    }
    if (Name.size() < 4) return parts;
    parts.IsCom = true;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(Name[i])) != "COM"[i]) parts.IsCom = false;
    const std::string_view digits = Name.substr(3);
    // At most 9 digits, so the value always fits.
    if (digits.size() > 9) return parts;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return parts;
        n = n * 10 + (c - '0');
    }
    parts.Digits = static_cast<int>(digits.size());
    parts.Number = n;
    return parts;
}

int ComNumberOfName(const std::string& Name)
{
    const TPortNameParts p = SplitPortName(Name);
    // A leading zero or a huge number is no port.
    if (!p.IsCom || p.Number <= 0 || p.Digits > 6 || p.Digits != DecimalDigits(p.Number)) return -1;
    return p.Number;
}

int PortNumberOf(const std::string& Name)
{
    // Any three-letter prefix, at most 7 characters in all.
    const TPortNameParts p = SplitPortName(Name);
    if (p.DeviceNamespace || p.Number < 0 || Name.size() > 7) return -1;
    return p.Number;
}

bool IsValidPortName(const std::string& Name)
{
    const TPortNameParts p = SplitPortName(Name);
    return !p.DeviceNamespace && p.IsCom && Name.size() <= 6 && p.Number >= 1 && p.Number <= 256;
}

int DecimalDigits(int Value)
{
    int digits = 1;
    while (Value >= 10) {
        Value /= 10;
        ++digits;
    }
    return digits;
}

} // namespace tkv
