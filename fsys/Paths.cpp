/*
 * Turns paths into UTF-8 text and back, makes names fit to print on one line, and builds and
 * recognises the names of temporary files. Printing goes through Escaped, which walks the text one
 * UTF-8 sequence at a time; on Windows DisplayName first encodes the UTF-16 name itself. Each
 * temporary pattern has a maker and a recogniser that share the constants below and must change
 * together. The state kept between calls is one nonce and one counter.
 */
#include "fsys/Paths.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <system_error>

namespace tkv {

namespace fs = std::filesystem;

namespace {

constexpr const char kTempPrefix[] = ".tkv-";
constexpr const char kTempSuffix[] = ".tmp";
// One hex digit for each 4 bits of the 64-bit value; the loop in NewTempFileName must write
// exactly this many.
constexpr std::size_t kTempDigits = 16;
constexpr const char kAsidePrefix[] = ".tkv-aside-";

std::uint64_t ProcessNonce()
{
    // Drawn once: names differ between processes without asking for the process id each time.
    static const std::uint64_t nonce = [] {
        std::random_device device;
        const auto clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return ((std::uint64_t(device()) << 32) ^ device() ^ (clock * 0x9E3779B97F4A7C15ull));
    }();
    return nonce;
}

} // namespace

std::string NewTempFileName()
{
    // Atomic, so that threads asking at the same time get different counts and therefore different
    // names.
    static std::atomic<std::uint64_t> counter{0};
    // Odd multiplier: every count gives another name within one process.
    const std::uint64_t value = ProcessNonce() + counter++ * 0xD1B54A32D192ED03ull;
    static const char kHex[] = "0123456789abcdef";
    std::string name = kTempPrefix;
    for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 0xF];
    return name + kTempSuffix;
}

bool IsTempFileName(const std::string& Name)
{
    // sizeof counts the closing null, hence the -1: 5 + 16 + 4 makes a name of exactly 25
    // characters.
    const std::size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
    if (Name.size() != prefix + kTempDigits + suffix) return false;
    if (Name.compare(0, prefix, kTempPrefix) != 0 || Name.compare(prefix + kTempDigits, suffix, kTempSuffix) != 0)
        return false;
    for (std::size_t i = prefix; i < prefix + kTempDigits; ++i) {
        const char c = Name[i];
        // Lower case only, as NewTempFileName writes it. An aside name never passes, even at 25
        // characters, because the "s" of "aside" is no hex digit.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string AsideFileName(const std::string& Name)
{
    return kAsidePrefix + Name + kTempSuffix;
}

std::string AsideTarget(const std::string& Name)
{
    const std::size_t prefix = sizeof kAsidePrefix - 1, suffix = sizeof kTempSuffix - 1;
    // At least one character must stand between prefix and suffix, which also keeps both
    // comparisons inside the name. ".tkv-aside-a.t0.tmp" has 19 characters; without the first 11
    // and the last 4, "a.t0" remains.
    if (Name.size() <= prefix + suffix || Name.compare(0, prefix, kAsidePrefix) != 0 ||
        Name.compare(Name.size() - suffix, suffix, kTempSuffix) != 0)
        return {};
    return Name.substr(prefix, Name.size() - prefix - suffix);
}

std::string PathToUtf8(const fs::path& Path)
{
    const std::u8string u = Path.u8string();
    return std::string(u.begin(), u.end());
}

fs::path PathFromUtf8(const std::string& Text)
{
    // Through char8_t the path takes the bytes as UTF-8; a plain char string would be read in the
    // system's narrow encoding on Windows.
    return fs::path(std::u8string(Text.begin(), Text.end()));
}

std::string FileNameOnly(const fs::path& Path)
{
    return PathToUtf8(Path.filename());
}

namespace {

// Length of the valid UTF-8 sequence at Text[At], 0 when there is none.
std::size_t Utf8SequenceAt(const std::string& Text, std::size_t At)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
    const unsigned char c = byte(At);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, and bytes from F5 up only values past U+10FFFF,
    // so neither is taken as a first byte.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (At + length > Text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(At + i) & 0xC0) != 0x80) return 0;
        // Each following byte adds 6 bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        code = (code << 6) | (byte(At + i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string Escaped(const std::string& Text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size();) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        const std::size_t n = Utf8SequenceAt(Text, i);
        // Whole valid sequences are copied, except ASCII control characters. Anything else is
        // escaped as a single byte, so after a broken sequence the scan resumes at the very next
        // byte.
        if (n > 1 || (n == 1 && c >= 0x20 && c != 0x7F)) {
            out.append(Text, i, n);
            i += n;
            continue;
        }
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        ++i;
    }
    return out;
}

} // namespace

std::string DisplayName(const fs::path& Path)
{
#ifdef _WIN32
    // UTF-16 by hand: a lone surrogate has no UTF-8 form and is shown escaped.
    static const char kHex[] = "0123456789ABCDEF";
    const std::wstring& w = Path.native();
    std::string text;
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::uint32_t c = w[i];
        // A surrogate pair becomes one code point, and the increment of i takes up its second
        // half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            text += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) text += kHex[(c >> shift) & 0xF];
            continue;
        }
        if (c < 0x80) {
            text += char(c);
        } else if (c < 0x800) {
            text += char(0xC0 | (c >> 6));
            text += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            text += char(0xE0 | (c >> 12));
            text += char(0x80 | ((c >> 6) & 0x3F));
            text += char(0x80 | (c & 0x3F));
        } else {
            text += char(0xF0 | (c >> 18));
            text += char(0x80 | ((c >> 12) & 0x3F));
            text += char(0x80 | ((c >> 6) & 0x3F));
            text += char(0x80 | (c & 0x3F));
        }
    }
    return Escaped(text);
#else
    // The native name is already bytes here and is passed on unconverted, so that those which are
    // not UTF-8 reach Escaped and show as "\xFF".
    return Escaped(Path.native());
#endif
}

std::string DisplayFileName(const fs::path& Path)
{
    return DisplayName(Path.filename());
}

std::string LowerExtension(const fs::path& Path)
{
    const std::string name = FileNameOnly(Path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot);
    // Only ASCII letters change, whatever the locale; the bytes of longer UTF-8 sequences lie
    // outside A-Z and stay as they are.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

std::string EscapedText(const std::string& Text)
{
    return Escaped(Text);
}

// Compares whole elements, not characters, so "/a/bc" is not within "/a/b". A path equal to the
// folder counts as within it, and an empty folder contains every path.
bool IsWithin(const fs::path& Path, const fs::path& Folder)
{
    auto p = Path.begin();
    for (auto f = Folder.begin(); f != Folder.end(); ++f, ++p) {
        // A trailing delimiter leaves an empty last element.
        if (f->empty() && std::next(f) == Folder.end()) break;
        if (p == Path.end() || *p != *f) return false;
    }
    return true;
}

fs::path FolderOf(const fs::path& Path)
{
    fs::path dir = Path.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

fs::path FullPath(const fs::path& Path)
{
    std::error_code ec;
    fs::path full = fs::absolute(Path, ec);
    return ec ? Path : full;
}

} // namespace tkv
