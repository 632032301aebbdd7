/*
 * Wraps native Windows controls in C++ objects and routes their notifications back to those
 * objects. CreateControl makes the window and attaches the wrapper's address to it as a window
 * property. When a control sends a message to its parent, the parent's procedure calls
 * ReflectToControl, which finds the sender's wrapper through that property and calls its
 * OnReflected; this runs the handler or does the painting. TPanel does this in its own window
 * procedure, while other parents must make the call themselves. Text, check state and selection
 * stay in the native window, so a wrapper is usable only after Create has succeeded.
 */
#include "Controls.h"

#include "Dpi.h"
#include "base/Utf16_win32.h"

#include <algorithm>

namespace tkv::winui {

using win32::ToUtf8;
using win32::ToWide;

namespace {

// Key of the property that holds the TWnd pointer. CreateControl sets it, FromHwnd reads it and
// the destructor removes it, so all three must use the same name.
constexpr const wchar_t* kWrapperProp = L"TkvStimeWrapper";
constexpr const wchar_t* kPanelClass = L"TkvStimePanel";

std::wstring WindowTextOf(HWND Wnd)
{
    const int n = ::GetWindowTextLengthW(Wnd);
    // One extra character for the terminator that GetWindowTextW writes.
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    const int got = ::GetWindowTextW(Wnd, text.data(), n + 1);
    // The length asked for beforehand may be larger than what is really copied, so the string is
    // cut to the copied count; this also drops the terminator.
    text.resize(static_cast<std::size_t>(std::max(0, got)));
    return text;
}

// The caption's extent plus the room the control draws around it.
SIZE CaptionSize(const TWnd& Control, int PadX, int PadY, int MinHeight)
{
    // The paddings and the minimum are given unscaled and go through Scale at the control's own
    // DPI, while the text is measured in the control's current font. A size taken before SetFont
    // is therefore out of date afterwards.
    const UINT dpi = DpiOf(Control.Hwnd());
    const SIZE text = TextExtent(Control.Font(), ToWide(Control.Text()));
    // Where Scale leaves numbers unchanged, a button caption of 60 by 15 gives 60 + 16 = 76 wide
    // and max(15 + 8, 23) = 23 high. The minimum applies to the height only.
    return SIZE{text.cx + Scale(PadX, dpi), std::max<LONG>(text.cy + Scale(PadY, dpi), Scale(MinHeight, dpi))};
}

} // namespace

// Puts a carriage return before each line feed that lacks one: "a\nb" becomes "a\r\nb", while
// "a\r\nb" stays as it is, so converting twice does no harm. A lone carriage return is copied
// unchanged.
std::wstring WithCrLf(std::wstring_view Text)
{
    std::wstring out;
    out.reserve(Text.size() + 8);
    for (std::size_t i = 0; i < Text.size(); ++i) {
        // The test for i == 0 must come first, since a text starting with a line feed has no
        // previous character to look at.
        if (Text[i] == L'\n' && (i == 0 || Text[i - 1] != L'\r')) out += L'\r';
        out += Text[i];
    }
    return out;
}

// ---------------------------------------------------------------------------
// TWnd

TWnd::~TWnd()
{
    // The window may already be gone, destroyed along with its parent, hence the IsWindow test.
    // Only the property is removed and the window is not destroyed; without this FromHwnd would go
    // on returning a pointer to a dead object.
    if (FHwnd && ::IsWindow(FHwnd)) ::RemovePropW(FHwnd, kWrapperProp);
}

int TWnd::Id() const
{
    return ::GetDlgCtrlID(FHwnd);
}

// Creates the window visible but with zero size, so nothing shows until SetBounds. If creation
// fails, FHwnd stays null. A parent that answers WM_GETFONT with null leaves the control in the
// system font until SetFont is called.
void TWnd::CreateControl(const wchar_t* ClassName, std::string_view Text, DWORD Style, DWORD ExStyle, HWND Parent,
                         int Id)
{
    FHwnd =
        ::CreateWindowExW(ExStyle, ClassName, ToWide(Text).c_str(), WS_CHILD | WS_VISIBLE | Style, 0, 0, 0, 0, Parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), ::GetModuleHandleW(nullptr), nullptr);
    // The property can be set only once the handle exists. Notifications sent while
    // CreateWindowExW is still running therefore find no wrapper and reach no handler.
    if (FHwnd) {
        ::SetPropW(FHwnd, kWrapperProp, this);
        // The parent's font until the window gives its own.
        if (HFONT font = reinterpret_cast<HFONT>(::SendMessageW(Parent, WM_GETFONT, 0, 0))) SetFont(font);
    }
}

// Gives null for a null handle and for windows that carry no property, such as those made
// elsewhere, so callers must test the result.
TWnd* TWnd::FromHwnd(HWND Wnd)
{
    return Wnd ? static_cast<TWnd*>(::GetPropW(Wnd, kWrapperProp)) : nullptr;
}

void TWnd::SetText(std::string_view Utf8)
{
    ::SetWindowTextW(FHwnd, ToWide(Utf8).c_str());
}

std::string TWnd::Text() const
{
    return ToUtf8(WindowTextOf(FHwnd));
}

void TWnd::SetEnabled(bool Value)
{
    ::EnableWindow(FHwnd, Value ? TRUE : FALSE);
}

bool TWnd::Enabled() const
{
    // Reads the style bit directly, so a disabled parent does not make its children report as
    // disabled.
    return (::GetWindowLongW(FHwnd, GWL_STYLE) & WS_DISABLED) == 0;
}

// SW_SHOWNA shows the window without activating it, so the focus stays where it is.
void TWnd::SetVisible(bool Value)
{
    ::ShowWindow(FHwnd, Value ? SW_SHOWNA : SW_HIDE);
}

bool TWnd::Visible() const
{
    // IsWindowVisible would also ask the ancestors; the style bit still says true for a control on
    // a hidden panel.
    return (::GetWindowLongW(FHwnd, GWL_STYLE) & WS_VISIBLE) != 0;
}

// The control only refers to the font and does not own it, so the caller must keep the font alive
// as long as the control uses it.
void TWnd::SetFont(HFONT Font)
{
    ::SendMessageW(FHwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Font), TRUE);
}

HFONT TWnd::Font() const
{
    return reinterpret_cast<HFONT>(::SendMessageW(FHwnd, WM_GETFONT, 0, 0));
}

// Right and bottom are exclusive: {10, 20, 110, 43} places a window of 100 by 23 at 10, 20. The
// z-order is left alone because the Tab order among siblings follows it.
void TWnd::SetBounds(const RECT& Bounds)
{
    ::SetWindowPos(FHwnd, nullptr, Bounds.left, Bounds.top, Bounds.right - Bounds.left, Bounds.bottom - Bounds.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

RECT TWnd::Bounds() const
{
    // GetWindowRect answers in screen coordinates. Mapping both corners in one call as two points
    // also keeps left and right in order when the parent has a mirrored layout.
    RECT r{};
    ::GetWindowRect(FHwnd, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(FHwnd), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void TWnd::Focus()
{
    ::SetFocus(FHwnd);
}

bool TWnd::OnReflected(UINT, WPARAM, LPARAM, LRESULT&)
{
    // Result is left untouched, and the caller goes on with its own default handling.
    return false;
}

// Where the sender's handle is stored depends on the message, so each case reads it from its own
// place. Result means something only when this returns true; otherwise the caller must handle the
// message itself, as TPanel::WndProc does with DefWindowProcW.
bool ReflectToControl(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result)
{
    HWND from = nullptr;
    switch (Msg) {
    case WM_COMMAND:
        // For menu and accelerator commands LParam is zero, so the lookup below finds no control
        // and the message stays with the parent.
        from = reinterpret_cast<HWND>(LParam);
        break;
    case WM_NOTIFY:
        from = reinterpret_cast<const NMHDR*>(LParam)->hwndFrom;
        break;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
        from = reinterpret_cast<HWND>(LParam);
        break;
    case WM_DRAWITEM:
        from = reinterpret_cast<const DRAWITEMSTRUCT*>(LParam)->hwndItem;
        break;
    case WM_SETCURSOR:
        // A child's default procedure offers WM_SETCURSOR to its parent first, with the window
        // under the pointer in WParam. That lets the control choose the pointer from here.
        from = reinterpret_cast<HWND>(WParam);
        break;
    default:
        return false;
    }
    TWnd* control = TWnd::FromHwnd(from);
    return control && control->OnReflected(Msg, WParam, LParam, Result);
}

// ---------------------------------------------------------------------------
// Buttons and check boxes

void TButton::Create(const TButtonCreateArgs& Args)
{
    DWORD style = BS_PUSHBUTTON | (Args.TabStop ? WS_TABSTOP : 0);
    // BS_ICON makes the button show the image set below. The text is still passed as the window
    // text, so Text() returns it even on a picture button.
    if (Args.Icon) style |= BS_ICON;
    CreateControl(L"BUTTON", Args.Text, style, 0, Args.Parent, Args.Id);
    // The wrapper never destroys the icon; its owner must keep it as long as the button shows it.
    if (Args.Icon) ::SendMessageW(FHwnd, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(Args.Icon));
}

SIZE TButton::IdealSize() const
{
    return CaptionSize(*this, 16, 8, 23);
}

// The button answers BM_CLICK by sending BN_CLICKED to its parent, so OnClick runs through the
// same reflection path as for the mouse, before this call returns.
void TButton::Click()
{
    ::SendMessageW(FHwnd, BM_CLICK, 0, 0);
}

bool TButton::OnReflected(UINT Msg, WPARAM WParam, LPARAM, LRESULT& Result)
{
    if (Msg == WM_COMMAND && HIWORD(WParam) == BN_CLICKED) {
        // Calling an empty std::function throws, so the handler is tested first. The click counts
        // as handled either way.
        if (OnClick) OnClick();
        Result = 0;
        return true;
    }
    return false;
}

void TCheckBox::Create(const TCheckBoxCreateArgs& Args)
{
    // BS_AUTOCHECKBOX flips the state before the notification goes out, so Checked() already gives
    // the new state inside OnClick.
    CreateControl(L"BUTTON", Args.Text, BS_AUTOCHECKBOX | WS_TABSTOP, 0, Args.Parent, Args.Id);
}

void TCheckBox::SetChecked(bool Value)
{
    ::SendMessageW(FHwnd, BM_SETCHECK, Value ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TCheckBox::Checked() const
{
    return ::SendMessageW(FHwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

SIZE TCheckBox::IdealSize() const
{
    // The box, the gap after it and room for the focus rectangle.
    return CaptionSize(*this, 13 + 6 + 4, 2, 17);
}

// Changes the style only; the caller still has to give the control a new height, for which
// WrappedHeight is meant.
void TCheckBox::SetWrapped(bool Wrap)
{
    const LONG style = ::GetWindowLongW(FHwnd, GWL_STYLE);
    const LONG want = Wrap ? (style | BS_MULTILINE) : (style & ~BS_MULTILINE);
    if (want != style) ::SetWindowLongW(FHwnd, GWL_STYLE, want);
}

// Measures the caption in the control's font, broken at the width left beside the box. With no
// scaling, Width 223 leaves 223 - 23 = 200 for text; three lines of 15 then give 45 + 4 = 49.
int TCheckBox::WrappedHeight(int Width) const
{
    const UINT dpi = DpiOf(FHwnd);
    const std::wstring text = ToWide(Text());
    // The part taken off is the same as in IdealSize. A Width smaller than that would make the
    // rectangle negative, so at least one pixel is kept.
    RECT r{0, 0, std::max(1, Width - Scale(13 + 6 + 4, dpi)), 0};
    HDC dc = ::GetDC(FHwnd);
    // A fresh DC holds the system font, which would give the wrong line breaks. The old font must
    // be selected again before the DC is released.
    const HGDIOBJ old = ::SelectObject(dc, Font());
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(FHwnd, dc);
    return r.bottom - r.top + Scale(4, dpi);
}

void TCheckBox::Click()
{
    ::SendMessageW(FHwnd, BM_CLICK, 0, 0);
}

bool TCheckBox::OnReflected(UINT Msg, WPARAM WParam, LPARAM, LRESULT& Result)
{
    if (Msg == WM_COMMAND && HIWORD(WParam) == BN_CLICKED) {
        if (OnClick) OnClick();
        Result = 0;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Edit box and drop-down list

void TEdit::Create(const TEditCreateArgs& Args)
{
    CreateControl(L"EDIT", Args.Text, ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, Args.Parent, Args.Id);
}

// EN_CHANGE also comes from SetText and arrives before that call returns, so an OnChange handler
// that sets the text of the same box calls itself again.
bool TEdit::OnReflected(UINT Msg, WPARAM WParam, LPARAM, LRESULT& Result)
{
    if (Msg == WM_COMMAND && HIWORD(WParam) == EN_CHANGE) {
        if (OnChange) OnChange();
        Result = 0;
        return true;
    }
    if (Msg == WM_COMMAND && HIWORD(WParam) == EN_KILLFOCUS) {
        if (OnLeave) OnLeave();
        Result = 0;
        return true;
    }
    return false;
}

void TComboBox::Create(const TComboBoxCreateArgs& Args)
{
    CreateControl(L"COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, Args.Parent, Args.Id);
    ::SendMessageW(FHwnd, CB_SETMINVISIBLE, static_cast<WPARAM>(Args.VisibleRows), 0);
}

// Clearing the list also drops the selection, so nothing is selected afterwards until Select is
// called.
void TComboBox::SetItems(const std::vector<std::string>& Items)
{
    ::SendMessageW(FHwnd, CB_RESETCONTENT, 0, 0);
    // The converted string is a temporary that lives until the SendMessageW call ends, which is
    // long enough for the list to copy it.
    for (const auto& item : Items)
        ::SendMessageW(FHwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(ToWide(item).c_str()));
}

int TComboBox::Count() const
{
    return static_cast<int>(::SendMessageW(FHwnd, CB_GETCOUNT, 0, 0));
}

std::string TComboBox::ItemText(int Index) const
{
    const LRESULT n = ::SendMessageW(FHwnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(Index), 0);
    // An index out of range gives an empty text, the same as an empty row does.
    if (n == CB_ERR) return {};
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    ::SendMessageW(FHwnd, CB_GETLBTEXT, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(text.data()));
    // Drops the terminator, for which the buffer had one extra character.
    text.resize(static_cast<std::size_t>(n));
    return ToUtf8(text);
}

// CB_SETCURSEL sends no CBN_SELCHANGE, so OnSelChange does not run; code that selects a row must
// do the follow-up work itself.
void TComboBox::Select(int Index)
{
    ::SendMessageW(FHwnd, CB_SETCURSEL, static_cast<WPARAM>(Index), 0);
}

int TComboBox::Selected() const
{
    const LRESULT i = ::SendMessageW(FHwnd, CB_GETCURSEL, 0, 0);
    return i == CB_ERR ? -1 : static_cast<int>(i);
}

// This is a minimum: the list never drops down narrower than the box itself.
void TComboBox::SetDroppedWidth(int Pixels)
{
    ::SendMessageW(FHwnd, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(Pixels), 0);
}

int TComboBox::DroppedWidth() const
{
    return static_cast<int>(::SendMessageW(FHwnd, CB_GETDROPPEDWIDTH, 0, 0));
}

bool TComboBox::OnReflected(UINT Msg, WPARAM WParam, LPARAM, LRESULT& Result)
{
    if (Msg == WM_COMMAND && HIWORD(WParam) == CBN_SELCHANGE) {
        if (OnSelChange) OnSelChange();
        Result = 0;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Tabs, progress bar

void TTabs::Create(const TTabsCreateArgs& Args)
{
    // WS_CLIPSIBLINGS keeps the tab control from painting over sibling windows that lie on its
    // display area.
    CreateControl(WC_TABCONTROLW, "", WS_TABSTOP | WS_CLIPSIBLINGS, 0, Args.Parent, Args.Id);
}

void TTabs::AddTab(std::string_view Caption)
{
    // pszText is a pointer to non-const characters, so the text needs a writable buffer that lasts
    // through the call below. The new tab goes in at index Count(), which is after the last one.
    std::wstring text = ToWide(Caption);
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    ::SendMessageW(FHwnd, TCM_INSERTITEMW, static_cast<WPARAM>(Count()), reinterpret_cast<LPARAM>(&item));
}

int TTabs::Count() const
{
    return static_cast<int>(::SendMessageW(FHwnd, TCM_GETITEMCOUNT, 0, 0));
}

// TCM_SETCURSEL sends no TCN_SELCHANGE, so after a call from code the caller must show the
// matching page itself.
void TTabs::Select(int Index)
{
    ::SendMessageW(FHwnd, TCM_SETCURSEL, static_cast<WPARAM>(Index), 0);
}

int TTabs::Selected() const
{
    return static_cast<int>(::SendMessageW(FHwnd, TCM_GETCURSEL, 0, 0));
}

// The values are sent as they come, without Scale, so the caller has to allow for the DPI. Each
// must fit in 16 bits, as both share one LPARAM.
void TTabs::SetPadding(int Horizontal, int Vertical)
{
    ::SendMessageW(FHwnd, TCM_SETPADDING, 0, MAKELPARAM(Horizontal, Vertical));
}

RECT TTabs::DisplayRect() const
{
    // TCM_ADJUSTRECT with FALSE turns a window rectangle into the area left for the page. It only
    // moves the edges inwards, so the parent's coordinates going in are the parent's coordinates
    // coming out.
    RECT r = Bounds();
    ::SendMessageW(FHwnd, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    return r;
}

bool TTabs::OnReflected(UINT Msg, WPARAM, LPARAM LParam, LRESULT& Result)
{
    // LParam points to an NMHDR only for WM_NOTIFY, so the message must be tested before the
    // pointer is read. The switch has already happened here, and Selected() gives the new tab.
    if (Msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(LParam)->code == TCN_SELCHANGE) {
        if (OnSelChange) OnSelChange();
        Result = 0;
        return true;
    }
    return false;
}

void TProgressBar::Create(const TProgressBarCreateArgs& Args)
{
    CreateControl(PROGRESS_CLASSW, "", 0, 0, Args.Parent, Args.Id);
    // Replaces the control's default range of 0 to 100. The call ends up as 0 to 1, so Max()
    // returns 1 on a new bar.
    SetRange(0);
}

// The 32-bit message is used because the older one packs both limits into 16 bits each.
void TProgressBar::SetRange(int Max)
{
    // An empty range would draw nothing useful; an idle bar is just empty.
    ::SendMessageW(FHwnd, PBM_SETRANGE32, 0, std::max(1, Max));
}

// The control moves a position outside the range to the nearest limit, so set the range before the
// position.
void TProgressBar::SetPos(int Position)
{
    ::SendMessageW(FHwnd, PBM_SETPOS, static_cast<WPARAM>(Position), 0);
}

int TProgressBar::Pos() const
{
    return static_cast<int>(::SendMessageW(FHwnd, PBM_GETPOS, 0, 0));
}

int TProgressBar::Max() const
{
    return static_cast<int>(::SendMessageW(FHwnd, PBM_GETRANGE, FALSE, 0));
}

// ---------------------------------------------------------------------------
// Labels, framed text, bevel

void TLabel::Create(const TLabelCreateArgs& Args)
{
    // Colour and link flag are stored before the window exists, so they are ready for the first
    // message reflected from it.
    FTextColor = Args.TextColor;
    FLink = Args.Link;
    // Without SS_NOTIFY a static control sends no STN_CLICKED and lets the mouse through to the
    // window behind it, so neither the click nor the hand pointer would work.
    CreateControl(L"STATIC", Args.Text, SS_LEFT | SS_NOPREFIX | (Args.Link ? SS_NOTIFY : 0), 0, Args.Parent, Args.Id);
}

SIZE TLabel::IdealSize() const
{
    return CaptionSize(*this, 2, 0, 13);
}

bool TLabel::OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result)
{
    switch (Msg) {
    case WM_CTLCOLORSTATIC: {
        // The grey of a disabled label wins over the colour given at creation, and the system's
        // button text colour is used when none was given.
        HDC dc = reinterpret_cast<HDC>(WParam);
        ::SetTextColor(dc, !Enabled()   ? ::GetSysColor(COLOR_GRAYTEXT)
                           : FTextColor ? *FTextColor
                                        : ::GetSysColor(COLOR_BTNTEXT));
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        // The parent must answer with the brush for the background. A system colour brush is
        // shared and must not be deleted.
        Result = reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        return true;
    }
    case WM_COMMAND:
        if (FLink && HIWORD(WParam) == STN_CLICKED) {
            if (OnClick) OnClick();
            Result = 0;
            return true;
        }
        return false;
    case WM_SETCURSOR:
        if (FLink) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            // TRUE ends the processing of the message; otherwise the default handling would set
            // the arrow again.
            Result = TRUE;
            return true;
        }
        return false;
    default:
        (void)LParam;
        return false;
    }
}

void TLinkButton::Create(const TLinkButtonCreateArgs& Args)
{
    // Owner drawing makes the button send WM_DRAWITEM to its parent, so it is painted only if the
    // parent reflects that message.
    FTextColor = Args.TextColor;
    CreateControl(L"BUTTON", Args.Text, BS_OWNERDRAW | BS_NOTIFY | (Args.TabStop ? WS_TABSTOP : 0), 0, Args.Parent,
                  Args.Id);
}

SIZE TLinkButton::IdealSize() const
{
    // Room for the focus frame around the text.
    return CaptionSize(*this, 4, 2, 13);
}

void TLinkButton::Click()
{
    ::SendMessageW(FHwnd, BM_CLICK, 0, 0);
}

bool TLinkButton::OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result)
{
    switch (Msg) {
    case WM_COMMAND:
        // BS_NOTIFY brings further codes, such as focus changes; these are left to the parent.
        if (HIWORD(WParam) == BN_CLICKED) {
            if (OnClick) OnClick();
            Result = 0;
            return true;
        }
        return false;
    case WM_SETCURSOR:
        ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
        Result = TRUE;
        return true;
    case WM_DRAWITEM: {
        // The whole item is drawn again each time. The background fill has to come first:
        // DrawFocusRect inverts pixels, so drawing over an old frame would erase it instead of
        // showing it.
        const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(LParam);
        HDC dc = di->hDC;
        RECT r = di->rcItem;
        ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
        const std::wstring text = ToWide(Text());
        const HGDIOBJ old = ::SelectObject(dc, Font());
        ::SetTextColor(dc, (di->itemState & ODS_DISABLED) ? ::GetSysColor(COLOR_GRAYTEXT) : FTextColor);
        ::SetBkMode(dc, TRANSPARENT);
        // Leaves room for the focus frame on the left; the padding of 4 in IdealSize covers this 2
        // and the same on the right.
        RECT inner{r.left + Scale(2, DpiOf(FHwnd)), r.top, r.right, r.bottom};
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &inner,
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        ::SelectObject(dc, old);
        // ODS_NOFOCUSRECT is set while Windows hides the keyboard cues, for example as long as
        // only the mouse has been used.
        if ((di->itemState & ODS_FOCUS) && !(di->itemState & ODS_NOFOCUSRECT)) ::DrawFocusRect(dc, &r);
        Result = TRUE;
        return true;
    }
    default:
        return false;
    }
}

void TFramedText::Create(const TFramedTextCreateArgs& Args)
{
    FTextColor = Args.TextColor;
    FBackground = Args.Background;
    CreateControl(L"STATIC", Args.Text, SS_OWNERDRAW, 0, Args.Parent, Args.Id);
}

bool TFramedText::OnReflected(UINT Msg, WPARAM, LPARAM LParam, LRESULT& Result)
{
    if (Msg != WM_DRAWITEM) return false;
    const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(LParam);
    HDC dc = di->hDC;
    RECT r = di->rcItem;
    // Made anew for each paint and deleted straight after the fill, as GDI objects left behind
    // would add up.
    HBRUSH back = ::CreateSolidBrush(FBackground);
    ::FillRect(dc, &r, back);
    ::DeleteObject(back);
    ::FrameRect(dc, &r, ::GetSysColorBrush(COLOR_WINDOWFRAME));

    const std::wstring text = ToWide(Text());
    const HGDIOBJ oldFont = ::SelectObject(dc, Font());
    ::SetTextColor(dc, FTextColor);
    ::SetBkMode(dc, TRANSPARENT);
    const int pad = Scale(4, DpiOf(FHwnd));
    RECT inner{r.left + pad, r.top + 1, r.right - pad, r.bottom - 1};
    // DT_CALCRECT overwrites the rectangle it is given, so the measuring is done on a copy and
    // inner keeps its full size.
    RECT measure = inner;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measure,
                DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    const int height = measure.bottom - measure.top;
    // DT_VCENTER works for a single line only, so the top is worked out by hand. In an item 100
    // high inner runs from 1 to 99; text 30 high moves it down by (98 - 30) / 2 = 34. Text taller
    // than the box would give a negative offset, so it starts at the top and is cut off below.
    inner.top += std::max(0L, ((inner.bottom - inner.top) - height) / 2);
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &inner, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
    ::SelectObject(dc, oldFont);
    Result = TRUE;
    return true;
}

void TBevel::Create(const TBevelCreateArgs& Args)
{
    CreateControl(L"STATIC", "", SS_ETCHEDHORZ, 0, Args.Parent, Args.Id);
}

// ---------------------------------------------------------------------------
// Status log

void TLog::Create(const TLogCreateArgs& Args)
{
    // Without a horizontal scroll the edit control wraps at its width.
    CreateControl(L"EDIT", "", ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | ES_NOHIDESEL | WS_TABSTOP,
                  WS_EX_CLIENTEDGE, Args.Parent, Args.Id);
    // No limit but memory.
    ::SendMessageW(FHwnd, EM_SETLIMITTEXT, 0, 0);
}

// Deletes from the length noted by AppendLine up to the end, including the line break put in
// front. After "abc" and then "de" the text is 7 long and the range is 3 to 7. Only one step is
// remembered: a second call finds an empty range and removes nothing.
void TLog::RemoveLast()
{
    const int end = ::GetWindowTextLengthW(FHwnd);
    ::SendMessageW(FHwnd, EM_SETSEL, static_cast<WPARAM>(FLengthBefore), end);
    ::SendMessageW(FHwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
    FEmpty = FEmptyBefore;
}

void TLog::AppendLine(std::string_view Utf8)
{
    std::wstring text = WithCrLf(ToWide(Utf8));
    // The break goes before a new line, not after it, so the log never ends in a spare empty line
    // of its own making. The flag is needed because a log holding one empty line also has length
    // zero.
    if (!FEmpty) text.insert(0, L"\r\n");
    // Must be saved before FEmpty is overwritten, as RemoveLast restores it.
    FEmptyBefore = FEmpty;
    FEmpty = false;
    const int end = ::GetWindowTextLengthW(FHwnd);
    // Counted in the control's own characters, after line breaks are converted, since EM_SETSEL
    // uses the same count.
    FLengthBefore = end;
    ::SendMessageW(FHwnd, EM_SETSEL, static_cast<WPARAM>(end), end);
    ::SendMessageW(FHwnd, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageW(FHwnd, EM_SCROLLCARET, 0, 0);
}

void TLog::Clear()
{
    ::SetWindowTextW(FHwnd, L"");
    // All three fields are reset together, so that RemoveLast after Clear has nothing to take
    // back.
    FEmpty = true;
    FEmptyBefore = true;
    FLengthBefore = 0;
}

std::vector<std::string> TLog::Lines() const
{
    std::vector<std::string> lines;
    // Tells a log without lines from one holding a single empty line; the window text is empty in
    // both cases.
    if (FEmpty) return lines;
    const std::wstring text = WindowTextOf(FHwnd);
    std::size_t pos = 0;
    for (;;) {
        const auto end = text.find(L"\r\n", pos);
        // For "a\r\nb" the first pass finds the break at 1 and takes "a", then continues at 3; the
        // second finds none and takes the rest. Lines that are merely wrapped on screen hold no
        // break and stay whole.
        lines.push_back(ToUtf8(std::wstring_view(text).substr(pos, end == std::wstring::npos ? end : end - pos)));
        if (end == std::wstring::npos) break;
        pos = end + 2;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// Tool tips

TToolTip::~TToolTip()
{
    // An owned window is destroyed together with its owner, so it may already be gone by now.
    if (FHwnd && ::IsWindow(FHwnd)) ::DestroyWindow(FHwnd);
}

void TToolTip::Create(const TToolTipCreateArgs& Args)
{
    FOwner = Args.Owner;
    FHwnd = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Args.Owner, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
}

void TToolTip::AddTool(const TWnd& Control, std::string_view Text)
{
    std::wstring text = ToWide(Text);
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    // TTF_IDISHWND says that uId is a window handle. TTF_SUBCLASS lets the tip watch the control's
    // mouse messages itself; without it the program would have to relay them.
    ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    ti.hwnd = ::GetParent(Control.Hwnd());
    ti.uId = reinterpret_cast<UINT_PTR>(Control.Hwnd());
    ti.lpszText = text.data();
    ::SendMessageW(FHwnd, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
}

std::string TToolTip::TextOf(const TWnd& Control) const
{
    wchar_t buffer[256] = {};
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    // The tip finds a tool by hwnd and uId together, so both must be filled exactly as in AddTool.
    // The control must therefore still have the same parent.
    ti.hwnd = ::GetParent(Control.Hwnd());
    ti.uId = reinterpret_cast<UINT_PTR>(Control.Hwnd());
    ti.lpszText = buffer;
    ::SendMessageW(FHwnd, TTM_GETTEXTW, std::size(buffer), reinterpret_cast<LPARAM>(&ti));
    return ToUtf8(win32::UpToNul(buffer, std::size(buffer)));
}

// ---------------------------------------------------------------------------
// Panel

void TPanel::Create(const TPanelCreateArgs& Args)
{
    // A window class can be registered only once per module, so the static initialiser does it on
    // the first Create and later panels reuse it.
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &TPanel::WndProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // Windows expects a system colour as its index plus one, so that index zero is not taken
        // for a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kPanelClass;
        return ::RegisterClassExW(&wc);
    }();
    (void)atom;
    // WS_CLIPCHILDREN keeps the panel's background from being painted over its controls, which
    // would make them flicker.
    CreateControl(kPanelClass, "", WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, Args.Parent, Args.Id);
}

LRESULT CALLBACK TPanel::WndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    LRESULT result = 0;
    // No panel object is needed here, since the sender's handle in the message leads to the
    // wrapper. This also holds for messages that arrive while the panel is still being created.
    if (ReflectToControl(Msg, WParam, LParam, result)) return result;
    return ::DefWindowProcW(Wnd, Msg, WParam, LParam);
}

} // namespace tkv::winui
