/*
 * Finds the user's settings folder, the program's own folder and the configurator's, tests whether
 * a folder takes new files, and reads version texts from executables. Paths stay wide strings
 * inside and become UTF-8 only where a std::string is returned. What cannot be found comes back
 * empty. ConfiguratorFolder tries the fixed path first and then the shell's open command, which
 * ConfiguratorFromCommand cuts down to the program's path.
 */
#include "logic/Platform.h"
#include "logic/Platform_win32.h"

#include "base/Utf16_win32.h"

#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <vector>

namespace tkv::platform {

namespace {

const wchar_t* const kConfiguratorFixedPath = L"C:\\Program Files\\Velmorit Ltd\\TKV\\TKV-3.exe";
const wchar_t* const kConfiguratorExe = L"TKV-3.exe";
const wchar_t* const kProjectOpenCommandKey = L"TKV.Project\\Shell\\Open\\Command\\";

bool FileExists(const std::wstring& Path)
{
    return ::GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Folder of Path with a trailing delimiter, as UTF-8.
std::string FolderWithDelimiter(const std::wstring& Path)
{
    // The delimiter stays in the result; a path without one gives an empty string.
    const auto slash = Path.find_last_of(L"\\/");
    return win32::ToUtf8(slash == std::wstring::npos ? std::wstring() : Path.substr(0, slash + 1));
}

std::wstring ModuleFileName()
{
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A result that fills the buffer means the path was cut, so the buffer doubles from 260
        // characters and the call is repeated. The last try is made with 33280.
        if (n < buffer.size()) return std::wstring(buffer.data(), n);
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::filesystem::path UserAppDataFolder()
{
    wchar_t path[MAX_PATH];
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return std::filesystem::path(path);
}

std::filesystem::path ExecutableFolder()
{
    const std::wstring exe = ModuleFileName();
    if (exe.empty()) return {};
    return std::filesystem::path(exe).parent_path();
}

bool IsFolderWritable(const std::filesystem::path& Folder)
{
    if (Folder.empty()) return false;
    // Access rights on Windows are only known by trying.
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        const auto probe = Folder / (L"~tkv-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                     std::to_wstring(::GetTickCount() + attempt) + L".tmp");
        // CREATE_NEW keeps the probe from touching an existing file, and closing the handle
        // deletes it again.
        const HANDLE h = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return true;
        }
        // Only a name already taken is worth another attempt, which changes the number in the
        // name; any other error means the folder cannot be written.
        if (::GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

std::wstring ConfiguratorFromCommand(const std::wstring& Command)
{
    const auto at = Command.find(kConfiguratorExe);
    if (at == std::wstring::npos) return Command;
    const std::size_t end = at + std::wcslen(kConfiguratorExe);
    // The opening quotation mark of the command line goes; an unquoted command
    // keeps its first character.
    const std::size_t begin = (!Command.empty() && Command[0] == L'"') ? 1 : 0;
    // For "C:\X\TKV-3.exe" in quotation marks the name is found at 6 and ends at 15, so 14
    // characters are taken from 1 on. Unquoted, it ends at 14 and the same 14 are taken from 0.
    return Command.substr(begin, end - begin);
}

std::string ConfiguratorFolder()
{
    if (FileExists(kConfiguratorFixedPath)) return FolderWithDelimiter(kConfiguratorFixedPath);

    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, kProjectOpenCommandKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    std::wstring command;
    DWORD type = 0, size = 0;
    // The first query asks only for the type and the size in bytes, which the buffer is then made
    // from.
    if (::RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        // One character more than the value needs, all zero, since a registry string may be stored
        // without its terminator.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        if (::RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
            ERROR_SUCCESS)
            command = win32::UpToNul(buffer.data(), buffer.size());
    }
    ::RegCloseKey(key);

    const std::wstring exe = ConfiguratorFromCommand(command);
    if (exe.empty() || !FileExists(exe)) return {};
    return FolderWithDelimiter(exe);
}

std::string FileVersionOf(const std::filesystem::path& File)
{
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(File.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> info(size);
    if (!::GetFileVersionInfoW(File.c_str(), 0, size, info.data())) return {};

    // This block is asked for when the resource has no translation table.
    wchar_t block[64] = L"\\StringFileInfo\\040904E4\\";
    void* value = nullptr;
    UINT length = 0;
    if (::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length) && value &&
        length >= sizeof(DWORD)) {
        DWORD first;
        std::memcpy(&first, value, sizeof first);
        // The low word of the first table entry goes in front: 0x04E40409 gives 040904E4. Further
        // entries are not looked at.
        std::swprintf(block, 64, L"\\StringFileInfo\\%04X%04X\\", unsigned(first & 0xFFFF), unsigned(first >> 16));
    }
    const std::wstring query = std::wstring(block) + L"FileVersion";
    if (!::VerQueryValueW(info.data(), query.c_str(), &value, &length) || !value || length == 0) return {};
    return win32::ToUtf8(win32::UpToNul(static_cast<const wchar_t*>(value), length));
}

std::string ProgramFileVersion()
{
    const std::wstring exe = ModuleFileName();
    return exe.empty() ? std::string() : FileVersionOf(exe);
}

} // namespace tkv::platform
