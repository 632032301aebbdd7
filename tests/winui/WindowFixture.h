/*
 * Gives each window test its own settings and lets it act on the controls as a user would. SetUp
 * points the settings folders at a new temporary folder and creates Settings; the test then calls
 * Open, which builds the window on them and pumps messages until its logic has started. The
 * control helpers work through Window, so they need Open first, and effects that arrive later by
 * timer or posted message are awaited with Pump.
 */
#pragma once
// The real Windows window, driven by window messages, with its settings files
// in a temporary folder with a Cyrillic name and its dialogs answered by the
// test.
#include "winui/STWindow.h"
#include "fsys/Paths.h"
#include "logic/Settings.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tkvtest {

namespace fs = std::filesystem;
using tkv::TControlId;

// False also when the file ends at or before Offset, so false does not prove that the byte is
// there. One common bit is enough: 0x01 against the mask 0x03 gives true.
inline bool BitSet(const fs::path& File, std::size_t Offset, std::uint8_t Mask)
{
    const auto bytes = ReadBytes(File);
    return bytes.size() > Offset && (bytes[Offset] & Mask) != 0;
}

class TWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device rd;
        Temp = fs::temp_directory_path() / (L"ткв-окно-" + std::to_wstring(rd() % 100000000));
        fs::create_directories(Temp / "appdata" / "Velmorit LTD" / "TKV");
        fs::create_directories(Temp / "appdata" / "Velmorit LTD" / "PD");
        fs::create_directories(Temp / "program");
        tkv::OverrideSettingsFolders(tkv::TSettingsFolders{Temp / "appdata", Temp / "program"});
        Settings = std::make_unique<tkv::TSTSettings>();
        // The window opens where the test can see all of it.
        Settings->Left = 0;
        Settings->Top = 0;
    }
    void TearDown() override
    {
        // The order matters: the window is built on Settings, and Settings writes its file when
        // destroyed. Both must go before the override is lifted, or the file would land in the
        // user's real folder.
        Window.reset();
        Settings.reset();
        tkv::OverrideSettingsFolders(std::nullopt);
        std::error_code ec;
        fs::remove_all(Temp, ec);
    }

    tkv::winui::TSTWindow& Open(tkv::TDeviceLinkFactory LinkFactory = {})
    {
        tkv::winui::TSTWindowOptions options;
        // The window owns the dialogs, but their state is shared, so the test can still reach it
        // through Dialogs.
        options.Dialogs = std::make_unique<TScriptedDialogs>(Dialogs);
        options.LinkFactory = std::move(LinkFactory);
        options.OnClosed = [this] { Closed = true; };
        Window = std::make_unique<tkv::winui::TSTWindow>(*Settings, std::move(options));
        Window->Show(SW_SHOWNORMAL);
        // The start timer (100 ms) runs the first page change.
        Pump([this] { return Window->Logic().Started(); });
        return *Window;
    }

    // Dispatches the window's messages until Done or the time is up.
    bool Pump(const std::function<bool()>& Done, DWORD TimeoutMs = 5000)
    {
        const ULONGLONG end = ::GetTickCount64() + TimeoutMs;
        for (;;) {
            Window->ProcessPendingMessages();
            if (Done()) return true;
            // Done is tried before the time, so it gets one chance even with a timeout of 0. The
            // wait below lasts at most 50 ms, because a condition may come true without any
            // message to wake it; with 20 ms left it waits 20.
            const ULONGLONG now = ::GetTickCount64();
            if (now >= end) return false;
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50)),
                                        QS_ALLINPUT);
        }
    }

    HWND H(TControlId Id) { return Window->ControlHwnd(Id); }

    // As the user does it.
    void Click(TControlId Id) { ::SendMessageW(H(Id), BM_CLICK, 0, 0); }
    void Type(TControlId Id, const std::string& Text)
    {
        ::SendMessageW(H(Id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(tkv::PathFromUtf8(Text).c_str()));
    }
    void SelectPage(int Index)
    {
        ::SendMessageW(H(TControlId::pgcMethods), TCM_SETCURSEL, static_cast<WPARAM>(Index), 0);
        // TCM_SETCURSEL does not notify the parent, so the notification a user's click would cause
        // is sent by hand.
        NMHDR nm{H(TControlId::pgcMethods), static_cast<UINT_PTR>(::GetDlgCtrlID(H(TControlId::pgcMethods))),
                 static_cast<UINT>(TCN_SELCHANGE)};
        ::SendMessageW(::GetParent(H(TControlId::pgcMethods)), WM_NOTIFY, nm.idFrom, reinterpret_cast<LPARAM>(&nm));
    }
    bool Enabled(TControlId Id) { return ::IsWindowEnabled(H(Id)) != FALSE; }
    // Reads the control's own style bit. IsWindowVisible would also say no whenever a parent is
    // hidden.
    bool Shown(TControlId Id) { return (::GetWindowLongW(H(Id), GWL_STYLE) & WS_VISIBLE) != 0; }
    bool Checked(TControlId Id) { return ::SendMessageW(H(Id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    std::vector<std::string> Lines() { return Window->LogLines(); }
    bool HasLine(const std::string& Line)
    {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), Line) != lines.end();
    }

    fs::path Temp;
    std::unique_ptr<tkv::TSTSettings> Settings;
    std::shared_ptr<TScriptedDialogs::TState> Dialogs = std::make_shared<TScriptedDialogs::TState>();
    std::unique_ptr<tkv::winui::TSTWindow> Window;
    bool Closed = false;
};

} // namespace tkvtest
