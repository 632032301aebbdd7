/*
 * Parses profile integers for every platform and, outside Windows, keeps an ini file as a list of
 * lines in memory. The constructor splits the file into texts and their own line endings, and
 * reads scan that list. A write changes or inserts one line and then has Store join the whole list
 * and replace the file, so lines it did not touch come out with the same bytes. The typed reads
 * and writes all go through the string form.
 */
#include "logic/IniFile.h"

#include "fsys/Source.h"
#include "fsys/Write.h"

#include <limits>
#include <system_error>

namespace tkv {

namespace {

// Bytes outside A to Z pass unchanged, so accented UTF-8 letters match only when their bytes are
// equal.
char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

#ifndef _WIN32 // Windows keeps the files through its profile functions (IniFile_win32.cpp)
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view s)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Section name when Line is a section header.
bool SectionHeader(std::string_view Line, std::string_view& Name)
{
    Line = Trim(Line);
    if (Line.empty() || Line.front() != '[') return false;
    Line.remove_prefix(1);
    // Without a ']' find gives npos and the rest of the line is the name; text behind a ']' is
    // ignored.
    Name = Trim(Line.substr(0, Line.find(']')));
    return true;
}

// Key name and position of '=' when Line is a key line.
bool KeyLine(std::string_view Line, std::string_view& Key, std::size_t& EqualsAt)
{
    // The first '=' parts key and value, so a value may hold more of them. EqualsAt counts from
    // the start of the untrimmed line, which lets callers use it as an index into the stored text.
    EqualsAt = Line.find('=');
    if (EqualsAt == std::string_view::npos) return false;
    Key = Trim(Line.substr(0, EqualsAt));
    return true;
}

// First MaxChars characters of UTF-8 text, never splitting a character.
std::string CutCharacters(std::string_view Text, std::size_t MaxChars)
{
    std::size_t chars = 0, i = 0;
    for (; i < Text.size(); ++i) {
        // Continuation bytes are passed before the limit is tested, so the cut falls in front of
        // the next lead byte: with MaxChars 1, a two-byte letter followed by '!' keeps both its
        // bytes.
        if ((static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80) continue; // continuation byte
        if (chars == MaxChars) break;
        ++chars;
    }
    return std::string(Text.substr(0, i));
}
#endif

} // namespace

bool ParseProfileInteger(const std::string& Text, std::int32_t& Value)
{
    // A bare "0x" is too short for this branch and fails below at the 'x', as does a signed
    // "-0x10".
    if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
        std::uint64_t v = 0;
        for (std::size_t i = 2; i < Text.size(); ++i) {
            const char c = FoldAscii(Text[i]);
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else
                return false;
            v = v * 16 + d;
            // Tested after each digit, so v stays below 2^32 and the next multiplication cannot
            // overflow 64 bits.
            if (v > 0xFFFFFFFFu) return false;
        }
        Value = static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); // 0xFFFFFFFF is -1
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < Text.size() && (Text[i] == '-' || Text[i] == '+')) negative = Text[i++] == '-';
    // Empty text or a sign alone is no number.
    if (i == Text.size()) return false;
    std::int64_t v = 0;
    for (; i < Text.size(); ++i) {
        if (Text[i] < '0' || Text[i] > '9') return false;
        v = v * 10 + (Text[i] - '0');
        // One more than the maximum is let through because the sign is applied later: 2147483648
        // is valid behind a minus, and without one the test after the loop refuses it.
        if (v > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    }
    if (negative) v = -v;
    if (v > std::numeric_limits<std::int32_t>::max()) return false;
    Value = static_cast<std::int32_t>(v);
    return true;
}

#ifndef _WIN32
TIniFile::TIniFile(std::filesystem::path FileName) : FFileName(std::move(FileName))
{
    // Unreadable reads as empty: every key then has its default. Read as any
    // file is: a pipe, a device or a file far too large is no settings file.
    std::vector<std::uint8_t> bytes;
    TReadRules rules;
    rules.MaxSize = MaxFileSize;
    if (ReadFileCarefully(FFileName, rules, bytes)) return;
    std::string text(bytes.begin(), bytes.end());
    // The mark is kept apart so that a header in the first line is still recognised; Store puts it
    // back in front.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        FBom = text.substr(0, 3);
        text.erase(0, 3);
    }
    bool eolSeen = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", pos);
        TLine line;
        if (end == std::string::npos) {
            line.Text = text.substr(pos);
            pos = text.size();
        } else {
            line.Text = text.substr(pos, end - pos);
            // CR LF counts as one ending; a CR or LF alone ends a line too.
            const std::size_t eolLen = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
            line.Eol = text.substr(end, eolLen);
            pos = end + eolLen;
            if (!eolSeen) {
                // Lines added later take the first ending found in the file, so a CR LF file gets
                // CR LF.
                FEol = line.Eol;
                eolSeen = true;
            }
        }
        FLines.push_back(std::move(line));
    }
}

bool TIniFile::FindValue(const std::string& Section, const std::string& Key, std::string& Value) const
{
    bool inSection = false, sectionSeen = false;
    for (const TLine& line : FLines) {
        std::string_view name;
        if (SectionHeader(line.Text, name)) {
            // Only the first section of a name counts, as with the system's reader.
            if (inSection) return false;
            inSection = !sectionSeen && SameName(name, Section);
            sectionSeen = sectionSeen || inSection;
            continue;
        }
        std::size_t eq;
        if (inSection && KeyLine(line.Text, name, eq) && SameName(name, Key)) {
            // Blanks around the value are dropped here, though they stay in the stored line.
            Value = std::string(Trim(std::string_view(line.Text).substr(eq + 1)));
            return true;
        }
    }
    return false;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const
{
    std::string value;
    // The default passes through the same length limit as a stored value.
    if (!FindValue(Section, Key, value)) value = Default;
    return CutCharacters(value, MaxStringLength);
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) const
{
    std::string text;
    std::int32_t value;
    if (FindValue(Section, Key, text) && ParseProfileInteger(text, value)) return value;
    return Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const
{
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

bool TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value)
{
    std::size_t sectionAt = FLines.size();
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        std::string_view name;
        if (SectionHeader(FLines[i].Text, name) && SameName(name, Section)) {
            sectionAt = i;
            break;
        }
    }
    if (sectionAt == FLines.size()) {
        // A last line without an ending would otherwise run together with the new header.
        if (!FLines.empty() && FLines.back().Eol.empty()) FLines.back().Eol = FEol;
        FLines.push_back({"[" + Section + "]", FEol});
        FLines.push_back({Key + "=" + Value, FEol});
        return Store();
    }
    // The new key goes behind the section's last non-blank line, so blank lines
    // that part it from the next section stay where they are.
    std::size_t insertAt = sectionAt + 1;
    // Looks for the key and the insertion point in one pass. With the header at 3, a key at 4, a
    // blank line at 5 and the next header at 6, insertAt ends as 5 and the new line goes in front
    // of the blank one.
    for (std::size_t i = sectionAt + 1; i < FLines.size(); ++i) {
        std::string_view name;
        std::size_t eq;
        if (SectionHeader(FLines[i].Text, name)) break;
        if (KeyLine(FLines[i].Text, name, eq) && SameName(name, Key)) {
            // Same bytes as on disk: rewriting the file would change nothing.
            if (FLines[i].Text.compare(eq + 1, std::string::npos, Value) == 0) return true;
            // Everything behind the '=' goes, blanks included; the key keeps its spelling and
            // spacing.
            FLines[i].Text.replace(eq + 1, std::string::npos, Value);
            return Store();
        }
        if (!Trim(FLines[i].Text).empty()) insertAt = i + 1;
    }
    // insertAt is at least 1, since the header stands before it; in a section without keys the
    // line given an ending here may be the header itself.
    if (FLines[insertAt - 1].Eol.empty()) FLines[insertAt - 1].Eol = FEol;
    FLines.insert(FLines.begin() + std::ptrdiff_t(insertAt), TLine{Key + "=" + Value, FEol});
    return Store();
}

bool TIniFile::WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value)
{
    return WriteString(Section, Key, std::to_string(Value));
}

bool TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value)
{
    return WriteString(Section, Key, Value ? "1" : "0");
}

bool TIniFile::Store()
{
    // Each line goes out with its own ending, so a file with mixed endings stays mixed.
    std::string text = FBom;
    for (const TLine& line : FLines) {
        text += line.Text;
        text += line.Eol;
    }
    // Atomic, so a failed write never leaves a cut file; a read-only file stays.
    try {
        WriteFileAtomically(FFileName, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), FFlush);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

#endif

} // namespace tkv
