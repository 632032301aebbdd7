// The window program for Windows.
#include "STWindow.h"
#include "logic/Settings.h"
#include "ports/D2xx.h"

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int ShowCommand)
{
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
        window.Show(ShowCommand);
        if (std::getenv("TKV_STIME_QUIT_AFTER_PAINT")) {
            // For start-up measurements: paint the window and its controls
            // now, say so and end.
            ::RedrawWindow(window.Hwnd(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            std::fputs("painted\n", stdout);
            std::fflush(stdout);
        } else {
            result = tkv::winui::RunMessageLoop(window);
        }
    }
    // The program's own file first, then the console's.
    settings.reset();
    pdSettings.reset();
    if (SUCCEEDED(com)) ::CoUninitialize();
    return result;
}
