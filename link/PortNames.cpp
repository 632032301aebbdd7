#include "PortNames.h"

#include <cctype>
#include <string_view>

namespace tkv {

int ComNumberOfName(const std::string& Name)
{
    std::string_view s = Name;
    if (s.size() > 4 && (s.substr(0, 4) == "//./" || s.substr(0, 4) == "\\\\.\\")) s.remove_prefix(4);
    if (s.size() < 4) return -1;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != "COM"[i]) return -1;
    s.remove_prefix(3);
    // Plain decimal digits only; a leading zero or a huge number is no port.
    if (s.size() > 6 || s[0] == '0') return -1;
    int n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

int PortNumberOf(const std::string& Name)
{
    if (Name.size() < 4 || Name.size() > 7) return -1;
    int number = 0;
    for (std::size_t i = 3; i < Name.size(); ++i) {
        if (Name[i] < '0' || Name[i] > '9') return -1;
        number = number * 10 + (Name[i] - '0');
    }
    return number;
}

} // namespace tkv
