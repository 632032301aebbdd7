#include "logic/IniFile.h"

#include "base/Utf16_win32.h"
#include "fsys/Source.h"

#include <fstream>
#include <string>

namespace tkv {

using win32::ToUtf8;
using win32::ToWide;

// The system's profile functions keep the file: the file stays in the ANSI code
// page, and every line this program does not write stays as it was.

TIniFile::TIniFile(std::filesystem::path FileName) : FFileName(std::move(FileName))
{
    // The system reads the file key by key; what is no settings file (a
    // device, a file far too large) is never handed to it.
    std::vector<std::uint8_t> bytes;
    TReadRules rules;
    rules.MaxSize = MaxFileSize;
    const TFsError error = ReadFileCarefully(FFileName, rules, bytes);
    FReadable = !error || error.NotFound();
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const
{
    if (!FReadable) return ToUtf8(ToWide(Default).substr(0, MaxStringLength));
    // One more than the longest value, for the terminating NUL.
    wchar_t buffer[MaxStringLength + 1];
    const DWORD n = ::GetPrivateProfileStringW(ToWide(Section).c_str(), ToWide(Key).c_str(), ToWide(Default).c_str(),
                                               buffer, MaxStringLength + 1, FFileName.c_str());
    return ToUtf8(std::wstring_view(buffer, n));
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) const
{
    // The system's own integer reader takes "12ab" as 12; a value that is not a
    // number must give the default.
    std::int32_t value;
    if (ParseProfileInteger(ReadString(Section, Key, ""), value)) return value;
    return Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const
{
    return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

// An ANSI file keeps only what the code page has: a Cyrillic folder becomes
// "???????" under an English Windows. Once the file is UTF-16 with its mark,
// the profile functions read and write it as Unicode.
bool TIniFile::MakeUnicode()
{
    // Read with the care of the constructor: no device or giant is taken in.
    if (!FReadable) return false;
    std::vector<std::uint8_t> data;
    TReadRules rules;
    rules.MaxSize = MaxFileSize;
    const TFsError error = ReadFileCarefully(FFileName, rules, data);
    if (error && !error.NotFound()) return false;
    const std::string bytes(data.begin(), data.end());
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return true;
    std::wstring text;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = ToWide(std::string_view(bytes).substr(3));
    } else if (!bytes.empty()) {
        const int n = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        text.resize(static_cast<std::size_t>(n));
        ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    }
    // Written beside it and put in its place in one step: a failure leaves the old file.
    std::filesystem::path temp = FFileName;
    temp += L".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const char mark[2] = {'\xFF', '\xFE'};
        out.write(mark, 2);
        out.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
        if (!out.flush()) {
            out.close();
            ::DeleteFileW(temp.c_str());
            return false;
        }
    }
    if (!::MoveFileExW(temp.c_str(), FFileName.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

bool TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value)
{
    // Once per file: after that the mark is there.
    if (FUnicode) {
        if (!MakeUnicode()) return false;
        FUnicode = false;
    }
    return ::WritePrivateProfileStringW(ToWide(Section).c_str(), ToWide(Key).c_str(), ToWide(Value).c_str(),
                                        FFileName.c_str()) != 0;
}

bool TIniFile::WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value)
{
    return WriteString(Section, Key, std::to_string(Value));
}

bool TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value)
{
    return WriteString(Section, Key, Value ? "1" : "0");
}

} // namespace tkv
