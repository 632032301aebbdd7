#include "formats/FileIo.h"

#include <windows.h>

namespace tkv {

bool AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes,
                  std::string& ErrorText)
{
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end.
    const DWORD access = FILE_APPEND_DATA | SYNCHRONIZE;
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
    DWORD written = 0;
    bool ok =
        ::WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) != 0 && written == out.size();
    if (!ok) ErrorText = WinErrorText(::GetLastError());
    ::CloseHandle(h);
    return ok;
}

} // namespace tkv
