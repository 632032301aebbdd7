// What both windows leave to the page logic: where the focus goes when its
// control goes out of use, Enter in a path box, Ctrl+Tab, paths from the
// command line or dropped on the window, and why Go waits.
#include "PagesFixture.h"

#include "formats/Samples.h"
#include "fsys/Paths.h"
#include "logic/FixRecord.h"
#include "logic/StartupArgs.h"

#include <functional>

using namespace tkvtest;
namespace samples = tkv::samples;

// Plays keys, clicks and handed-over paths against the page logic and checks the focus, the active
// page, the log and whether the file on disk was fixed. The fixture writes one unfixed project
// file and, apart from it, a folder of two more, so tests can offer a valid path of either kind.
// Settings are filled before Open, which builds the window from them, and a table row closes its
// window before the next opens. WhileProcessingMessages is the way into a folder run in progress.
class TKeyboardTest : public TPagesTest {
protected:
    void SetUp() override
    {
        TPagesTest::SetUp();
        File = Temp.Path / u8"Проект.tkv";
        WriteBytes(File, samples::MakeControllerProjectFile());
        Folder = Temp.Path / u8"Объекты";
        for (const char* name : {"1.tkv", "2.tkv"}) WriteBytes(Folder / name, samples::MakeControllerProjectFile());
    }
    fs::path File, Folder;
};

TEST_F(TKeyboardTest, FocusNeverLandsOnClose)
{
    struct TCase {
        const char* Name;
        int Page;
        bool PortByHand; // Go usable on the cable page
        Id Expected;
    };
    const TCase cases[] = {
        {"cable page, Go waits for a port", tkv::kPageCom, false, Id::cbPort},
        {"cable page, a port typed in", tkv::kPageCom, true, Id::btnGo},
        {"file page, no file yet", tkv::kPageFile, false, Id::btnOpen},
        {"folder page, no folder yet", tkv::kPageDir, false, Id::btnOpenDir},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings->ActiveTab = c.Page;
        // This turns on the manual mode, where the stored "COM3" is enough for Go. In list mode
        // the same name is not, so the focus starts on the port list.
        Settings->UserPortName = c.PortByHand;
        Settings->Port = "COM3";
        Open();
        EXPECT_EQ(View->Focused(), c.Expected);
        Close();
    }

    // A folder run started from Go: Stop has the focus while it runs (one
    // Space stops it, and the summary follows), then Go has it back.
    Settings->ActiveTab = tkv::kPageDir;
    Open();
    View->Type(Id::edtDir, Utf8(Folder));
    View->SetFocus(Id::btnGo);
    // Starts as None, so a hook that was never called fails the check after the run.
    Id during = Id::None;
    View->WhileProcessingMessages = [&] { during = View->Focused(); };
    View->Click(Id::btnGo);
    EXPECT_EQ(during, Id::btnStop);
    EXPECT_EQ(View->Focused(), Id::btnGo);

    // Enter in the path box started it: back in the path box afterwards.
    View->SetFocus(Id::edtDir);
    View->WhileProcessingMessages = [&] { during = View->Focused(); };
    // This starts the same run as the click on Go, but the focus must return to the control that
    // had it before, not to Go.
    Logic->EnterPressed(Id::edtDir);
    EXPECT_EQ(during, Id::btnStop);
    EXPECT_EQ(View->Focused(), Id::edtDir);

    // Never "Закрыть", whatever is out of use.
    for (int page : {tkv::kPageCom, tkv::kPageFile, tkv::kPageDir}) {
        View->ChoosePage(page);
        // The folder page still has its path here, while the file page has none and so keeps Go
        // off. Asking FocusTarget directly covers both states without a control having to lose the
        // focus first.
        EXPECT_NE(Logic->FocusTarget(), Id::btnClose) << page;
    }
}

TEST_F(TKeyboardTest, EnterInAPathBoxPressesGoOrSaysWhyItWaits)
{
    const std::string missingFile = Utf8(Temp.Path / u8"нет.tkv");
    const std::string missingFolder = Utf8(Temp.Path / u8"нет");
    struct TCase {
        const char* Name;
        int Page;
        std::string Text;
        bool NoKinds;
        std::vector<std::string> Said; // "" when Go runs
    };
    // Every row leaves Go off. The closing "" is the blank line after a note; the empty list in
    // the last row expects no output at all.
    const TCase cases[] = {
        {"missing file",
         tkv::kPageFile,
         missingFile,
         false,
         {"Файл \"" + missingFile +
              "\" не найден. Укажите существующий файл или выберите его кнопкой «Открыть файл конфигурации или "
              "проекта».",
          ""}},
        {"a folder on the file page",
         tkv::kPageFile,
         Utf8(Folder),
         false,
         {"\"" + Utf8(Folder) + "\" — это папка, а не файл. Все файлы папки исправляются на вкладке «В папке».", ""}},
        {"missing folder",
         tkv::kPageDir,
         missingFolder,
         false,
         {"Папка \"" + missingFolder +
              "\" не найдена. Укажите существующую папку или выберите её кнопкой «Указать директорию».",
          ""}},
        {"a file on the folder page",
         tkv::kPageDir,
         Utf8(File),
         false,
         {"\"" + Utf8(File) + "\" — это файл, а не папка. Один файл исправляется на вкладке «В файле».", ""}},
        {"no kind of file ticked",
         tkv::kPageDir,
         Utf8(Folder),
         true,
         {"Не отмечен ни один вид файлов: отметьте хотя бы один из .t0;.t1;.t2, .tkv, .g0, .grw.", ""}},
        {"empty file box: nothing to say", tkv::kPageFile, "", false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings->ActiveTab = c.Page;
        Open();
        const Id box = c.Page == tkv::kPageFile ? Id::edtFileName : Id::edtDir;
        // The folder itself is valid in this row, so the unticked kinds are the one thing that
        // holds Go back.
        if (c.NoKinds)
            for (Id x : {Id::chkT0, Id::chkTKV, Id::chkG0, Id::chkGRW}) View->Check(x, false);
        View->Type(box, c.Text);
        // Cleared after typing, so the comparison covers only what Enter adds.
        View->ClearLog();
        Logic->EnterPressed(box);
        EXPECT_EQ(Lines(), c.Said);
        // Said once for one text: Enter again and leaving the box add nothing.
        Logic->EnterPressed(box);
        Logic->EditLeft(box);
        EXPECT_EQ(Lines(), c.Said);
        EXPECT_FALSE(S(Id::btnGo).Enabled);
        Close();
    }

    // Where Go can act, Enter presses it: the file is fixed.
    Settings->ActiveTab = tkv::kPageFile;
    Open();
    View->Type(Id::edtFileName, Utf8(File));
    Logic->EnterPressed(Id::edtFileName);
    EXPECT_TRUE(ControllerProjectFlag(File));
    // Enter elsewhere than in a path box presses nothing.
    WriteBytes(File, samples::MakeControllerProjectFile());
    // Writing the file anew took back the flag set by the first Enter; without that, the check
    // below would see the earlier fix.
    Logic->EnterPressed(Id::chkBackFile);
    EXPECT_FALSE(ControllerProjectFlag(File));
}

TEST_F(TKeyboardTest, CtrlTabTurnsThePagesExceptDuringARun)
{
    Settings->ActiveTab = tkv::kPageCom;
    tkv::TPageLogic& f = Open();
    std::vector<int> seen;
    // From page 0, three turns forward give 1, 2 and, wrapping, 0; two turns back wrap to 2 and
    // then give 1.
    for (bool back : {false, false, false, true, true}) {
        f.NextPage(back);
        seen.push_back(f.ActivePageIndex());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 2, 1}));
    EXPECT_EQ(Settings->ActiveTab, 1);

    View->ChoosePage(tkv::kPageDir);
    View->Type(Id::edtDir, Utf8(Folder));
    // No page has the index -1, so a hook that never ran fails the check.
    int during = -1;
    View->WhileProcessingMessages = [&] {
        // Were this turn taken, page 2 would wrap to page 0.
        f.NextPage(false);
        during = f.ActivePageIndex();
    };
    View->Click(Id::btnGo);
    EXPECT_EQ(during, tkv::kPageDir);
}

TEST_F(TKeyboardTest, PathsFromOutsideOpenOnTheirPage)
{
    const std::string missing = Utf8(Temp.Path / u8"нет.t0");
    struct TCase {
        const char* Name;
        std::vector<std::string> Paths;
        int Page;
        Id Box;
        std::string Text;
        bool GoEnabled;
        std::vector<std::string> Said;
    };
    const TCase cases[] = {
        {"a file", {Utf8(File)}, tkv::kPageFile, Id::edtFileName, Utf8(File), true, {}},
        {"a folder", {Utf8(Folder)}, tkv::kPageDir, Id::edtDir, Utf8(Folder), true, {}},
        {"a file that is not there",
         {missing},
         tkv::kPageFile,
         Id::edtFileName,
         missing,
         false,
         {"Файл \"" + missing +
              "\" не найден. Укажите существующий файл или выберите его кнопкой «Открыть файл конфигурации или "
              "проекта».",
          ""}},
        {"several: the first is taken",
         {Utf8(Folder), Utf8(File)},
         tkv::kPageDir,
         Id::edtDir,
         Utf8(Folder),
         true,
         {"Передано путей: 2; открыт первый, \"" + Utf8(Folder) +
              "\". Чтобы исправить все файлы папки, откройте саму папку.",
          ""}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // No row expects the cable page, so the page found afterwards must come from OpenPaths.
        Settings->ActiveTab = tkv::kPageCom;
        tkv::TPageLogic& f = Open();
        View->ClearLog();
        f.OpenPaths(c.Paths);
        EXPECT_EQ(f.ActivePageIndex(), c.Page);
        EXPECT_EQ(S(c.Box).Text, c.Text);
        EXPECT_EQ(S(Id::btnGo).Enabled, c.GoEnabled);
        EXPECT_EQ(Lines(), c.Said);
        // Only opened: nothing is fixed until Go.
        EXPECT_FALSE(ControllerProjectFlag(File));
        // A missing file leaves Go off, and such a row makes no claim about the focus.
        if (c.GoEnabled) {
            EXPECT_EQ(View->Focused(), Id::btnGo);
        }
        Close();
    }

    // Dropped during a run: not taken.
    Settings->ActiveTab = tkv::kPageDir;
    tkv::TPageLogic& f = Open();
    View->Type(Id::edtDir, Utf8(Folder));
    // Hands over a valid file in mid-run. If it were taken, the file page would come up with its
    // box filled; the two checks below rule out both.
    View->WhileProcessingMessages = [&] { f.OpenPaths({Utf8(File)}); };
    View->Click(Id::btnGo);
    EXPECT_EQ(f.ActivePageIndex(), tkv::kPageDir);
    EXPECT_EQ(S(Id::edtFileName).Text, "");
}

TEST(StartupArgs, PathsAreTheArgumentsThatAreNoOptions)
{
    const fs::path here = fs::current_path();
    // Builds the expected path against the current directory, which is where relative arguments
    // start from, and gives it in UTF-8 as PathsFromArgs does.
    const auto in = [&](const char* Name) { return tkv::PathToUtf8(here / tkv::PathFromUtf8(Name)); };
    struct TCase {
        const char* Name;
        std::vector<std::string> Args;
        std::vector<std::string> Paths;
    };
    // Arguments with a leading dash are dropped until "--", which is left out itself and turns
    // what follows into paths: "--", "-x.t0" gives just the absolute path of "-x.t0". In
    // "папка/../б.g0" the ".." is folded away too.
    const TCase cases[] = {
        {"none", {}, {}},
        {"options only", {"-style", "--reverse"}, {}},
        {"absolute stays", {in("а.t0")}, {in("а.t0")}},
        {"relative made absolute", {"папка/../б.g0"}, {in("б.g0")}},
        {"after -- an option-like name is a path", {"--", "-x.t0"}, {in("-x.t0")}},
        {"empty ignored", {""}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(tkv::PathsFromArgs(c.Args), c.Paths);
    }
}

TEST_F(TPagesTest, RecordLinkOpensTheRecordOrSaysWhereItWillBe)
{
    Settings->ActiveTab = tkv::kPageFile;
    Open();
    // Both clicks are about this one path, so the first has to come before the file is written.
    const fs::path record = tkv::TFixRecord().File();
    View->Click(Id::lblRecord);
    EXPECT_TRUE(Dialogs->Documents.empty());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Журнал исправлений ещё не создан: он появится после первого "
                                                 "исправления в файле \"" +
                                                     tkv::PathToUtf8(record) + "\".",
                                                 ""}));
    fs::create_directories(record.parent_path());
    // One byte is enough: the link goes by the file being there, not by its contents.
    WriteBytes(record, {'x'});
    View->Click(Id::lblRecord);
    EXPECT_EQ(Dialogs->Documents, std::vector<fs::path>{record});
}
