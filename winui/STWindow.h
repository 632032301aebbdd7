#pragma once
// The program's one window on Windows: the controls of the shared table
// (logic/Controls.h) made as Win32 controls and placed by the shared anchor
// arithmetic, the view the page logic works on, and nothing the pages decide.
#include "Controls.h"
#include "Dpi.h"
#include "Win32EventLoop.h"
#include "link/DeviceLink.h"
#include "logic/PageLogic.h"
#include "logic/PageView.h"
#include "logic/PortChooser.h"
#include "logic/WindowDialogs.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tkv {

class TSTSettings;

namespace winui {

struct TSTWindowOptions {
    // Null: the real dialogs.
    std::unique_ptr<IWindowDialogs> Dialogs;
    // Empty: the real engine and the real port access.
    TDeviceLinkFactory LinkFactory;
    TPortAccess Ports;
    // When the window has been asked to close; empty: ends the message loop.
    std::function<void()> OnClosed;
};

class TSTWindow final : public IPageView {
public:
    explicit TSTWindow(TSTSettings& Settings, TSTWindowOptions Options = {});
    ~TSTWindow() override; // stores the placement, ends a device exchange
    TSTWindow(const TSTWindow&) = delete;
    TSTWindow& operator=(const TSTWindow&) = delete;

    // The first show also starts the page logic's start timer.
    void Show(int ShowCommand = SW_SHOWNORMAL);
    HWND Hwnd() const { return FHwnd; }
    HWND ControlHwnd(TControlId Id) const;
    TPageLogic& Logic() { return *FLogic; }
    IEventLoop& Loop() { return *FLoop; }
    std::vector<std::string> LogLines() const;
    // The hint shown over a control, "" when none.
    std::string HintOf(TControlId Id) const;
    // Keyboard use as in a dialog: Tab and Shift+Tab through the table's
    // order, Ctrl+Tab through the pages, Enter on the focused button. True
    // when Msg was handled and must not be dispatched.
    bool PreTranslate(MSG& Msg);
    // The window's density and the font its controls use.
    UINT Dpi() const { return FDpi; }
    HFONT GuiFont() const { return FFont.Get(); }

    // IPageView
    std::string Text(TControlId Id) override;
    void SetText(TControlId Id, const std::string& Text) override;
    bool Checked(TControlId Id) override;
    void SetChecked(TControlId Id, bool Value) override;
    bool Enabled(TControlId Id) override;
    void SetEnabled(TControlId Id, bool Value) override;
    bool Visible(TControlId Id) override;
    void SetVisible(TControlId Id, bool Value) override;
    int Selected(TControlId Id) override;
    void Select(TControlId Id, int Index) override;
    void SetRows(TControlId Id, const std::vector<std::string>& Rows) override;
    void FitDropDownWidth(TControlId Id, const std::string& LongestRow) override;
    void SetProgress(TControlId Id, int Max, int Position) override;
    void ClearLog() override;
    void AppendLog(const std::string& Text) override;
    void RemoveLastLog() override;
    TControlId Focused() override;
    void SetFocus(TControlId Id) override;
    void ProcessPendingMessages() override;
    void SetBusyCursor(bool Busy) override;
    // Each screen's work area, the primary screen's first.
    static std::vector<TRect> WorkAreas();
    TPlacement Placement() override;
    void SetPlacement(const TPlacement& Placement) override;
    void CloseWindow() override;

private:
    static LRESULT CALLBACK WndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
    LRESULT HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam);
    void CreateControls();
    void CreateControl(const TControlInfo& Info);
    HWND ParentHwnd(const TControlInfo& Info) const;
    void ApplyDpi(UINT Dpi);
    void Layout();
    void LayoutChildrenOf(TControlId Parent, TSize DesignedClient, TSize Client);
    // Placed grown for the control's caption by the shared rule; Apply: the
    // check box takes the wrapping too.
    TRect FitToCaption(const TControlInfo& Info, TRect Placed, int ParentWidth, bool Apply);
    // The least frame: the minimum size, or more where the captions at this
    // density would otherwise put one control over another.
    TSize SmallestFrame();
    std::optional<TSize> MeasureSmallestFrame();
    void ShowActivePage();
    bool Reachable(HWND Wnd) const;
    void MoveFocus(bool Backwards);
    // The control of the table whose window is Wnd or holds it; None when none.
    TControlId ControlOf(HWND Wnd) const;
    // A user event of a control, for the page logic; none while the view
    // itself changes a control.
    void UserEvent(TControlId Id);
    // Runs Fn and shows a failure that escaped it; nothing passes a window
    // procedure.
    void Guarded(const std::function<void()>& Fn);

    template <typename T>
    T* As(TControlId Id) const
    {
        return dynamic_cast<T*>(FControls[static_cast<std::size_t>(Id)].get());
    }
    TWnd* Wnd(TControlId Id) const { return FControls[static_cast<std::size_t>(Id)].get(); }

    TSTSettings& FSettings;
    TSTWindowOptions FOptions;
    HWND FHwnd = nullptr;
    UINT FDpi = kDesignDpi;
    TFont FFont;
    std::array<TFont, kControlCount> FOwnFonts; // controls with a look of their own
    std::array<HICON, kControlCount> FIcons{};
    std::array<std::unique_ptr<TWnd>, kControlCount> FControls;
    TToolTip FToolTip;
    std::vector<TControlId> FTabChain;
    HWND FFocusBeforeDeactivate = nullptr;
    std::unique_ptr<TWin32EventLoop> FLoop;
    std::unique_ptr<TPageLogic> FLogic;
    bool FShown = false;
    bool FStartMaximized = false;
    bool FBusy = false;
    int FViewChanging = 0; // >0 while the view itself changes a control
    bool FLayoutSuspended = false;
    std::optional<TSize> FSmallestFrame; // SmallestFrame's, until the font or a caption changes
};

// Runs the thread's message loop with the window's keyboard handling until a
// quit request; returns its exit code.
int RunMessageLoop(TSTWindow& Window);

} // namespace winui
} // namespace tkv
