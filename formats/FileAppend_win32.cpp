#include "formats/FileIo.h"

#include <windows.h>

namespace tkv {

bool AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes,
                  std::string& ErrorText)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h =
        ::CreateFileW(FileName.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ErrorText = WinErrorText(::GetLastError());
        return false;
    }
    // Writers take turns under a lock on the whole file: the one that finds it
    // empty puts the header first, and each writes whole at the end.
    OVERLAPPED whole{};
    const bool locked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    LARGE_INTEGER size{};
    const std::string out = (::GetFileSizeEx(h, &size) != 0 && size.QuadPart == 0) ? Header + Bytes : Bytes;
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
