/*
 * Appends text to a shared file through one handle: open or create, refuse what is not a plain
 * disk file, lock, choose whether the header is due, write at the end, unlock and close. The size
 * is read only after the lock is requested, so that two writers taking turns do not both find the
 * file empty.
 */
#include "fsys/Append.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tkv {

TFsError AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes)
{
    // Full sharing lets other writers open the file meanwhile; they are held back by the lock, not
    // by the open.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = ::CreateFileW(FileName.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return TFsError::FromSystem(static_cast<int>(::GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    // The reparse flag above opens a link itself, so its attribute shows up here. If a call fails
    // first, info is still zero and the answer is NotRegular.
    if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        ::CloseHandle(h);
        return TFsError::Of((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TFsFault::Link
                                                                                   : TFsFault::NotRegular);
    }
    // Writers take turns under a lock on the whole file: the one that finds it
    // empty puts the header first, and each writes whole at the end.
    OVERLAPPED whole{};
    const bool locked = ::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) != 0;
    LARGE_INTEGER size{};
    const std::string out = (::GetFileSizeEx(h, &size) != 0 && size.QuadPart == 0) ? Header + Bytes : Bytes;
    DWORD written = 0;
    LARGE_INTEGER zero{};
    // A new handle starts at offset 0, so without this move the write would overwrite the oldest
    // lines.
    const bool ok = ::SetFilePointerEx(h, zero, nullptr, FILE_END) != 0 &&
                    ::WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) != 0 &&
                    written == out.size();
    // The error code is fetched before the unlock and the close, which could replace it.
    const TFsError error = ok ? TFsError{} : TFsError::FromSystem(static_cast<int>(::GetLastError()));
    if (locked) ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    ::CloseHandle(h);
    return error;
}

} // namespace tkv
