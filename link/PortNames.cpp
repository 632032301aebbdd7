/*
 * Takes port names apart and judges them. SplitPortName does the parsing without rejecting
 * anything; the functions after it apply their own limits to the parts it returns, so a change in
 * the parser reaches them all.
 */
#include "PortNames.h"

#include <cctype>
#include <string_view>

namespace tkv {

namespace {

bool IsDevicePath(std::string_view Name)
{
#if defined(_WIN32)
    (void)Name;
    return false;
#else
    constexpr std::string_view kDev = "/dev/";
    if (Name.size() <= kDev.size() || Name.substr(0, kDev.size()) != kDev) return false;
    for (char c : Name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    // Checks one component per pass, from the slash at "at" to the next: "/dev/../x" yields "dev",
    // then "..", and is refused. Only a whole ".." counts, so "a..b" passes.
    for (std::size_t at = 0; at != std::string_view::npos;) {
        const std::size_t next = Name.find('/', at + 1);
        if (Name.substr(at + 1, next == std::string_view::npos ? std::string_view::npos : next - at - 1) == "..")
            return false;
        at = next;
    }
    return true;
#endif
}

} // namespace

TPortNameParts SplitPortName(std::string_view Name)
{
    TPortNameParts parts;
    if (IsDevicePath(Name)) {
        parts.DevicePath = true;
        return parts;
    }
    if (Name.size() > 4 && (Name.substr(0, 4) == "//./" || Name.substr(0, 4) == "\\\\.\\")) {
        parts.DeviceNamespace = true;
        Name.remove_prefix(4);
    }
    if (Name.size() < 4) return parts;
    // A wrong letter clears IsCom but parsing goes on: "LPT1" still gets Number 1, which
    // PortNumberOf accepts.
    parts.IsCom = true;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(Name[i])) != "COM"[i]) parts.IsCom = false;
    // Both early returns below leave Digits at 0 and Number at -1, so callers never see half a
    // number.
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
    // "COM03" has Digits 2, but DecimalDigits(3) is 1, so the mismatch gives it away.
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
    // Leading zeros pass here, unlike in ComNumberOfName: "COM007" is six characters and number 7.
    return !p.DeviceNamespace && p.IsCom && Name.size() <= 6 && p.Number >= 1 && p.Number <= 256;
}

std::string LinkPortName(const std::string& Name)
{
    if (SplitPortName(Name).DevicePath) return Name;
    return PortNumberOf(Name) > 0 ? "//./" + Name : std::string();
}

int DecimalDigits(int Value)
{
    // Starts at 1 so that 0 counts as one digit.
    int digits = 1;
    while (Value >= 10) {
        Value /= 10;
        ++digits;
    }
    return digits;
}

} // namespace tkv
