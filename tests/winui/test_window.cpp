// The Windows window as a user meets it: controls made from the shared table,
// captions that fit at every density, the keyboard of a dialog, the file and
// folder pages on Cyrillic paths, a failure that nothing caught, and the
// settings files it shares with the Qt window.
#include "WindowFixture.h"

#include "base/Utf16_win32.h"
#include "formats/Samples.h"
#include "logic/Messages.h"
#include "winui/Dpi.h"

#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

using namespace tkvtest;
using enum tkv::TControlId;
using K = tkv::TControlKind;

namespace samples = tkv::samples;

namespace {

constexpr std::size_t kTkvFlagByte = 98;
constexpr std::uint8_t kTkvFlagMask = 0x20;

std::wstring WideText(HWND Wnd)
{
    wchar_t buffer[512] = {};
    ::GetWindowTextW(Wnd, buffer, 512);
    return buffer;
}

RECT ClientRectIn(HWND Wnd)
{
    RECT r{};
    ::GetClientRect(Wnd, &r);
    return r;
}

RECT BoundsInParent(HWND Wnd)
{
    RECT r{};
    ::GetWindowRect(Wnd, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(Wnd), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The room a caption needs inside its control: text wrapped to the control's
// width less what the control draws beside the text.
SIZE NeededForCaption(HWND Wnd, int BesideText)
{
    const HFONT font = reinterpret_cast<HFONT>(::SendMessageW(Wnd, WM_GETFONT, 0, 0));
    const std::wstring text = WideText(Wnd);
    RECT box{};
    ::GetClientRect(Wnd, &box);
    HDC dc = ::GetDC(Wnd);
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE line{};
    ::GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &line);
    RECT r{0, 0, box.right - BesideText, 0};
    ::DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(Wnd, dc);
    const bool wraps = (::GetWindowLongW(Wnd, GWL_STYLE) & BS_MULTILINE) != 0;
    return SIZE{wraps ? r.right + BesideText : line.cx + BesideText, wraps ? r.bottom : line.cy};
}

} // namespace

TEST_F(TWindowTest, ControlsComeFromTheTable)
{
    auto& w = Open();
    EXPECT_EQ(tkv::win32::ToUtf8(WideText(w.Hwnd())), tkv::wmsg::FormCaption);
    for (const tkv::TControlInfo& info : tkv::Controls()) {
        SCOPED_TRACE(info.Name);
        ASSERT_NE(H(info.Id), nullptr);
        if (info.Kind != K::Page && info.Kind != K::DropDown && info.Kind != K::Edit && *info.Caption) {
            EXPECT_EQ(tkv::win32::ToUtf8(WideText(H(info.Id))), info.Caption);
        }
        EXPECT_EQ(w.HintOf(info.Id), info.Hint);
    }
    EXPECT_EQ(tkv::win32::ToUtf8(WideText(H(lblVersion))), std::string(tkv::wmsg::VersionPrefix) + "1.0.0");
    // The pages are the tabs, in the table's order.
    ASSERT_EQ(::SendMessageW(H(pgcMethods), TCM_GETITEMCOUNT, 0, 0), 3);
    EXPECT_FALSE(Shown(btnStop));
    EXPECT_FALSE(Shown(edtPortName));
    // The program's icon is in the window's class.
    EXPECT_NE(::GetClassLongPtrW(w.Hwnd(), GCLP_HICON), 0u);
}

TEST_F(TWindowTest, CaptionsFitAtEveryDensity)
{
    auto& w = Open();
    const LONG baseHeight = [] {
        const LOGFONTW f = tkv::winui::GuiLogFont(96);
        return f.lfHeight;
    }();
    for (const UINT dpi : {96u, 120u, 144u, 192u}) {
        SCOPED_TRACE("dpi " + std::to_string(dpi));
        RECT suggested{0, 0, tkv::winui::Scale(tkv::DesignedWindowSize.Width, dpi),
                       tkv::winui::Scale(tkv::DesignedWindowSize.Height, dpi)};
        ::SendMessageW(w.Hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        ASSERT_EQ(w.Dpi(), dpi);
        // The system's font, scaled for the density.
        LOGFONTW f{};
        ::GetObjectW(w.GuiFont(), sizeof(f), &f);
        EXPECT_NEAR(double(f.lfHeight), double(baseHeight) * dpi / 96, 1.0);
        // Even the smallest window must show every caption whole.
        ::SetWindowPos(w.Hwnd(), nullptr, 0, 0, 1, 1, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
        for (int page = 0; page < 3; ++page) {
            SelectPage(page);
            for (const tkv::TControlInfo& info : tkv::Controls()) {
                if (info.Kind != K::Button && info.Kind != K::CheckBox && info.Kind != K::Label &&
                    info.Kind != K::LinkLabel)
                    continue;
                if (info.Parent != None && info.Parent != tkv::kPages[page]) continue;
                SCOPED_TRACE(info.Name);
                const HWND h = H(info.Id);
                const int beside = info.Kind == K::CheckBox ? tkv::winui::Scale(19, dpi) : 0;
                const SIZE need = NeededForCaption(h, beside);
                const RECT box = ClientRectIn(h);
                EXPECT_LE(need.cx, box.right);
                EXPECT_LE(need.cy, box.bottom);
                // And the control lies inside its parent.
                const RECT at = BoundsInParent(h);
                const RECT parent = ClientRectIn(::GetParent(h));
                EXPECT_GE(at.left, 0);
                EXPECT_GE(at.top, 0);
                EXPECT_LE(at.right, parent.right);
                EXPECT_LE(at.bottom, parent.bottom);
            }
            // And no control lies over another: the smallest window is as
            // large as the captions at this density need for that.
            std::vector<const tkv::TControlInfo*> shown;
            for (const tkv::TControlInfo& info : tkv::Controls())
                if ((info.Parent == None || info.Parent == tkv::kPages[page]) && info.Kind != K::Page &&
                    ::IsWindowVisible(H(info.Id)))
                    shown.push_back(&info);
            for (std::size_t i = 0; i < shown.size(); ++i)
                for (std::size_t j = i + 1; j < shown.size(); ++j) {
                    if (shown[i]->Parent != shown[j]->Parent) continue;
                    const RECT a = BoundsInParent(H(shown[i]->Id));
                    const RECT b = BoundsInParent(H(shown[j]->Id));
                    RECT both{};
                    EXPECT_FALSE(::IntersectRect(&both, &a, &b)) << shown[i]->Name << " over " << shown[j]->Name;
                }
        }
        // The tabs' captions keep their room from the tabs' edges.
        const HWND tabs = H(pgcMethods);
        const HDC dc = ::GetDC(tabs);
        const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(tabs, WM_GETFONT, 0, 0)));
        for (int i = 0; i < 3; ++i) {
            const std::wstring caption = tkv::win32::ToWide(tkv::Control(tkv::kPages[i]).Caption);
            SIZE text{};
            ::GetTextExtentPoint32W(dc, caption.c_str(), int(caption.size()), &text);
            RECT item{};
            ::SendMessageW(tabs, TCM_GETITEMRECT, WPARAM(i), reinterpret_cast<LPARAM>(&item));
            SCOPED_TRACE(tkv::Control(tkv::kPages[i]).Name);
            EXPECT_GE(item.right - item.left - text.cx, 2 * tkv::winui::Scale(6, dpi));
            EXPECT_GE(item.bottom - item.top - text.cy, tkv::winui::Scale(3, dpi));
        }
        ::SelectObject(dc, old);
        ::ReleaseDC(tabs, dc);
    }
}

// F1 from any control, the read-only log too, opens the user guide, which
// the installer and the portable archive put beside the program.
TEST_F(TWindowTest, F1OpensTheUserGuide)
{
    const fs::path guide = Temp / "program" / "guide.html";
    std::ofstream(guide) << "<html></html>";
    Open();
    for (TControlId id : {TControlId::btnGo, TControlId::mmoStatus}) {
        ::SetFocus(H(id));
        ::PostMessageW(H(id), WM_KEYDOWN, VK_F1, 0);
        Pump([] { return false; }, 30);
    }
    EXPECT_EQ(Dialogs->Documents, (std::vector<fs::path>{guide, guide}));
}

TEST_F(TWindowTest, KeyboardAsInADialog)
{
    Settings->ActiveTab = 1;
    auto& w = Open();
    const fs::path file = Temp / L"конфигурация.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    Type(edtFileName, Utf8(file));
    ASSERT_TRUE(Enabled(btnGo));

    // Tab runs down the page's rows from the page control, then the log, Go,
    // the links and Close.
    ::SetFocus(H(pgcMethods));
    std::vector<HWND> seen{::GetFocus()};
    for (int i = 0; i < 11; ++i) {
        ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_TAB, 0);
        Pump([] { return false; }, 30);
        seen.push_back(::GetFocus());
    }
    const std::vector<HWND> want{H(pgcMethods),  H(btnOpen),      H(edtFileName), H(chkSaveConfigToNew),
                                 H(chkBackFile), H(chkCheckFile), H(mmoStatus),   H(btnGo),
                                 H(lblLink),     H(lblRecord),    H(btnClose),    H(pgcMethods)};
    EXPECT_EQ(seen, want);

    // Enter on the focused button presses it.
    Dialogs->OpenAnswers.push_back(Temp / L"другой.t0");
    ::SetFocus(H(btnOpen));
    ::PostMessageW(H(btnOpen), WM_KEYDOWN, VK_RETURN, 0);
    Pump([&] { return !Dialogs->OpenStartDirs.empty(); }, 2000);
    EXPECT_EQ(Dialogs->OpenStartDirs.size(), 1u);
    EXPECT_EQ(tkv::PathFromUtf8(tkv::win32::ToUtf8(WideText(H(edtFileName)))), Temp / L"другой.t0");

    // Ctrl+Tab is not typed into a page: the pages follow each other.
    // (Key state cannot be faked by posted messages; the page handler is the
    // same one a click on the tab runs.)
    SelectPage(2);
    EXPECT_EQ(Settings->ActiveTab, 2);

    // Alt+F4 closes the window like its close button.
    ::SetFocus(H(btnClose));
    ::PostMessageW(H(btnClose), WM_SYSKEYDOWN, VK_F4, 0x20000000);
    Pump([&] { return Closed; }, 2000);
    EXPECT_TRUE(Closed);
    EXPECT_TRUE(w.Logic().StopRequested());
}

// The window passes Enter in a path box and dropped files to the page logic
// (which decides: tests/pages); the path boxes leave a drop to the window.
TEST_F(TWindowTest, EnterAndDroppedFilesReachTheLogic)
{
    Settings->ActiveTab = 1;
    auto& w = Open();
    const fs::path file = Temp / L"Объект" / L"конфигурация.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    Type(edtFileName, Utf8(file));
    ::SetFocus(H(edtFileName));
    ::PostMessageW(H(edtFileName), WM_KEYDOWN, VK_RETURN, 0);
    Pump([&] { return BitSet(file, 98, 0x20); }, 3000);
    EXPECT_TRUE(BitSet(file, 98, 0x20)) << "Enter in the path box pressed Go";

    EXPECT_NE(::GetWindowLongW(w.Hwnd(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
    EXPECT_EQ(::GetWindowLongW(H(edtFileName), GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0);
    // A folder dropped, as the shell hands it over.
    const std::wstring folder = file.parent_path().wstring();
    const SIZE_T bytes = sizeof(DROPFILES) + (folder.size() + 2) * sizeof(wchar_t);
    HGLOBAL drop = ::GlobalAlloc(GHND, bytes);
    auto* files = static_cast<DROPFILES*>(::GlobalLock(drop));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::copy(folder.begin(), folder.end(), reinterpret_cast<wchar_t*>(files + 1));
    ::GlobalUnlock(drop);
    ::SendMessageW(w.Hwnd(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    EXPECT_EQ(Settings->ActiveTab, 2);
    EXPECT_EQ(tkv::PathFromUtf8(tkv::win32::ToUtf8(WideText(H(edtDir)))), file.parent_path());
}

TEST_F(TWindowTest, ClosedMaximizedKeepsTheNormalFrame)
{
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const RECT normal{work.left + 10, work.top + 20, work.left + 710, work.top + 470};
    Settings->Left = normal.left;
    Settings->Top = normal.top;
    Settings->Width = normal.right - normal.left;
    Settings->Height = normal.bottom - normal.top;
    Open();
    ::ShowWindow(Window->Hwnd(), SW_MAXIMIZE);
    Pump([&] { return ::IsZoomed(Window->Hwnd()) != FALSE; }, 2000);
    Window.reset();
    Settings.reset();
    Settings = std::make_unique<tkv::TSTSettings>();
    EXPECT_TRUE(Settings->Maximized);
    EXPECT_EQ(Settings->Left, normal.left);
    EXPECT_EQ(Settings->Top, normal.top);
    EXPECT_EQ(Settings->Width, normal.right - normal.left);
    EXPECT_EQ(Settings->Height, normal.bottom - normal.top);

    // Opened maximized, it returns to that frame.
    Open();
    EXPECT_TRUE(::IsZoomed(Window->Hwnd()));
    ::ShowWindow(Window->Hwnd(), SW_RESTORE);
    RECT frame{};
    Pump(
        [&] {
            ::GetWindowRect(Window->Hwnd(), &frame);
            return ::EqualRect(&frame, &normal) != FALSE;
        },
        2000);
    EXPECT_TRUE(::EqualRect(&frame, &normal));
}

TEST_F(TWindowTest, FileFixOnACyrillicPath)
{
    Settings->ActiveTab = 0;
    Open();
    SelectPage(1);
    EXPECT_EQ(Settings->ActiveTab, 1);
    EXPECT_FALSE(Enabled(btnGo));
    const fs::path dir = Temp / L"Объекты" / L"Перекрёсток";
    const fs::path file = dir / L"пульт № 1.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    Type(edtFileName, Utf8(file));
    ASSERT_TRUE(Enabled(btnGo));
    Click(btnGo);
    EXPECT_TRUE(BitSet(file, kTkvFlagByte, kTkvFlagMask));
    EXPECT_TRUE(fs::exists(dir / L"пульт № 1.tkv.backup"));
    EXPECT_TRUE(HasLine("Открытие файла \"" + Utf8(file) + "\"."));
    EXPECT_TRUE(HasLine("Готово."));
    EXPECT_EQ(tkv::PathFromUtf8(Settings->LastDir), dir / "");
    EXPECT_TRUE(Dialogs->Errors.empty());

    // A second Go finds nothing to do; a name that is no file shows the box.
    Click(btnGo);
    EXPECT_TRUE(HasLine("Правка не требуется: флаг уже установлен."));
    const fs::path gone = dir / L"нет такого.t0";
    Type(edtFileName, Utf8(gone));
    EXPECT_FALSE(Enabled(btnGo));
    Type(edtFileName, Utf8(file));
    fs::remove(file);
    Click(btnGo);
    EXPECT_EQ(Dialogs->Errors, std::vector<std::string>{"Файл не найден:\r\n" + Utf8(file)});
}

TEST_F(TWindowTest, UncaughtFailureShowsTheBoxAndTheWindowGoesOn)
{
    Settings->ActiveTab = 1;
    Settings->FixInNewFile = true;
    Open();
    EXPECT_FALSE(Enabled(chkBackFile));
    const fs::path file = Temp / L"проект.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    // A target that cannot be written: its folder does not exist.
    Dialogs->SaveAnswers.push_back(Utf8(Temp / L"нет папки" / L"новый.tkv"));
    Type(edtFileName, Utf8(file));
    Click(btnGo);
    ASSERT_EQ(Dialogs->Failures.size(), 1u);
    EXPECT_NE(Dialogs->Failures[0].find("новый.tkv"), std::string::npos) << Dialogs->Failures[0];
    EXPECT_FALSE(BitSet(file, kTkvFlagByte, kTkvFlagMask));
    // Still usable: the next Go writes the new file.
    EXPECT_TRUE(Enabled(btnGo));
    Dialogs->SaveAnswers.push_back(Utf8(Temp / L"новый.tkv"));
    Click(btnGo);
    EXPECT_TRUE(BitSet(Temp / L"новый.tkv", kTkvFlagByte, kTkvFlagMask));
    EXPECT_FALSE(BitSet(file, kTkvFlagByte, kTkvFlagMask));
    EXPECT_EQ(Dialogs->Failures.size(), 1u);
}

class TFolderPageTest : public TWindowTest {
protected:
    fs::path MakeFolder()
    {
        const fs::path dir = Temp / L"Станция Южная";
        WriteBytes(dir / L"1 проект.tkv", samples::MakeControllerProjectFile());
        WriteBytes(dir / L"2 пульт.t0", samples::MakeControllerConfigFile(samples::MakeControllerImage()));
        WriteBytes(dir / L"Вложенная" / L"3 табло.tkv", samples::MakeControllerProjectFile());
        return dir;
    }
    void OpenOn(const fs::path& Dir)
    {
        Settings->ActiveTab = 0;
        Settings->Subdir = true;
        Open();
        SelectPage(2);
        // The folder chooser fills the edit box.
        Dialogs->DirAnswers.push_back(Utf8(Dir));
        Click(btnOpenDir);
        ASSERT_EQ(Dialogs->DirRequests.size(), 1u);
        ASSERT_EQ(tkv::PathFromUtf8(tkv::win32::ToUtf8(WideText(H(edtDir)))), Dir);
        ASSERT_TRUE(Enabled(btnGo));
    }
    std::vector<std::string> Tail(std::size_t N)
    {
        const auto lines = Lines();
        return {lines.end() - std::ptrdiff_t(std::min(N, lines.size())), lines.end()};
    }
};

TEST_F(TFolderPageTest, RunsToTheSummaryAndRestoresTheControls)
{
    const fs::path dir = MakeFolder();
    OpenOn(dir);
    Click(btnGo);
    EXPECT_TRUE(BitSet(dir / L"1 проект.tkv", kTkvFlagByte, kTkvFlagMask));
    EXPECT_TRUE(BitSet(dir / L"2 пульт.t0", 1024 + 35, 0x08));
    EXPECT_TRUE(BitSet(dir / L"Вложенная" / L"3 табло.tkv", kTkvFlagByte, kTkvFlagMask));
    EXPECT_TRUE(fs::exists(dir / L"2 пульт.t0.backup"));
    EXPECT_EQ(Tail(2), (std::vector<std::string>{"Исправлено 3 из 3 найденных.", ""}));
    EXPECT_EQ(tkv::PathFromUtf8(Settings->LastDir), dir);
    EXPECT_FALSE(Shown(btnStop));
    EXPECT_TRUE(Enabled(btnGo));
    EXPECT_TRUE(Enabled(btnOpenDir));
    EXPECT_TRUE(Enabled(pgcMethods));
    EXPECT_EQ(::SendMessageW(H(pbDir), PBM_GETPOS, 0, 0), 0);
}

// Each page's "Только проверить" box reaches the page logic (which decides:
// tests/pages): Go then checks the folder and the file and writes nothing.
TEST_F(TFolderPageTest, CheckBoxesTurnGoIntoACheckThatWritesNothing)
{
    const fs::path dir = MakeFolder();
    const fs::path file = dir / L"2 пульт.t0";
    OpenOn(dir);
    const auto before = ReadBytes(file);
    const auto changed = fs::last_write_time(file);
    struct TCase {
        int Page;
        TControlId Box, Path;
        fs::path Text;
        std::string Line;
    };
    const TCase cases[] = {
        {2, chkCheckDir, edtDir, dir, "Требуется правка: 3"},
        {1, chkCheckFile, edtFileName, file, "Требуется правка: \"" + Utf8(file) + "\"."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Page);
        SelectPage(c.Page);
        Type(c.Path, Utf8(c.Text));
        ASSERT_TRUE(Shown(c.Box));
        Click(c.Box);
        ASSERT_TRUE(Checked(c.Box));
        EXPECT_EQ(tkv::win32::ToUtf8(WideText(H(btnGo))), tkv::wmsg::GoCheckCaption);
        Click(btnGo);
        EXPECT_TRUE(HasLine(c.Line));
        EXPECT_EQ(ReadBytes(file), before);
        EXPECT_EQ(fs::last_write_time(file), changed);
        EXPECT_FALSE(fs::exists(file.wstring() + L".backup"));
        EXPECT_FALSE(BitSet(dir / L"1 проект.tkv", kTkvFlagByte, kTkvFlagMask));
        Click(c.Box);
        EXPECT_EQ(tkv::win32::ToUtf8(WideText(H(btnGo))), tkv::wmsg::GoCaption);
    }
}

TEST_F(TFolderPageTest, EscapeStopsTheRunAsTheStopButtonDoes)
{
    const fs::path dir = MakeFolder();
    OpenOn(dir);
    // Reaches the window while the batch lets messages run after its first file.
    ::PostMessageW(H(btnClose), WM_KEYDOWN, VK_ESCAPE, 0);
    Click(btnGo);
    EXPECT_EQ(Tail(6), (std::vector<std::string>{"Операция прервана.", "", "Исправлено 1 из 3 найденных.", "",
                                                 "Не исправлены: не обработаны (операция прервана) — 2.", ""}));
    // Idle, Escape neither closes the window nor starts anything.
    const auto before = Lines();
    ::PostMessageW(H(btnClose), WM_KEYDOWN, VK_ESCAPE, 0);
    Pump([] { return false; }, 50);
    EXPECT_FALSE(Closed);
    EXPECT_EQ(Lines(), before);
    EXPECT_TRUE(Enabled(btnGo));
}

TEST_F(TFolderPageTest, StopClickedDuringTheRunEndsAfterTheCurrentFile)
{
    const fs::path dir = MakeFolder();
    OpenOn(dir);
    // Reaches the window while the batch lets messages run after its first file.
    ::PostMessageW(H(btnStop), BM_CLICK, 0, 0);
    bool busySeen = false;
    Window->Loop().Post(
        [&] { busySeen = Shown(btnStop) && !Enabled(btnGo) && !Enabled(btnOpenDir) && !Enabled(pgcMethods); });
    Click(btnGo);
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(Tail(6), (std::vector<std::string>{"Операция прервана.", "", "Исправлено 1 из 3 найденных.", "",
                                                 "Не исправлены: не обработаны (операция прервана) — 2.", ""}));
    EXPECT_TRUE(BitSet(dir / L"1 проект.tkv", kTkvFlagByte, kTkvFlagMask));
    EXPECT_FALSE(BitSet(dir / L"2 пульт.t0", 1024 + 35, 0x08));
    EXPECT_FALSE(Shown(btnStop));
    EXPECT_TRUE(Enabled(btnGo));
    EXPECT_TRUE(Enabled(pgcMethods));
}

TEST_F(TWindowTest, SettingsAreTheFilesTheQtWindowWrites)
{
    Settings->ActiveTab = 1;
    Open();
    SelectPage(2);
    Click(chkScanSubdir);
    Click(chkGRW);
    ::SetWindowPos(Window->Hwnd(), nullptr, 10, 20, 700, 450, SWP_NOZORDER | SWP_NOACTIVATE);
    Window.reset();
    Settings.reset();
    const fs::path ini = Temp / "appdata" / "Velmorit LTD" / "TKV" / "tkv_stime.ini";
    ASSERT_TRUE(fs::exists(ini));
    tkv::TSTSettings again(tkv::TSTSettings::TMode::ReadOnly);
    EXPECT_EQ(again.ActiveTab, 2);
    EXPECT_TRUE(again.Subdir);
    EXPECT_FALSE(again.GRW);
    EXPECT_EQ(again.Left, 10);
    EXPECT_EQ(again.Top, 20);
    EXPECT_EQ(again.Width, 700);
    EXPECT_EQ(again.Height, 450);
    EXPECT_FALSE(again.Maximized);
}

TEST_F(TWindowTest, RestoredFrameLiesOnTheWorkAreaAndIsStoredAsShown)
{
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    struct TCase {
        const char* Name;
        RECT Stored;   // left, top, right, bottom of the stored frame
        bool AsStored; // the frame shown is the stored one
    };
    const TCase cases[] = {
        {"fits as stored", {work.left + 10, work.top + 20, work.left + 710, work.top + 470}, true},
        {"near the bottom right corner",
         {work.right - 300, work.bottom - 200, work.right + 400, work.bottom + 250},
         false},
        {"larger than the work area", {work.left - 20, work.top, work.right + 300, work.bottom + 200}, false},
        {"below the minimum size", {work.right - 50, work.top + 5, work.right + 50, work.top + 105}, false},
        {"off every screen", {work.left - 5000, work.top - 3000, work.left - 4300, work.top - 2550}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings->Left = c.Stored.left;
        Settings->Top = c.Stored.top;
        Settings->Width = c.Stored.right - c.Stored.left;
        Settings->Height = c.Stored.bottom - c.Stored.top;
        Settings->Maximized = false;
        Open();
        RECT frame{};
        ::GetWindowRect(Window->Hwnd(), &frame);
        EXPECT_GE(frame.left, work.left);
        EXPECT_GE(frame.top, work.top);
        EXPECT_LE(frame.right, work.right);
        EXPECT_LE(frame.bottom, work.bottom);
        if (c.AsStored) {
            EXPECT_TRUE(::EqualRect(&frame, &c.Stored));
        }
        // Saved, then loaded as the next start does: the same frame.
        Window.reset();
        Settings.reset();
        Settings = std::make_unique<tkv::TSTSettings>();
        EXPECT_EQ(Settings->Left, frame.left);
        EXPECT_EQ(Settings->Top, frame.top);
        EXPECT_EQ(Settings->Width, frame.right - frame.left);
        EXPECT_EQ(Settings->Height, frame.bottom - frame.top);
        Open();
        RECT again{};
        ::GetWindowRect(Window->Hwnd(), &again);
        EXPECT_TRUE(::EqualRect(&again, &frame));
        Window.reset();
    }
}
