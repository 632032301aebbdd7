/*
 * Finds the density of a window, builds the GUI font for it and measures text. Functions that
 * older systems lack are looked up in user32.dll by name, and each lookup has a fallback based on
 * the density of the whole screen. Callers get plain values; the font handle is created elsewhere
 * from the returned LOGFONTW.
 */
#include "Dpi.h"

namespace tkv::winui {

namespace {

// Newer than the oldest system the program starts on: looked up at run time.
using TGetDpiForWindow = UINT(WINAPI*)(HWND);
using TSystemParametersInfoForDpi = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);

template <typename T>
T User32Function(const char* Name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), Name)));
}

UINT ScreenDpi()
{
    HDC dc = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : kDesignDpi;
}

} // namespace

UINT DpiOf(HWND Wnd)
{
    // Looked up once, at the first call; null where the system lacks the function.
    static const auto getDpiForWindow = User32Function<TGetDpiForWindow>("GetDpiForWindow");
    if (getDpiForWindow && Wnd) {
        const UINT dpi = getDpiForWindow(Wnd);
        // Zero means the handle is not a valid window; the screen's density serves then.
        if (dpi) return dpi;
    }
    return ScreenDpi();
}

LOGFONTW GuiLogFont(UINT Dpi, int DesignHeight)
{
    static const auto forDpi = User32Function<TSystemParametersInfoForDpi>("SystemParametersInfoForDpi");
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof(ncm);
    LOGFONTW font{};
    if (forDpi && forDpi(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0, Dpi)) {
        font = ncm.lfMessageFont;
    } else if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0)) {
        // Given for the system's density: bring it to the window's.
        font = ncm.lfMessageFont;
        // Height -12 at a screen density of 96 becomes -18 for a window at 144.
        font.lfHeight = ::MulDiv(font.lfHeight, static_cast<int>(Dpi), static_cast<int>(ScreenDpi()));
    } else {
        // Negative asks for the height of the characters, without the cell's internal leading.
        font.lfHeight = -Scale(12, Dpi);
        font.lfWeight = FW_NORMAL;
        font.lfCharSet = DEFAULT_CHARSET;
        lstrcpynW(font.lfFaceName, L"MS Shell Dlg 2", LF_FACESIZE);
    }
    if (DesignHeight > 0) font.lfHeight = -Scale(DesignHeight, Dpi);
    font.lfQuality = CLEARTYPE_QUALITY;
    return font;
}

SIZE TextExtent(HFONT Font, std::wstring_view Text)
{
    SIZE size{};
    HDC dc = ::GetDC(nullptr);
    const HGDIOBJ old = ::SelectObject(dc, Font ? Font : ::GetStockObject(DEFAULT_GUI_FONT));
    // Empty text has no extent, yet callers need the height of a line: it comes from the font's
    // metrics, and the width stays 0.
    if (Text.empty()) {
        TEXTMETRICW tm{};
        ::GetTextMetricsW(dc, &tm);
        size.cy = tm.tmHeight;
    } else {
        ::GetTextExtentPoint32W(dc, Text.data(), static_cast<int>(Text.size()), &size);
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(nullptr, dc);
    return size;
}

} // namespace tkv::winui
