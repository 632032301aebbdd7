#pragma once
// The window's dots per inch and the system's GUI font at that density. The
// places of the controls are designed at 96 dpi and scaled from there.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string_view>

namespace tkv::winui {

inline constexpr UINT kDesignDpi = 96;

// The window's own density (per monitor where the system knows it).
UINT DpiOf(HWND Wnd);
inline int Scale(int DesignPixels, UINT Dpi)
{
    return ::MulDiv(DesignPixels, static_cast<int>(Dpi), static_cast<int>(kDesignDpi));
}

// The system's message font (non-client metrics) for Dpi. DesignHeight > 0
// asks for that character height in design pixels instead of the system's.
LOGFONTW GuiLogFont(UINT Dpi, int DesignHeight = 0);

// An owned font handle.
class TFont {
public:
    TFont() = default;
    explicit TFont(const LOGFONTW& Font) : FFont(::CreateFontIndirectW(&Font)) {}
    ~TFont() { Reset(); }
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;
    TFont(TFont&& Other) noexcept : FFont(Other.FFont) { Other.FFont = nullptr; }
    TFont& operator=(TFont&& Other) noexcept
    {
        if (this != &Other) {
            Reset();
            FFont = Other.FFont;
            Other.FFont = nullptr;
        }
        return *this;
    }
    HFONT Get() const { return FFont; }
    void Reset()
    {
        if (FFont) ::DeleteObject(FFont);
        FFont = nullptr;
    }

private:
    HFONT FFont = nullptr;
};

// Width and height of one line of Text in Font.
SIZE TextExtent(HFONT Font, std::wstring_view Text);

} // namespace tkv::winui
