#include "logic/IniFile.h"

#include "base/Utf16_win32.h"
#include "fsys/Source.h"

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

bool TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value)
{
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
