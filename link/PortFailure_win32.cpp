/*
 * Sorts Windows error codes into port failure kinds and fetches the system's text for a code as
 * UTF-8, without its closing full stop and line break.
 */
#include "PortFailure.h"

#include "base/Utf16_win32.h"

namespace tkv {

TPortFailure PortFailureOfCode(int Code)
{
    switch (static_cast<DWORD>(Code)) {
    // A port is opened exclusively: another program's handle denies access.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return TPortFailure::Busy;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
        return TPortFailure::NoDevice;
    default:
        return TPortFailure::Other;
    }
}

std::string SystemErrorText(int Code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the call stores the address of its own buffer in text, hence the cast;
    // LocalFree must release it, after the copy. IGNORE_INSERTS leaves placeholders such as %1
    // alone, since no arguments are passed.
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(Code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    while (!wide.empty() &&
           (wide.back() == L'.' || wide.back() == L' ' || wide.back() == L'\r' || wide.back() == L'\n'))
        wide.pop_back();
    return wide.empty() ? "error " + std::to_string(Code) : win32::ToUtf8(wide);
}

} // namespace tkv
