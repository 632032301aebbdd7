#include "formats/FileIo.h"

#include <windows.h>

namespace tkv {

bool AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes,
                  std::string& ErrorText)
{
    const DWORD access = GENERIC_WRITE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    std::string out = Bytes;
    HANDLE h = ::CreateFileW(FileName.c_str(), access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        out = Header + Bytes;
    } else if (::GetLastError() == ERROR_FILE_EXISTS) {
        h = ::CreateFileW(FileName.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (h == INVALID_HANDLE_VALUE) {
        ErrorText = WinErrorText(::GetLastError());
        return false;
    }
    // Writers take turns under a lock on the whole file and write at its end:
    // not every emulation of Windows keeps appends whole on their own.
    OVERLAPPED whole{};
    const bool locked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    DWORD written = 0;
    LARGE_INTEGER zero{};
    bool ok = ::SetFilePointerEx(h, zero, nullptr, FILE_END) != 0 &&
              ::WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) != 0 &&
              written == out.size();
    if (!ok) ErrorText = WinErrorText(::GetLastError());
    if (locked) ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(h);
    return ok;
}

} // namespace tkv
