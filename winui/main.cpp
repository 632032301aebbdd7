// The window program for Windows.
#include "STWindow.h"
#include "base/Utf16_win32.h"
#include "logic/Messages.h"
#include "logic/Settings.h"
#include "logic/StartupArgs.h"
#include "ports/D2xx.h"

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The command line after the program's name, in UTF-8.
std::vector<std::string> CommandLineArgs()
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return {};
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(tkv::win32::ToUtf8(wide[i]));
    ::LocalFree(wide);
    return args;
}

bool WriteAnswer(HANDLE Out, const std::string& Text)
{
    if (!Out || Out == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0, done = 0;
    if (::GetConsoleMode(Out, &mode)) {
        const std::wstring wide = tkv::win32::ToWide(Text);
        return ::WriteConsoleW(Out, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr) != FALSE;
    }
    return ::WriteFile(Out, Text.data(), static_cast<DWORD>(Text.size()), &done, nullptr) != FALSE &&
           done == Text.size();
}

int ShowAnswer(const std::string& Text)
{
    if (WriteAnswer(::GetStdHandle(STD_OUTPUT_HANDLE), Text)) return 0;
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
        const bool written = WriteAnswer(console, Text);
        if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
        if (written) return 0;
    }
    ::MessageBoxW(nullptr, tkv::win32::ToWide(Text).c_str(), tkv::win32::ToWide(tkv::wmsg::FormCaption).c_str(),
                  MB_OK | MB_ICONINFORMATION);
    return 0;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int ShowCommand)
{
    // --help and --version, answered without a window: on the console the
    // program was started from, into a redirected output, else in a message box.
    const std::vector<std::string> args = CommandLineArgs();
    if (const auto answer = tkv::AnswerWithoutWindow(args)) return ShowAnswer(*answer);
    // The adapter library, when installed, is loaded before anything else.
    tkv::TD2xxLibrary::Instance();
    // The file dialogs are shell objects.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES |
                                              ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&icc);

    // The settings outlive the window: the placement it stores when destroyed
    // must reach the files, which are written when the settings go.
    auto pdSettings = std::make_unique<tkv::TPDSettings>();
    auto settings = std::make_unique<tkv::TSTSettings>();
    int result = 0;
    {
        tkv::winui::TSTWindow window(*settings);
        // A file or folder given ("Open with", a shortcut, the command line).
        window.Logic().Guard([&] { window.Logic().OpenPaths(tkv::PathsFromArgs(args)); });
        window.Show(ShowCommand);
        if (std::getenv("TKV_STIME_QUIT_AFTER_PAINT")) {
            // For start-up measurements: paint the window and its controls
            // now, say so and end.
            ::RedrawWindow(window.Hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            std::fputs("painted\n", stdout);
            std::fflush(stdout);
        } else {
            // For the folder benchmark: Go once the window has started, the
            // run's time from Go to its end printed, closed.
            if (std::getenv("TKV_STIME_GO_AND_QUIT")) {
                static tkv::IEventLoop::TimerId goAndQuit = 0;
                goAndQuit = window.Loop().StartTimer(10, [&window] {
                    if (!window.Logic().Started()) return;
                    window.Loop().StopTimer(goAndQuit);
                    const std::int64_t start = tkv::SteadyNowMs();
                    window.Logic().ControlEvent(tkv::TControlId::btnGo);
                    std::printf("run %lld ms\n", static_cast<long long>(tkv::SteadyNowMs() - start));
                    std::fflush(stdout);
                    window.CloseWindow();
                });
            }
            result = tkv::winui::RunMessageLoop(window);
        }
    }
    // The program's own file first, then the console's.
    settings.reset();
    pdSettings.reset();
    if (SUCCEEDED(com)) ::CoUninitialize();
    return result;
}
