// The real dialogs of the Windows window: the error boxes as the user sees
// them (caption, icon, text with its line breaks) and the filters handed to
// the shell's file dialogs.
#include "winui/Dialogs.h"

#include "base/Utf16_win32.h"
#include "logic/Messages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

struct TSeenBox {
    std::wstring Caption;
    std::wstring Text;
    bool ErrorIcon = false;
};

// Waits on another thread for the box with Caption, reads it and presses OK.
std::thread AnswerBox(const std::wstring& Caption, TSeenBox& Seen, std::atomic<bool>& Found)
{
    return std::thread([&, Caption] {
        for (int i = 0; i < 200 && !Found; ++i) {
            if (HWND box = ::FindWindowW(L"#32770", Caption.c_str())) {
                wchar_t text[512] = {};
                // The box's text is its static control 0xFFFF.
                ::GetDlgItemTextW(box, 0xFFFF, text, 512);
                Seen.Caption = Caption;
                Seen.Text = text;
                // The icon's static shows the system's error icon.
                ::EnumChildWindows(
                    box,
                    [](HWND Child, LPARAM Param) -> BOOL {
                        const auto icon = reinterpret_cast<HICON>(::SendMessageW(Child, STM_GETICON, 0, 0));
                        if ((::GetWindowLongW(Child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && icon &&
                            icon == ::LoadIconW(nullptr, IDI_ERROR))
                            *reinterpret_cast<bool*>(Param) = true;
                        return TRUE;
                    },
                    reinterpret_cast<LPARAM>(&Seen.ErrorIcon));
                Found = true;
                ::PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            ::Sleep(25);
        }
    });
}

} // namespace

TEST(Win32Dialogs, ErrorBoxesCarryTheirCaptionsAndLineBreaks)
{
    struct TCase {
        bool Failure;
        const char* Caption;
    };
    for (const TCase& c : {TCase{false, tkv::wmsg::ErrorCaption}, TCase{true, tkv::wmsg::FormCaption}}) {
        SCOPED_TRACE(c.Caption);
        tkv::winui::TWin32Dialogs dialogs;
        TSeenBox seen;
        std::atomic<bool> found{false};
        std::thread answer = AnswerBox(tkv::win32::ToWide(c.Caption), seen, found);
        const std::string text = "Файл не найден:\r\nZ:\\Объекты\\пульт.t0";
        if (c.Failure)
            dialogs.ShowFailure(text);
        else
            dialogs.ShowError(text);
        answer.join();
        ASSERT_TRUE(found) << "no box with that caption";
        EXPECT_EQ(seen.Text, tkv::win32::ToWide(text));
        EXPECT_TRUE(seen.ErrorIcon);
    }
}

TEST(Win32Dialogs, FiltersSplitIntoDescriptionsAndPatterns)
{
    using P = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(tkv::winui::SplitFilter(tkv::wmsg::OpenFilter).size(), 6u);
    EXPECT_EQ(tkv::winui::SplitFilter(tkv::wmsg::OpenFilter).front(),
              (P{L"Доступные форматы (*.tkv;*.grw;*.g0;*.t0;*.t1;*.t2)", L"*.tkv;*.grw;*.g0;*.t0;*.t1;*.t2"}));
    EXPECT_EQ(tkv::winui::SplitFilter(tkv::wmsg::OpenFilter).back(), (P{L"Все файлы (*.*)", L"*.*"}));
    EXPECT_EQ(tkv::winui::SplitFilter("Проекты ТКВ-3 (*.tkv)|*.tkv"),
              (std::vector<P>{{L"Проекты ТКВ-3 (*.tkv)", L"*.tkv"}}));
    EXPECT_TRUE(tkv::winui::SplitFilter("").empty());
    // A description without patterns is dropped, not shown with an empty one.
    EXPECT_TRUE(tkv::winui::SplitFilter("Только описание").empty());
}
