/*
 * Builds the main window from the control table and is the view that the page logic drives.
 * Messages enter through WndProc, go to the child wrappers first and then to HandleMessage; user
 * actions on controls pass UserEvent to FLogic, which works back on the controls through the view
 * methods. Keys have to pass PreTranslate before dispatch. Layout derives places from the table,
 * FDpi and the space captions need, while FSmallestFrame caches the least frame size. The set-up
 * order matters: window, event loop, logic, controls, then FormCreate; the destructor takes the
 * logic down before the windows.
 */
#include "STWindow.h"

#include "Dialogs.h"
#include "Resources.h"
#include "base/Utf16_win32.h"
#include "logic/FramePlace.h"
#include "logic/Messages.h"

#include <shellapi.h>

#include <algorithm>
#include <exception>

namespace tkv::winui {

using win32::ToWide;

namespace {

using enum TControlId;
using K = TControlKind;

constexpr const wchar_t* kWindowClass = L"TkvStimeWindow";
// Control ids of the window: clear of IDOK and IDCANCEL, which the dialog
// keys send to the window itself.
constexpr int kFirstControlId = 100;

RECT ToRect(const TRect& R)
{
    return RECT{R.Left, R.Top, R.Right(), R.Bottom()};
}

// Rounds the four numbers separately, so a scaled right edge may differ by a pixel from the scaled
// sum of left and width.
TRect ScaleRect(const TRect& R, UINT Dpi)
{
    return TRect{Scale(R.Left, Dpi), Scale(R.Top, Dpi), Scale(R.Width, Dpi), Scale(R.Height, Dpi)};
}

TSize ScaleSize(const TSize& S, UINT Dpi)
{
    return TSize{Scale(S.Width, Dpi), Scale(S.Height, Dpi)};
}

TSize ClientSize(HWND Wnd)
{
    RECT r{};
    ::GetClientRect(Wnd, &r);
    return TSize{r.right - r.left, r.bottom - r.top};
}

COLORREF ToColorRef(const TRgb& C)
{
    return RGB(C.R, C.G, C.B);
}

// Check boxes, radio buttons and group boxes share the "Button" class, so the class name alone
// does not decide; the type bits of the style do.
bool IsPushButton(HWND Wnd)
{
    wchar_t cls[16] = {};
    ::GetClassNameW(Wnd, cls, 16);
    if (lstrcmpiW(cls, L"Button") != 0) return false;
    const LONG type = ::GetWindowLongW(Wnd, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

// The frame a window returns to from maximized, in screen coordinates (the
// placement's are the work area's, which start after a task bar at the left or top).
RECT NormalFrame(HWND Wnd)
{
    WINDOWPLACEMENT wp{};
    wp.length = sizeof wp;
    ::GetWindowPlacement(Wnd, &wp);
    RECT r = wp.rcNormalPosition;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // With a 40-pixel task bar at the left, the work area starts 40 after the monitor, and the
    // frame moves right by 40. With the bar at the right or bottom both differences are 0.
    if (::GetMonitorInfoW(::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST), &mi))
        ::OffsetRect(&r, mi.rcWork.left - mi.rcMonitor.left, mi.rcWork.top - mi.rcMonitor.top);
    return r;
}

// The page logic names the failure; nothing else reaches the user.
void ShowLastResortFailure(IWindowDialogs* Dialogs, const char* Text)
{
    if (Dialogs) Dialogs->ShowFailure(Text);
}

// The wrapper of a push button that looks like the default one while it has
// the focus, as buttons in dialogs do, so Enter presses it.
class TFocusButton final : public TButton {
public:
    // Catches the focus notifications, which arrive only after AddNotify, and swaps the button's
    // style; TRUE has it redrawn. Other messages go on to TButton, clicks included.
    bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override
    {
        if (Msg == WM_COMMAND && (HIWORD(WParam) == BN_SETFOCUS || HIWORD(WParam) == BN_KILLFOCUS)) {
            ::SendMessageW(FHwnd, BM_SETSTYLE, HIWORD(WParam) == BN_SETFOCUS ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
            Result = 0;
            return true;
        }
        return TButton::OnReflected(Msg, WParam, LParam, Result);
    }
    // Without BS_NOTIFY a button sends no BN_SETFOCUS or BN_KILLFOCUS. To be called after Create,
    // as it changes the style of the existing window.
    void AddNotify() { ::SetWindowLongW(FHwnd, GWL_STYLE, ::GetWindowLongW(FHwnd, GWL_STYLE) | BS_NOTIFY); }
};

} // namespace

// Brings the window up completely but leaves it hidden; Show makes it visible. Settings is kept by
// reference and has to outlive the window.
TSTWindow::TSTWindow(TSTSettings& Settings, TSTWindowOptions Options)
    : FSettings(Settings), FOptions(std::move(Options))
{
    if (!FOptions.Dialogs) FOptions.Dialogs = std::make_unique<TWin32Dialogs>();

    // A static local, so the class is registered once per process and later windows reuse it.
    static const ATOM atom = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = &TSTWindow::WndProc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hIcon = static_cast<HICON>(::LoadImageW(wc.hInstance, MAKEINTRESOURCEW(TKV_IDI_APP), IMAGE_ICON,
                                                   ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
        wc.hIconSm =
            static_cast<HICON>(::LoadImageW(wc.hInstance, MAKEINTRESOURCEW(TKV_IDI_APP), IMAGE_ICON,
                                            ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // The class takes a system colour in place of a brush handle, as its index plus one.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kWindowClass;
        return ::RegisterClassExW(&wc);
    }();
    (void)atom;

    // The designed bounds until the stored placement is restored.
    FHwnd = ::CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, ToWide(wmsg::FormCaption).c_str(),
                              WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 445, 229, DesignedWindowSize.Width,
                              DesignedWindowSize.Height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    // The dialogs are made before the window exists, so they learn their owner here. Another
    // implementation given in the options has no owner to set and is left as it is.
    if (auto* real = dynamic_cast<TWin32Dialogs*>(FOptions.Dialogs.get())) real->SetOwner(FHwnd);
    // Files and folders dropped on the window open on their page.
    ::DragAcceptFiles(FHwnd, TRUE);

    // Work run by the loop is guarded by the page logic once that exists. The lambda looks at
    // FLogic at each call because the logic is created after the loop.
    FLoop = std::make_unique<TWin32EventLoop>([this](const std::function<void()>& Fn) {
        if (FLogic)
            FLogic->Guard(Fn);
        else
            Guarded(Fn);
    });
    // The logic is handed this window, the dialogs and the loop by reference, so all three have to
    // exist before it and go after it.
    FLogic =
        std::make_unique<TPageLogic>(FSettings, *this, *FOptions.Dialogs, *FLoop, FOptions.LinkFactory, FOptions.Ports);

    // One layout at the end instead of one per step of the set-up.
    FLayoutSuspended = true;
    // The density is known only now that the window exists; until here the window has its size in
    // unscaled design pixels, and the block below corrects that.
    FDpi = DpiOf(FHwnd);
    FToolTip.Create({FHwnd});
    CreateControls();
    ApplyDpi(FDpi);
    {
        RECT r{};
        ::GetWindowRect(FHwnd, &r);
        ::SetWindowPos(FHwnd, nullptr, 0, 0, Scale(DesignedWindowSize.Width, FDpi),
                       Scale(DesignedWindowSize.Height, FDpi), SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOMOVE);
    }
    // Runs after the controls and fonts are in place, because the logic reads and sets controls
    // through the view methods.
    FLogic->FormCreate();
    FLayoutSuspended = false;
    Layout();
}

TSTWindow::~TSTWindow()
{
    // The placement is stored and a running exchange ends while the controls
    // still exist.
    if (FLogic) {
        // An exception must not leave a destructor; a failure in here is dropped so the rest of
        // the teardown still runs.
        try {
            FLogic->FormDestroy();
        } catch (...) {
        }
    }
    // The logic goes first, as it refers to the loop.
    FLogic.reset();
    FLoop.reset();
    // With the user data cleared, WndProc passes the messages of the destruction to DefWindowProcW
    // instead of calling into a half-destroyed object.
    if (FHwnd) {
        ::SetWindowLongPtrW(FHwnd, GWLP_USERDATA, 0);
        ::DestroyWindow(FHwnd);
    }
    // Icons set with BM_SETIMAGE stay the program's to destroy. This comes after DestroyWindow,
    // when no button shows them any more.
    for (HICON icon : FIcons)
        if (icon) ::DestroyIcon(icon);
}

void TSTWindow::Show(int ShowCommand)
{
    // Maximized, the frame set before stays the one it returns to.
    if (FStartMaximized && (ShowCommand == SW_SHOWNORMAL || ShowCommand == SW_SHOW || ShowCommand == SW_SHOWDEFAULT))
        ShowCommand = SW_SHOWMAXIMIZED;
    ::ShowWindow(FHwnd, ShowCommand);
    // FormShow runs at the first showing alone; later calls just change the show state.
    if (FShown) return;
    FShown = true;
    // The page logic gives the focus (Go, or where Go's rule sends it).
    FLogic->Guard([this] { FLogic->FormShow(); });
}

// Null when the control could not be created; callers test for that.
HWND TSTWindow::ControlHwnd(TControlId Id) const
{
    const TWnd* w = Wnd(Id);
    return w ? w->Hwnd() : nullptr;
}

std::vector<std::string> TSTWindow::LogLines() const
{
    const auto* log = As<TLog>(mmoStatus);
    return log ? log->Lines() : std::vector<std::string>{};
}

std::string TSTWindow::HintOf(TControlId Id) const
{
    const TWnd* w = Wnd(Id);
    return w ? FToolTip.TextOf(*w) : std::string();
}

// ---------------------------------------------------------------------------
// Controls from the table

HWND TSTWindow::ParentHwnd(const TControlInfo& Info) const
{
    // A parent has to stand before its children in the table: ControlHwnd finds only controls
    // already stored.
    if (Info.Parent == None) return FHwnd;
    return ControlHwnd(Info.Parent);
}

void TSTWindow::CreateControls()
{
    for (const TControlInfo& info : Controls()) CreateControl(info);
    // The order in which Tab visits the controls, as MoveFocus walks it.
    FTabChain = TabChain();
    ShowActivePage();
}

// Makes the wrapper for one table row, connects its events and stores it in FControls under its
// id. The handlers capture the id by value, so they do not depend on local variables after this
// returns.
void TSTWindow::CreateControl(const TControlInfo& Info)
{
    const HWND parent = ParentHwnd(Info);
    // The enum value is offset by 100: the control with value 5 gets window id 105, clear of IDOK
    // (1) and IDCANCEL (2).
    const int id = kFirstControlId + static_cast<int>(Info.Id);
    const TControlId cid = Info.Id;
    std::unique_ptr<TWnd> control;
    switch (Info.Kind) {
    case K::Button: {
        auto b = std::make_unique<TFocusButton>();
        // A negative TabOrder in the table marks a control that is no tab stop.
        b->Create({parent, id, Info.Caption, nullptr, Info.TabOrder >= 0});
        b->AddNotify();
        b->OnClick = [this, cid] { UserEvent(cid); };
        control = std::move(b);
        break;
    }
    case K::FlatButton: {
        auto b = std::make_unique<TButton>();
        // The picture comes with the density (ApplyDpi).
        b->Create({parent, id, Info.Caption, nullptr, Info.TabOrder >= 0});
        ::SetWindowLongW(b->Hwnd(), GWL_STYLE, ::GetWindowLongW(b->Hwnd(), GWL_STYLE) | BS_ICON | BS_FLAT);
        b->OnClick = [this, cid] { UserEvent(cid); };
        control = std::move(b);
        break;
    }
    case K::CheckBox: {
        auto c = std::make_unique<TCheckBox>();
        c->Create({parent, id, Info.Caption});
        c->SetChecked(Info.Checked);
        c->OnClick = [this, cid] { UserEvent(cid); };
        control = std::move(c);
        break;
    }
    case K::Edit: {
        auto e = std::make_unique<TEdit>();
        e->Create({parent, id, Info.Caption});
        // Fires for changes made by the program too; UserEvent drops those while SetText is at
        // work.
        e->OnChange = [this, cid] { UserEvent(cid); };
        e->OnLeave = [this, cid] {
            // Only for a move to another control of this window.
            const HWND to = ::GetFocus();
            // GetFocus gives null when the focus went to another program, and a dialog is no child
            // of this window; neither counts as leaving the box.
            if (FLogic && to && ::IsChild(FHwnd, to)) FLogic->Guard([this, cid] { FLogic->EditLeft(cid); });
        };
        control = std::move(e);
        break;
    }
    case K::DropDown: {
        auto c = std::make_unique<TComboBox>();
        c->Create({parent, id, Info.VisibleRows > 0 ? Info.VisibleRows : 8});
        c->OnSelChange = [this, cid] { UserEvent(cid); };
        control = std::move(c);
        break;
    }
    case K::LinkLabel: {
        auto l = std::make_unique<TLinkButton>();
        l->Create({parent, id, Info.Caption, ToColorRef(Info.TextColor), Info.TabOrder >= 0});
        l->OnClick = [this, cid] { UserEvent(cid); };
        control = std::move(l);
        break;
    }
    case K::Label: {
        auto l = std::make_unique<TLabel>();
        std::optional<COLORREF> color;
        if (Info.Look & lfTextRgb) color = ToColorRef(Info.TextColor);
        // Comes second so that grey wins when a label has both looks.
        if (Info.Look & lfGreyText) color = ::GetSysColor(COLOR_GRAYTEXT);
        l->Create({parent, id, Info.Caption, color, Info.Kind == K::LinkLabel || (Info.Look & lfHandCursor)});
        l->OnClick = [this, cid] { UserEvent(cid); };
        control = std::move(l);
        break;
    }
    case K::StaticText: {
        auto t = std::make_unique<TFramedText>();
        t->Create({parent, id, Info.Caption,
                   (Info.Look & lfTextRgb) ? ToColorRef(Info.TextColor) : ::GetSysColor(COLOR_BTNTEXT),
                   (Info.Look & lfWhiteBack) ? RGB(255, 255, 255) : ::GetSysColor(COLOR_BTNFACE)});
        control = std::move(t);
        break;
    }
    case K::Bevel: {
        auto b = std::make_unique<TBevel>();
        b->Create({parent, id});
        control = std::move(b);
        break;
    }
    case K::ProgressBar: {
        auto p = std::make_unique<TProgressBar>();
        p->Create({parent, id});
        control = std::move(p);
        break;
    }
    case K::Memo: {
        auto m = std::make_unique<TLog>();
        m->Create({parent, id});
        control = std::move(m);
        break;
    }
    case K::PageControl: {
        auto t = std::make_unique<TTabs>();
        t->Create({parent, id});
        // The page is switched before the logic hears of it, so the logic already finds the new
        // page's controls visible.
        t->OnSelChange = [this, cid] {
            ShowActivePage();
            UserEvent(cid);
        };
        control = std::move(t);
        break;
    }
    case K::Page: {
        // Tabs get their index in the order the pages stand in the table. ShowActivePage matches
        // that index with kPages, so both orders have to agree.
        if (auto* tabs = As<TTabs>(Info.Parent)) tabs->AddTab(Info.Caption);
        auto p = std::make_unique<TPanel>();
        p->Create({parent, id});
        control = std::move(p);
        break;
    }
    }
    // A control whose window could not be made is not stored. Its slot stays empty, and the view
    // methods then do nothing or return an empty value.
    if (!control || !control->Hwnd()) return;
    // Whether a page shows is decided by ShowActivePage from the selected tab, not by its table
    // row.
    if (Info.Kind != K::Page) {
        if (!Info.Visible) control->SetVisible(false);
        if (!Info.Enabled) control->SetEnabled(false);
    }
    if (Info.Hint && *Info.Hint) FToolTip.AddTool(*control, Info.Hint);
    FControls[static_cast<std::size_t>(Info.Id)] = std::move(control);
}

// ---------------------------------------------------------------------------
// Density, fonts and places

void TSTWindow::ApplyDpi(UINT Dpi)
{
    // Runs at set-up and again when the window's density changes. It replaces fonts and icons,
    // drops the cached least frame and lays out anew; during set-up Layout returns at once because
    // it is suspended.
    FDpi = Dpi;
    const LOGFONTW base = GuiLogFont(Dpi);
    FFont = TFont(base);
    for (const TControlInfo& info : Controls()) {
        TWnd* w = Wnd(info.Id);
        if (!w) continue;
        HFONT font = FFont.Get();
        auto& own = FOwnFonts[static_cast<std::size_t>(info.Id)];
        own.Reset();
        if (info.FontHeight > 0 || (info.Look & lfUnderline)) {
            LOGFONTW lf = base;
            // Scales the base height by the designed proportion and keeps its negative sign: with
            // a base of -18, a FontHeight half as large again as DesignedFontHeight gives -27.
            if (info.FontHeight > 0) lf.lfHeight = ::MulDiv(base.lfHeight, info.FontHeight, DesignedFontHeight);
            if (info.Look & lfUnderline) lf.lfUnderline = TRUE;
            own = TFont(lf);
            font = own.Get();
        }
        // Done for every control, with or without a font of its own, because the assignments above
        // have deleted the fonts used before.
        w->SetFont(font);
        if (info.Picture != TPicture::None) {
            HICON& icon = FIcons[static_cast<std::size_t>(info.Id)];
            if (icon) ::DestroyIcon(icon);
            // The table's unscaled place picks the size: a button whose smaller side is at least
            // 32 gets 24 pixels, a smaller one 20. At 144 dpi that makes 36 and 30.
            const int size = Scale(std::min(info.Place.Width, info.Place.Height) >= 32 ? 24 : 20, Dpi);
            icon = static_cast<HICON>(
                ::LoadImageW(::GetModuleHandleW(nullptr),
                             MAKEINTRESOURCEW(info.Picture == TPicture::Stop ? TKV_IDI_STOP : TKV_IDI_REFRESH),
                             IMAGE_ICON, size, size, 0));
            ::SendMessageW(w->Hwnd(), BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
        }
    }
    // Room around the tabs' captions, at every density.
    if (auto* tabs = As<TTabs>(pgcMethods)) tabs->SetPadding(Scale(6, Dpi), Scale(3, Dpi));
    ::SendMessageW(FToolTip.Hwnd(), WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Get()), FALSE);
    // Measured anew with the fonts of this density.
    FSmallestFrame.reset();
    Layout();
}

void TSTWindow::Layout()
{
    // Size messages already arrive while the window is being created, before the tabs exist; they
    // are ignored, and the constructor lays out once at its end.
    if (FLayoutSuspended || !FHwnd || !Wnd(pgcMethods)) return;
    LayoutChildrenOf(None, ScaleSize(DesignedClientSize, FDpi), ClientSize(FHwnd));
}

// Gives the place a control needs for its text, starting from Placed. With Apply false it just
// measures; with true it also switches a check box to wrapped text or back, so the layout must
// pass true.
TRect TSTWindow::FitToCaption(const TControlInfo& Info, TRect Placed, int ParentWidth, bool Apply)
{
    TWnd* w = Wnd(Info.Id);
    // Edits and drop-downs: as high as a line of the font and their frame.
    const auto boxHeight = [this] { return int(TextExtent(FFont.Get(), L"").cy) + Scale(8, FDpi); };
    switch (Info.Kind) {
    case K::Button:
    case K::CheckBox:
    case K::Label:
    case K::LinkLabel: {
        // A caption is never cut: the control grows to what its text needs
        // in the system's font at this density, by the rule both windows
        // share.
        SIZE ideal{};
        if (auto* b = dynamic_cast<TButton*>(w))
            ideal = b->IdealSize();
        else if (auto* c = dynamic_cast<TCheckBox*>(w))
            ideal = c->IdealSize();
        else if (auto* l = dynamic_cast<TLabel*>(w))
            ideal = l->IdealSize();
        else if (auto* k = dynamic_cast<TLinkButton*>(w))
            ideal = k->IdealSize();
        auto* check = dynamic_cast<TCheckBox*>(w);
        std::function<int(int)> wrapped;
        // Left empty for the other kinds: a check box alone can tell its height at a given width,
        // so it alone can be wrapped.
        if (check) wrapped = [check](int Width) { return check->WrappedHeight(Width); };
        const TCaptionFit fit =
            FitCaption(Info, Placed, TSize{int(ideal.cx), int(ideal.cy)}, ParentWidth, Scale(4, FDpi), wrapped);
        if (check && Apply) check->SetWrapped(fit.Wrapped);
        return fit.Place;
    }
    case K::Edit:
        // The wanted width is the present one, so just the height of an edit box can call for more
        // room.
        return FitCaption(Info, Placed, TSize{Placed.Width, boxHeight()}, ParentWidth, 0).Place;
    case K::DropDown:
        // Closed; the box sizes itself.
        Placed.Height = std::max(Placed.Height, boxHeight());
        return Placed;
    default:
        return Placed;
    }
}

TSize TSTWindow::SmallestFrame()
{
    // Measured again only when the font or a caption changed: the system asks
    // at every step of a resize.
    if (!FSmallestFrame) FSmallestFrame = MeasureSmallestFrame();
    // When measuring was not possible the cache stays empty: this call gets the designed minimum,
    // and the next one tries again.
    return FSmallestFrame.value_or(ScaleSize(MinimumWindowSize, FDpi));
}

// Works out the least frame in which the fitted controls do not clash, without moving a control.
// Empty while controls are missing or the window is minimized.
std::optional<TSize> TSTWindow::MeasureSmallestFrame()
{
    if (!FHwnd || !Wnd(pgcMethods)) return std::nullopt;
    // Every control fitted at its parent's designed size, and a page's size
    // while the window's client is designed, measured on the tabs as they
    // are now (the font and the density decide their height).
    const TSize designedClient = ScaleSize(DesignedClientSize, FDpi);
    const TSize designedPage = ScaleSize(DesignedPageSize, FDpi);
    const TRect tabs = ScaleRect(Control(pgcMethods).Place, FDpi);
    // TCM_ADJUSTRECT with FALSE turns the tab control's rectangle into the area left for a page,
    // below the tabs.
    RECT display{0, 0, tabs.Width, tabs.Height};
    ::SendMessageW(Wnd(pgcMethods)->Hwnd(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
    const TSize page{display.right - display.left, display.bottom - display.top};
    std::array<TRect, kControlCount> fitted{};
    for (const TControlInfo& info : Controls()) {
        if (!Wnd(info.Id)) return std::nullopt;
        // Wrapped at the width the layout gives them.
        const int parentWidth = info.Parent == None                    ? designedClient.Width
                                : Control(info.Parent).Kind == K::Page ? page.Width
                                                                       : tabs.Width;
        // False: measuring must not change the wrapping of the check boxes on screen.
        fitted[std::size_t(info.Id)] = FitToCaption(info, ScaleRect(info.Place, FDpi), parentWidth, false);
    }
    const TSize client = UnclashedClientSize(fitted, designedClient, designedPage, designedClient, page, 0);
    // The frame around that client, as the window has it now.
    RECT frame{}, inside{};
    ::GetWindowRect(FHwnd, &frame);
    ::GetClientRect(FHwnd, &inside);
    // A minimized window has no client area, so the difference below would not be the width of its
    // borders.
    if (::IsIconic(FHwnd) || inside.right <= 0 || inside.bottom <= 0) return std::nullopt;
    // A frame 816 wide around a client of 800 leaves 16 for the borders.
    const int frameWidth = (frame.right - frame.left) - inside.right;
    const int frameHeight = (frame.bottom - frame.top) - inside.bottom;
    const TSize least = ScaleSize(MinimumWindowSize, FDpi);
    return TSize{std::max(least.Width, client.Width + frameWidth), std::max(least.Height, client.Height + frameHeight)};
}

// Places the direct children of Parent and goes down into the tab control and its pages.
// DesignedClient is the parent's size in the design, Client its size now, both in pixels of the
// present density; the anchors spread the difference between them.
void TSTWindow::LayoutChildrenOf(TControlId Parent, TSize DesignedClient, TSize Client)
{
    for (const TControlInfo& info : Controls()) {
        if (info.Parent != Parent) continue;
        TWnd* w = Wnd(info.Id);
        if (!w) continue;
        TRect r = FitToCaption(info, PlaceAnchored(ScaleRect(info.Place, FDpi), info.Anchors, DesignedClient, Client),
                               Client.Width, true);
        // A box 30 high with 8 visible rows is given 30 * 9 = 270; at least one row is counted,
        // even if the table names none.
        if (info.Kind == K::DropDown) {
            // The height asked for includes the list.
            r.Height *= 1 + std::max(1, info.VisibleRows);
        } else if (info.Kind == K::Bevel && (info.Look & lfBottomLine)) {
            // The top moves before the height changes, because Bottom() is worked out from both. A
            // bevel at 10 with height 40 gets its line at 48 at 96 dpi.
            r.Top = r.Bottom() - Scale(2, FDpi);
            r.Height = 2;
        }
        if (info.Kind == K::Page) {
            // The page fills the area below the tabs.
            RECT display{0, 0, Client.Width, Client.Height};
            ::SendMessageW(ParentHwnd(info), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
            w->SetBounds(display);
        } else {
            w->SetBounds(ToRect(r));
        }
        if (info.Kind == K::PageControl || info.Kind == K::Page) {
            // The size now is read after SetBounds above, so the children are laid out in the
            // place their parent has just received.
            const TSize designed = info.Kind == K::Page ? ScaleSize(DesignedPageSize, FDpi)
                                                        : ScaleSize({info.Place.Width, info.Place.Height}, FDpi);
            LayoutChildrenOf(info.Id, designed, ClientSize(w->Hwnd()));
        }
    }
}

void TSTWindow::ShowActivePage()
{
    const auto* tabs = As<TTabs>(pgcMethods);
    if (!tabs) return;
    // With no tab selected this is an index that matches no page, and every page is hidden.
    const int active = tabs->Selected();
    for (int i = 0; i < int(std::size(kPages)); ++i)
        if (TWnd* page = Wnd(kPages[i])) page->SetVisible(i == active);
}

// ---------------------------------------------------------------------------
// Keyboard

bool TSTWindow::Reachable(HWND Control) const
{
    // Looks at the control and its parents up to the window, but not at the window itself: a
    // control counts as reachable while the window is still hidden. A control on a page that is
    // not shown fails at the page.
    for (HWND w = Control; w && w != FHwnd; w = ::GetParent(w)) {
        const LONG style = ::GetWindowLongW(w, GWL_STYLE);
        if (!(style & WS_VISIBLE) || (style & WS_DISABLED)) return false;
    }
    return Control != nullptr;
}

// Moves to the next reachable control of FTabChain, wrapping round at the ends. If none is
// reachable the focus stays where it is.
void TSTWindow::MoveFocus(bool Backwards)
{
    if (FTabChain.empty()) return;
    const HWND focus = ::GetFocus();
    const int n = int(FTabChain.size());
    int at = -1;
    for (int i = 0; i < n; ++i) {
        const HWND h = ControlHwnd(FTabChain[std::size_t(i)]);
        // The focus may lie in a child window inside a control; that counts as the control itself.
        if (h && (h == focus || ::IsChild(h, focus))) at = i;
    }
    for (int step = 1; step <= n; ++step) {
        // With five controls, going back from index 0 gives (-1 % 5 + 5) % 5 = 4; the added n is
        // needed because % keeps the minus sign. With the focus outside the chain the walk starts
        // at the first control, or backwards at the last.
        const int i = at < 0 ? (Backwards ? n - step : step - 1) : ((at + (Backwards ? -step : step)) % n + n) % n;
        const HWND h = ControlHwnd(FTabChain[std::size_t(i)]);
        if (!Reachable(h)) continue;
        ::SetFocus(h);
        // Tab into an edit box selects its text, so typing replaces it.
        if (dynamic_cast<TEdit*>(Wnd(FTabChain[std::size_t(i)]))) ::SendMessageW(h, EM_SETSEL, 0, -1);
        return;
    }
}

TControlId TSTWindow::ControlOf(HWND Wnd) const
{
    // Climbs from the given window and tries the whole table at each level, so the innermost
    // control wins: a label on a page is found before the page.
    for (HWND w = Wnd; w && w != FHwnd; w = ::GetParent(w))
        for (const TControlInfo& c : Controls())
            if (ControlHwnd(c.Id) == w) return c.Id;
    return None;
}

// Handles the window's keys before dispatch. True means the message is used up and must not be
// dispatched again. The order of the tests counts: Enter in an edit box is taken before Enter on a
// button, and IsDialogMessageW gets what is left.
bool TSTWindow::PreTranslate(MSG& Msg)
{
    if (!FHwnd || !(Msg.hwnd == FHwnd || ::IsChild(FHwnd, Msg.hwnd))) return false;
    // With Alt held the key is left alone. GetKeyState is negative while a key is down.
    if (Msg.message == WM_KEYDOWN && Msg.wParam == VK_TAB && ::GetKeyState(VK_MENU) >= 0) {
        const bool shift = ::GetKeyState(VK_SHIFT) < 0;
        // Ctrl+Tab changes the page, backwards with Shift; plain Tab moves the focus.
        if (::GetKeyState(VK_CONTROL) < 0)
            FLogic->Guard([this, shift] { FLogic->NextPage(shift); });
        else
            MoveFocus(shift);
        return true;
    }
    if (Msg.message == WM_KEYDOWN && Msg.wParam == VK_RETURN) {
        // Enter in a path box presses Go (or says why Go waits).
        const TControlId in = ControlOf(::GetFocus());
        if (in != None && Control(in).Kind == K::Edit) {
            FLogic->Guard([this, in] { FLogic->EnterPressed(in); });
            return true;
        }
    }
    if (Msg.message == WM_KEYDOWN && Msg.wParam == 'A' && ::GetKeyState(VK_CONTROL) < 0 &&
        ControlOf(::GetFocus()) == mmoStatus) {
        // Ctrl+A selects the whole log, for Ctrl+C.
        ::SendMessageW(ControlHwnd(mmoStatus), EM_SETSEL, 0, -1);
        return true;
    }
    if (Msg.message == WM_KEYDOWN && Msg.wParam == VK_F1) {
        // The user guide, whichever control has the focus.
        Guarded([this] { FLogic->HelpRequested(); });
        return true;
    }
    if (Msg.message == WM_KEYDOWN && Msg.wParam == VK_RETURN && IsPushButton(::GetFocus()) &&
        ::IsChild(FHwnd, ::GetFocus())) {
        // Enter presses the focused button, whichever container holds it.
        if (auto* b = dynamic_cast<TButton*>(TWnd::FromHwnd(::GetFocus())); b && Reachable(b->Hwnd())) {
            b->Click();
            return true;
        }
        if (auto* l = dynamic_cast<TLinkButton*>(TWnd::FromHwnd(::GetFocus())); l && Reachable(l->Hwnd())) {
            l->Click();
            return true;
        }
    }
    // Covers the remaining dialog keys, such as arrows, access keys and Escape. When it returns
    // true it has already translated and dispatched the message.
    return ::IsDialogMessageW(FHwnd, &Msg) != FALSE;
}

// ---------------------------------------------------------------------------
// Events

void TSTWindow::UserEvent(TControlId Id)
{
    // Drops the change notifications that SetText itself causes, so the logic does not take its
    // own text for the user's, and events that come while the logic does not exist.
    if (FViewChanging > 0 || !FLogic) return;
    FLogic->ControlEvent(Id);
}

void TSTWindow::Guarded(const std::function<void()>& Fn)
{
    // The last net for failures outside the logic's own Guard: any exception ends here as a
    // message box, and the caller goes on normally.
    try {
        Fn();
    } catch (const std::exception& e) {
        ShowLastResortFailure(FOptions.Dialogs.get(), e.what());
    } catch (...) {
        ShowLastResortFailure(FOptions.Dialogs.get(), wmsg::UnknownFailure);
    }
}

LRESULT CALLBACK TSTWindow::WndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    // The window pointer travels in CreateWindowExW's last argument. FHwnd is set here already,
    // since messages handled before that call returns need it.
    if (Msg == WM_NCCREATE) {
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(LParam);
        auto* self = static_cast<TSTWindow*>(cs->lpCreateParams);
        self->FHwnd = Wnd;
        ::SetWindowLongPtrW(Wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<TSTWindow*>(::GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    // The case for messages that precede WM_NCCREATE and for those after the destructor has
    // cleared the pointer.
    if (!self) return ::DefWindowProcW(Wnd, Msg, WParam, LParam);
    LRESULT result = 0;
    // No exception may pass a window procedure.
    bool handled = false;
    self->Guarded([&] {
        result = self->HandleMessage(Msg, WParam, LParam);
        handled = true;
    });
    // If the handler threw, the message counts as answered with 0 and is not given to
    // DefWindowProcW.
    return handled ? result : 0;
}

LRESULT TSTWindow::HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam)
{
    LRESULT reflected = 0;
    // Notifications of the child controls reach the parent; the wrapper that sent one gets it back
    // first. What no wrapper takes is handled below.
    if (ReflectToControl(Msg, WParam, LParam, reflected)) return reflected;
    switch (Msg) {
    case WM_COMMAND:
        // Escape (IDCANCEL from the dialog keys) presses Stop while it is
        // shown; Enter without a focused button (IDOK) and anything else that
        // no control sent do nothing.
        if (LOWORD(WParam) == IDCANCEL && LParam == 0) {
            // Reachable keeps Escape from pressing Stop while it is hidden or disabled.
            if (auto* stop = As<TButton>(btnStop); stop && Reachable(stop->Hwnd())) stop->Click();
        }
        return 0;
    case WM_SIZE:
        // A minimized window has an empty client area; laying out for it would squeeze the
        // controls for nothing.
        if (WParam != SIZE_MINIMIZED) Layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* info = reinterpret_cast<MINMAXINFO*>(LParam);
        // The limits are sizes of the whole frame, borders and caption included, as SmallestFrame
        // gives them.
        const TSize least = SmallestFrame();
        info->ptMinTrackSize.x = least.Width;
        info->ptMinTrackSize.y = least.Height;
        return 0;
    }
    case WM_DPICHANGED: {
        // Comes before the resize: the size and minimum-size messages that SetWindowPos sends must
        // already meet the new density.
        ApplyDpi(HIWORD(WParam));
        const auto* r = reinterpret_cast<const RECT*>(LParam);
        ::SetWindowPos(FHwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETCURSOR:
        // Child windows ask their parent before they set a cursor, so TRUE keeps the wait cursor
        // over the controls as well.
        if (FBusy) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
            return TRUE;
        }
        break;
    case WM_ACTIVATE:
        // Keep the focused control across switches to other programs.
        if (LOWORD(WParam) == WA_INACTIVE) {
            const HWND focus = ::GetFocus();
            // Remembered as a bare handle; it may be destroyed, hidden or disabled by the time the
            // window is active again, hence the checks in the next branch.
            if (focus && ::IsChild(FHwnd, focus)) FFocusBeforeDeactivate = focus;
        } else if (FFocusBeforeDeactivate && ::IsWindow(FFocusBeforeDeactivate) && Reachable(FFocusBeforeDeactivate)) {
            ::SetFocus(FFocusBeforeDeactivate);
            // Returning here keeps DefWindowProcW from moving the focus to the window itself.
            return 0;
        } else if (FLogic && FShown) {
            // What had the focus went out of use meanwhile.
            if (HWND to = ControlHwnd(FLogic->FocusTarget())) {
                ::SetFocus(to);
                return 0;
            }
        }
        break;
    case WM_DROPFILES: {
        const auto drop = reinterpret_cast<HDROP>(WParam);
        std::vector<std::string> paths;
        // The index 0xFFFFFFFF asks for the number of dropped items.
        const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            // The length comes without the closing zero, so one is added for the buffer: a path of
            // 4 characters gets 5, and the resize to the copied count cuts it back to 4.
            std::wstring path(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
            path.resize(::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
            paths.push_back(win32::ToUtf8(path));
        }
        ::DragFinish(drop);
        // The paths are copies, so the drop handle is already released before the logic starts on
        // them.
        FLogic->Guard([this, &paths] { FLogic->OpenPaths(paths); });
        return 0;
    }
    case WM_CLOSE: {
        // The page logic asks a running batch to stop, or asks the user first
        // during a device write; the window goes away and the loop ends; the
        // window is destroyed after that.
        bool close = true;
        // The initial true stands if FormClose gives no answer, so a failure there cannot hold the
        // window open.
        FLogic->Guard([&] { close = FLogic->FormClose(); });
        if (!close) return 0;
        ::ShowWindow(FHwnd, SW_HIDE);
        if (FOptions.OnClosed)
            FOptions.OnClosed();
        else
            ::PostQuitMessage(0);
        return 0;
    }
    default:
        break;
    }
    return ::DefWindowProcW(FHwnd, Msg, WParam, LParam);
}

// ---------------------------------------------------------------------------
// IPageView

std::string TSTWindow::Text(TControlId Id)
{
    const TWnd* w = Wnd(Id);
    return w ? w->Text() : std::string();
}

void TSTWindow::SetText(TControlId Id, const std::string& Text)
{
    TWnd* w = Wnd(Id);
    if (!w) return;
    // A counter rather than a flag, so that nested text changes do not lift the block early. The
    // box's change notification arrives inside SetText, where UserEvent ignores it.
    ++FViewChanging;
    w->SetText(Text);
    --FViewChanging;
    // A caption may need more room now.
    const K kind = Control(Id).Kind;
    // The kinds whose place FitToCaption derives from their text; for the others a new text moves
    // nothing.
    if (kind == K::Label || kind == K::LinkLabel || kind == K::Button || kind == K::CheckBox) {
        FSmallestFrame.reset();
        Layout();
    }
}

bool TSTWindow::Checked(TControlId Id)
{
    const auto* c = As<TCheckBox>(Id);
    return c && c->Checked();
}

void TSTWindow::SetChecked(TControlId Id, bool Value)
{
    if (auto* c = As<TCheckBox>(Id)) c->SetChecked(Value);
}

bool TSTWindow::Enabled(TControlId Id)
{
    const TWnd* w = Wnd(Id);
    return w && w->Enabled();
}

void TSTWindow::SetEnabled(TControlId Id, bool Value)
{
    TWnd* w = Wnd(Id);
    if (!w) return;
    // Where the focus goes when this had it is the page logic's to say: a
    // dialog's next stop could be "Закрыть".
    w->SetEnabled(Value);
}

bool TSTWindow::Visible(TControlId Id)
{
    const TWnd* w = Wnd(Id);
    return w && w->Visible();
}

void TSTWindow::SetVisible(TControlId Id, bool Value)
{
    TWnd* w = Wnd(Id);
    if (!w) return;
    w->SetVisible(Value);
}

// Minus one when the control is missing or is neither tabs nor a drop-down.
int TSTWindow::Selected(TControlId Id)
{
    if (const auto* t = As<TTabs>(Id)) return t->Selected();
    if (const auto* c = As<TComboBox>(Id)) return c->Selected();
    return -1;
}

void TSTWindow::Select(TControlId Id, int Index)
{
    if (auto* t = As<TTabs>(Id)) {
        t->Select(Index);
        // The pages are switched here directly and the logic gets no event, as the choice came
        // from the program.
        ShowActivePage();
    } else if (auto* c = As<TComboBox>(Id)) {
        c->Select(Index);
    }
}

void TSTWindow::SetRows(TControlId Id, const std::vector<std::string>& Rows)
{
    if (auto* c = As<TComboBox>(Id)) c->SetItems(Rows);
}

void TSTWindow::FitDropDownWidth(TControlId Id, const std::string& LongestRow)
{
    auto* c = As<TComboBox>(Id);
    if (!c) return;
    // Measured in the box's own font, which may differ from the window's.
    const int width = TextExtent(c->Font(), ToWide(LongestRow)).cx + 5;
    // Posted, so it takes effect when the box handles it.
    ::PostMessageW(c->Hwnd(), CB_SETDROPPEDWIDTH, static_cast<WPARAM>(width), 0);
}

void TSTWindow::SetProgress(TControlId Id, int Max, int Position)
{
    if (auto* p = As<TProgressBar>(Id)) {
        // The range goes first, so that the position is set against the new maximum.
        p->SetRange(Max);
        p->SetPos(Position);
    }
}

void TSTWindow::ClearLog()
{
    if (auto* log = As<TLog>(mmoStatus)) log->Clear();
}

void TSTWindow::AppendLog(const std::string& Text)
{
    if (auto* log = As<TLog>(mmoStatus)) log->AppendLine(Text);
}

void TSTWindow::RemoveLastLog()
{
    if (auto* log = As<TLog>(mmoStatus)) log->RemoveLast();
}

TControlId TSTWindow::Focused()
{
    // None when the focus is outside the window or on the window itself.
    return ControlOf(::GetFocus());
}

void TSTWindow::SetFocus(TControlId Id)
{
    const HWND h = ControlHwnd(Id);
    if (!h) return;
    ::SetFocus(h);
    // An edit box reached this way has its text selected, as with Tab.
    if (dynamic_cast<TEdit*>(Wnd(Id))) ::SendMessageW(h, EM_SETSEL, 0, -1);
}

void TSTWindow::ProcessPendingMessages()
{
    // Keys get the same handling here as in the main loop, so Tab, Escape and Enter keep working
    // while the logic is busy. The winui:: is needed because this method hides the free function
    // of the same name.
    winui::ProcessPendingMessages([this](MSG& Msg) { return PreTranslate(Msg); });
}

void TSTWindow::SetBusyCursor(bool Busy)
{
    // The flag keeps the cursor through later WM_SETCURSOR messages; setting it directly as well
    // shows the change before the mouse moves.
    FBusy = Busy;
    ::SetCursor(::LoadCursorW(nullptr, Busy ? IDC_WAIT : IDC_ARROW));
}

std::vector<TRect> TSTWindow::WorkAreas()
{
    std::vector<TRect> areas;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR Monitor, HDC, LPRECT, LPARAM Data) -> BOOL {
            MONITORINFO info{};
            info.cbSize = sizeof info;
            if (!::GetMonitorInfoW(Monitor, &info)) return TRUE;
            // The callback cannot capture, so the list travels through the LPARAM argument.
            auto& list = *reinterpret_cast<std::vector<TRect>*>(Data);
            const RECT& r = info.rcWork;
            const TRect area{r.left, r.top, r.right - r.left, r.bottom - r.top};
            // The primary screen first: a frame on no screen goes there.
            if (info.dwFlags & MONITORINFOF_PRIMARY)
                list.insert(list.begin(), area);
            else
                list.push_back(area);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&areas));
    if (areas.empty()) {
        // Keeps the list from being empty, which lets a frame be fitted in any case. The rectangle
        // stays 1024 by 768 if the system call fails too.
        RECT r{0, 0, 1024, 768};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
        areas.push_back(TRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
    }
    return areas;
}

TPlacement TSTWindow::Placement()
{
    // Maximized (or minimized), the frame to keep is the one it returns to.
    const bool maximized = ::IsZoomed(FHwnd) != FALSE;
    RECT r{};
    if (maximized || ::IsIconic(FHwnd))
        r = NormalFrame(FHwnd);
    else
        ::GetWindowRect(FHwnd, &r);
    return TPlacement{TRect{r.left, r.top, r.right - r.left, r.bottom - r.top}, maximized};
}

void TSTWindow::SetPlacement(const TPlacement& Placement)
{
    // The same minimum as WM_GETMINMAXINFO's; window rectangles are the frame's.
    const TRect b = FitFrame(Placement.Bounds, SmallestFrame(), WorkAreas());
    // Before the first showing, maximizing would make the window visible too early. Just the
    // normal frame is set, and Show applies the maximized state.
    if (Placement.Maximized && !FShown) {
        // Shown maximized later, with this as its normal frame.
        FStartMaximized = true;
        ::SetWindowPos(FHwnd, nullptr, b.Left, b.Top, b.Width, b.Height, SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    FStartMaximized = false;
    // Restored first, so that the bounds become the normal frame instead of resizing the window in
    // its maximized state.
    if (::IsZoomed(FHwnd)) ::ShowWindow(FHwnd, SW_RESTORE);
    ::SetWindowPos(FHwnd, nullptr, b.Left, b.Top, b.Width, b.Height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (Placement.Maximized) ::ShowWindow(FHwnd, SW_MAXIMIZE);
}

// Takes the same way as the user's close button, so the logic may refuse. Being sent, not posted,
// it is settled when this returns.
void TSTWindow::CloseWindow()
{
    ::SendMessageW(FHwnd, WM_CLOSE, 0, 0);
}

// ---------------------------------------------------------------------------

int RunMessageLoop(TSTWindow& Window)
{
    MSG msg;
    for (;;) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        // Zero means WM_QUIT; its wParam is the value given to PostQuitMessage and becomes the
        // exit code.
        if (got == 0) return static_cast<int>(msg.wParam);
        // GetMessageW reports an error as -1; msg holds nothing usable then, so the loop ends with
        // code 1.
        if (got < 0) return 1;
        if (Window.PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

} // namespace tkv::winui
