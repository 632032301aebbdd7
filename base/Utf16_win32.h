/*
 * Converts text between UTF-8 and UTF-16 with two calls each way, one to learn the length and one
 * to fill a string of that size, and cuts fixed wide buffers at their NUL.
 */
#pragma once
// UTF-8 text of the program against the UTF-16 of the Windows W functions.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

namespace tkv::win32 {

inline std::wstring ToWide(std::string_view Text)
{
    // The Windows call treats a length of 0 as an error, so empty text is answered here.
    if (Text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), out.data(), n);
    return out;
}

inline std::string ToUtf8(std::wstring_view Text)
{
    if (Text.empty()) return {};
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// Text up to its first NUL.
inline std::wstring_view UpToNul(const wchar_t* Text, std::size_t MaxChars)
{
    std::size_t n = 0;
    while (n < MaxChars && Text[n]) ++n;
    // The view points into the caller's buffer and must not outlive it.
    return {Text, n};
}

} // namespace tkv::win32
