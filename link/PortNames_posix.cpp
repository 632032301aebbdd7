/*
 * Maps COM names to device nodes and back. Both directions try the link folder from the
 * environment first and fall back on the fixed ranges, so the two must stay in step when either
 * the folder's naming or the table changes.
 */
#include "PortNames.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace tkv {

namespace {

struct TRange {
    const char* Prefix;
    int FirstCom;
};
// 32 ports per kind of device node.
constexpr TRange kRanges[] = {{"/dev/ttyS", 1}, {"/dev/ttyUSB", 33}, {"/dev/ttyACM", 65}};
constexpr int kPerRange = 32;

// Empty when the variable is unset or blank; callers then skip the folder step.
fs::path LinkDir()
{
    const char* dir = std::getenv(kPortDirVariable);
    if (!dir || !*dir) return {};
    return fs::path(dir);
}

bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    bool same = fs::equivalent(a, b, ec);
    if (!ec) return same;
    // A node that does not exist (any more) can still match by its name.
    fs::path ca = fs::weakly_canonical(a, ec);
    if (ec) return false;
    fs::path cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

} // namespace

fs::path ResolvePortPath(const std::string& Name)
{
    int n = ComNumberOfName(Name);
    if (n <= 0) return fs::path(Name);
    fs::path dir = LinkDir();
    if (!dir.empty()) {
        fs::path link = dir / ("com" + std::to_string(n));
        std::error_code ec;
        // symlink_status does not follow the link, so a dangling one still wins over the fixed
        // ranges and the port is not silently taken from another device.
        if (fs::exists(fs::symlink_status(link, ec))) return link;
    }
    // COM34 falls in the range from 33 and becomes "/dev/ttyUSB1"; COM97 and up match none and
    // stay as typed.
    for (const TRange& r : kRanges)
        if (n >= r.FirstCom && n < r.FirstCom + kPerRange) return fs::path(r.Prefix + std::to_string(n - r.FirstCom));
    return fs::path(Name);
}

std::string ComNameOfDevice(const fs::path& DevNode)
{
    fs::path dir = LinkDir();
    if (!dir.empty()) {
        std::error_code ec;
        // The error_code forms don't throw: a missing or unreadable folder just ends the loop, and
        // the fixed ranges get their turn.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::string entry = it->path().filename().string();
            // Lower case only, matching the names ResolvePortPath builds.
            if (entry.size() < 4 || entry.compare(0, 3, "com") != 0) continue;
            int n = ComNumberOfName(entry);
            if (n <= 0) continue;
            if (it->path() == DevNode || SameFile(it->path(), DevNode)) return "COM" + std::to_string(n);
        }
    }
    std::string node = DevNode.string();
    for (const TRange& r : kRanges) {
        std::string_view prefix = r.Prefix;
        if (node.size() <= prefix.size() || node.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view digits = std::string_view(node).substr(prefix.size());
        // Refuses "ttyS07", which is not how the forward mapping spells 7; the two-digit limit
        // also keeps k small.
        if (digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) continue;
        int k = 0;
        bool ok = true;
        for (char c : digits) {
            if (c < '0' || c > '9') ok = false;
            k = k * 10 + (c - '0');
        }
        // "/dev/ttyACM2" gives 65 + 2, "COM67"; "/dev/ttyS32" is past its range and ends up with
        // no name.
        if (ok && k < kPerRange) return "COM" + std::to_string(r.FirstCom + k);
    }
    return {};
}

} // namespace tkv
