// The file and folder pages: Go's enabled state, a file fix with its dialogs,
// the folder batch with its progress, Stop and the window's close.
#include "PagesFixture.h"

#include "formats/Samples.h"
#include "logic/FixRecord.h"
#include "logic/Messages.h"

#include <algorithm>

using namespace tkvtest;
namespace samples = tkv::samples;

TEST_F(TPagesTest, GoFollowsThePageAndWhatItNames)
{
    const fs::path file = Temp.Path / u8"Проект.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    const fs::path folder = Temp.Path / u8"Папка";
    fs::create_directories(folder);

    Open();
    struct TCase {
        const char* Name;
        int Page;
        std::string Text;
        bool AllExtensionsOff;
        bool Enabled;
    };
    // Go needs a name of the right sort that exists: a folder on the file page or a file on the
    // folder page leaves it off. The last case must stay last, since the check after the loop
    // builds on its state.
    const TCase cases[] = {
        {"file page, existing file", 1, Utf8(file), false, true},
        {"file page, empty", 1, "", false, false},
        {"file page, missing file", 1, Utf8(Temp.Path / u8"нет.tkv"), false, false},
        {"file page, a folder typed in", 1, Utf8(folder), false, false},
        {"folder page, existing folder", 2, Utf8(folder), false, true},
        {"folder page, with trailing delimiter", 2, Utf8(folder) + "/", false, true},
        {"folder page, missing folder", 2, Utf8(Temp.Path / u8"нет"), false, false},
        {"folder page, a file typed in", 2, Utf8(file), false, false},
        {"folder page, no extension ticked", 2, Utf8(folder), true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        View->ChoosePage(c.Page);
        for (Id x : {Id::chkT0, Id::chkTKV, Id::chkG0, Id::chkGRW}) View->Check(x, !c.AllExtensionsOff);
        View->Type(c.Page == 1 ? Id::edtFileName : Id::edtDir, c.Text);
        EXPECT_EQ(S(Id::btnGo).Enabled, c.Enabled);
    }
    // One extension is enough.
    View->Check(Id::chkG0, true);
    // The last case left an existing folder typed in and all four boxes off, so this one tick is
    // all that Go was waiting for. The settings follow the boxes at once, as g0 and t0 show.
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    EXPECT_TRUE(Settings->g0);
    EXPECT_FALSE(Settings->t0);
}

TEST_F(TPagesTest, StoredPageOutOfRangeSelectsNoPageAndGoDoesNothing)
{
    // 3 is the first index past the pages 0 to 2, 7 lies further out and -1 below; each gives -1
    // as the active page rather than the nearest real one.
    for (int tab : {3, 7, -1}) {
        SCOPED_TRACE(tab);
        Settings->ActiveTab = tab;
        tkv::TPageLogic& f = Open();
        EXPECT_EQ(f.ActivePageIndex(), -1);
        for (bool state : {true, false}) {
            // Both states are tried because one alone could not tell a button left as it is from
            // one set to that very value.
            S(Id::btnGo).Enabled = state;
            f.UpdateGoButton();
            EXPECT_EQ(S(Id::btnGo).Enabled, state);
        }
        // The loop above ends with Go disabled, so it is enabled by hand to have the click reach a
        // window with no page. The line added next gives Go something to clear.
        S(Id::btnGo).Enabled = true;
        f.AddStatus("до");
        View->Click(Id::btnGo);
        EXPECT_TRUE(Lines().empty()); // only the log is cleared
        EXPECT_TRUE(Dialogs->Errors.empty());
        EXPECT_EQ(Link->Connects, 0);
        // Picking a page works as usual.
        View->ChoosePage(1);
        EXPECT_EQ(f.ActivePageIndex(), 1);
        EXPECT_FALSE(S(Id::btnGo).Enabled);
        EXPECT_EQ(Settings->ActiveTab, 1);
        Close();
    }
}

TEST_F(TPagesTest, FileFixIntoANewFileAskedFromTheSaveDialog)
{
    const fs::path file = Temp.Path / "a.tkv";
    const fs::path target = Temp.Path / u8"новый.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    const auto original = ReadBytes(file);
    Settings->ActiveTab = 1;
    Settings->FixInNewFile = true;
    Settings->BackupFile = true; // shown ticked but not used
    Open();
    EXPECT_FALSE(S(Id::chkBackFile).Enabled);
    // Answers are queued before the click and used up in order; a dialog that finds the queue
    // empty counts as cancelled. The second Go below relies on that.
    Dialogs->SaveAnswers.push_back(Utf8(target));
    View->Type(Id::edtFileName, Utf8(file));
    View->Click(Id::btnGo);

    ASSERT_EQ(Dialogs->SaveFilters.size(), 1u);
    EXPECT_EQ(ReadBytes(file), original);
    EXPECT_TRUE(ControllerProjectFlag(target));
    EXPECT_FALSE(fs::exists(fs::path(file).concat(".backup")));
    // The dialog opens beside the file and offers a name; the log gives the
    // new file with its folder, and the record names it as the file fixed,
    // the file itself as keeping the configuration as it was.
    EXPECT_EQ(Dialogs->SaveRequests[0].StartDir, Utf8(Temp.Path));
    EXPECT_EQ(Dialogs->SaveRequests[0].FileName, "a_fixed.tkv");
    EXPECT_TRUE(Contains(Lines(), "Исправленная конфигурация сохранена в новом файле \"" + Utf8(target) +
                                      "\"; исходный файл не изменён."));
    const auto record = ReadBytes(tkv::TFixRecord().File());
    const std::string text(record.begin(), record.end());
    // The search starts at a semicolon, so the fields before it are left open. What follows is
    // fixed to the line's end: the kind, the new file, the result, the file that keeps the old
    // configuration, and CR LF.
    EXPECT_NE(text.find(";\"файл\";\"" + Utf8(target) + "\";\"исправлено\";\"" + Utf8(file) + "\"\r\n"),
              std::string::npos)
        << text;

    // Cancelled: nothing written, no box.
    fs::remove(target);
    View->Click(Id::btnGo);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(Dialogs->Errors.empty());
}

TEST_F(TPagesTest, FileThatVanishedAfterGoWasEnabledShowsNotFound)
{
    const fs::path file = Temp.Path / "b.t0";
    WriteBytes(file, samples::MakeControllerConfigFile(samples::MakeControllerImage()));
    Settings->ActiveTab = 1;
    Open();
    View->Type(Id::edtFileName, Utf8(file));
    ASSERT_TRUE(S(Id::btnGo).Enabled);
    // Go's state was worked out while the file existed, and no input follows the removal to
    // refresh it; the run itself has to find the file missing.
    fs::remove(file);
    View->Click(Id::btnGo);
    EXPECT_EQ(Dialogs->Errors, std::vector<std::string>{"Файл не найден:\r\n" + Utf8(file)});
    // The log keeps the reason too, and nothing else.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Нельзя исправить \"" + Utf8(file) + "\": файл не найден.", ""}));
    EXPECT_EQ(Settings->LastDir, "");
}

// A failed write on the file page goes to Dialogs->Failures, while a missing file goes to Errors
// and the folder batch logs its failures and carries on. After the failure the same window must
// take another Go, with the source file still unfixed.
TEST_F(TPagesTest, UncaughtWriteFailureShowsTheBoxAndTheWindowGoesOn)
{
    const fs::path file = Temp.Path / "c.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    Settings->ActiveTab = 1;
    Settings->FixInNewFile = true;
    Open();
    // A target that cannot be written (its folder does not exist).
    Dialogs->SaveAnswers.push_back(Utf8(Temp.Path / u8"нет папки" / "x.tkv"));
    View->Type(Id::edtFileName, Utf8(file));
    View->Click(Id::btnGo);
    ASSERT_EQ(Dialogs->Failures.size(), 1u);
    EXPECT_NE(Dialogs->Failures[0].find("x.tkv"), std::string::npos) << Dialogs->Failures[0];
    EXPECT_FALSE(ControllerProjectFlag(file));
    // Still usable: the next Go fixes the file.
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    Dialogs->SaveAnswers.push_back(Utf8(Temp.Path / "y.tkv"));
    View->Click(Id::btnGo);
    EXPECT_TRUE(ControllerProjectFlag(Temp.Path / "y.tkv"));
    EXPECT_EQ(Dialogs->Failures.size(), 1u);
}

TEST_F(TPagesTest, OpenButtonsFillTheEditsFromTheirDialogs)
{
    Settings->LastDir = Utf8(Temp.Path) + "/";
    Open();
    const fs::path file = Temp.Path / "d.g0";
    WriteBytes(file, samples::MakeSignalConfigFile());
    View->ChoosePage(1);
    Dialogs->OpenAnswers.push_back(file);
    View->Click(Id::btnOpen);
    EXPECT_EQ(S(Id::edtFileName).Text, Utf8(file));
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    EXPECT_EQ(Dialogs->OpenStartDirs, std::vector<std::string>{Utf8(Temp.Path) + "/"});
    // rfind with start 0 can match only at the very beginning, so this is a test for the prefix.
    EXPECT_EQ(Dialogs->OpenFilters[0].rfind("Доступные форматы (*.tkv;*.grw;*.g0;*.t0;*.t1;*.t2)|", 0), 0u);
    View->Click(Id::btnOpen); // cancelled: unchanged
    EXPECT_EQ(S(Id::edtFileName).Text, Utf8(file));

    View->ChoosePage(2);
    Dialogs->DirAnswers.push_back(Utf8(Temp.Path));
    View->Click(Id::btnOpenDir);
    ASSERT_EQ(Dialogs->DirRequests.size(), 1u);
    EXPECT_EQ(Dialogs->DirRequests[0].StartDir, Utf8(Temp.Path) + "/");
    EXPECT_EQ(Dialogs->DirRequests[0].Title, "Выбор директории");
    EXPECT_EQ(Dialogs->DirRequests[0].StatusText, "Выберите нужную папку:");
    EXPECT_EQ(S(Id::edtDir).Text, Utf8(Temp.Path));
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    View->Click(Id::btnOpenDir); // cancelled: unchanged
    EXPECT_EQ(S(Id::edtDir).Text, Utf8(Temp.Path));
    // Picking a file or folder does not touch LastDir; it is read for the dialogs' start and
    // stored by a run, as the folder tests show.
    EXPECT_EQ(Settings->LastDir, Utf8(Temp.Path) + "/");
}

// Helpers for tests of the folder batch. Whether a file was fixed is read back from the disk by
// Fixed(), not from the log, so the summary's count and the files are checked apart from each
// other.
class TFolderPageTest : public TPagesTest {
protected:
    // Three project files needing the fix.
    fs::path MakeFolder()
    {
        const fs::path dir = Temp.Path / u8"Объекты";
        for (const char* name : {"1.tkv", "2.tkv", "3.tkv"})
            WriteBytes(dir / name, samples::MakeControllerProjectFile());
        return dir;
    }
    tkv::TPageLogic& OpenOn(const fs::path& Dir)
    {
        Settings->ActiveTab = 2;
        tkv::TPageLogic& f = Open();
        View->Type(Id::edtDir, Utf8(Dir));
        return f;
    }
    static int Fixed(const fs::path& Dir)
    {
        int n = 0;
        for (const char* name : {"1.tkv", "2.tkv", "3.tkv"}) n += ControllerProjectFlag(Dir / name);
        return n;
    }
};

TEST_F(TFolderPageTest, RunsToTheSummaryAndRestoresTheControls)
{
    const fs::path dir = MakeFolder();
    OpenOn(dir);
    std::vector<int> positions;
    View->WhileProcessingMessages = [&] {
        positions.push_back(S(Id::pbDir).Position);
        // The bar counts by index: three files give positions 0 to 2, so the maximum is 2 and not
        // 3.
        EXPECT_EQ(S(Id::pbDir).ProgressMax, 2);
    };
    View->Click(Id::btnGo);
    EXPECT_EQ(Fixed(dir), 3);
    EXPECT_EQ(View->MessageRounds, 3) << "messages are processed after each file";
    // Three rounds but one entry: the hook runs in the first round only, when file 0 has just been
    // done.
    EXPECT_EQ(positions, std::vector<int>{0}) << "the bar stands at the file just done";
    EXPECT_TRUE(fs::exists(dir / "1.tkv.backup"));
    EXPECT_EQ(Settings->LastDir, Utf8(dir));
    EXPECT_EQ(Tail(Lines(), 2), (std::vector<std::string>{"Исправлено 3 из 3 найденных.", ""}));
    EXPECT_FALSE(S(Id::btnStop).Visible);
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    EXPECT_TRUE(S(Id::btnOpenDir).Enabled);
    EXPECT_TRUE(S(Id::pgcMethods).Enabled);
    EXPECT_EQ(S(Id::pbDir).Position, 0);
    EXPECT_TRUE(Dialogs->Errors.empty());
}

TEST_F(TFolderPageTest, StopPressedMidRunEndsAfterTheCurrentFile)
{
    const fs::path dir = MakeFolder();
    OpenOn(dir);
    bool busySeen = false;
    // Runs in the batch's message processing after the first file.
    View->WhileProcessingMessages = [&] {
        // Read inside the run, as the controls are back by the time Click() returns. It has to
        // come before the click on Stop, to show the busy state untouched by it.
        busySeen =
            S(Id::btnStop).Visible && !S(Id::btnGo).Enabled && !S(Id::btnOpenDir).Enabled && !S(Id::pgcMethods).Enabled;
        View->Click(Id::btnStop);
    };
    View->Click(Id::btnGo);
    EXPECT_TRUE(busySeen);
    // Stop does not undo or cut short the file in hand: one file stays fixed and the next is not
    // begun. The total in the summary is still 3, because the files are found before the first is
    // fixed: 1 fixed + 2 not processed.
    EXPECT_EQ(Fixed(dir), 1);
    EXPECT_EQ(Tail(Lines(), 6),
              (std::vector<std::string>{"Операция прервана.", "", "Исправлено 1 из 3 найденных.", "",
                                        "Не исправлены: не обработаны (операция прервана) — 2.", ""}));
    EXPECT_FALSE(S(Id::btnStop).Visible);
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    EXPECT_TRUE(S(Id::pgcMethods).Enabled);
}

TEST_F(TFolderPageTest, ClosingTheWindowStopsTheBatchWithItsSummary)
{
    const fs::path dir = MakeFolder();
    OpenOn(dir);
    // The window closes from within the batch's own message processing, with the batch still
    // running below it on the stack. The batch must still finish its summary, so the log has to
    // outlive the close.
    View->WhileProcessingMessages = [&] { View->CloseWindow(); };
    View->Click(Id::btnGo);
    EXPECT_TRUE(View->Closed);
    EXPECT_EQ(Fixed(dir), 1);
    EXPECT_EQ(Tail(Lines(), 4),
              (std::vector<std::string>{"Исправлено 1 из 3 найденных.", "",
                                        "Не исправлены: не обработаны (операция прервана) — 2.", ""}));
}

TEST_F(TFolderPageTest, WriteFailuresAreLoggedAndTheBatchEndsWithItsSummary)
{
    const fs::path dir = MakeFolder();
    // The backup copies cannot be written: folders have their names.
    fs::create_directories(dir / "1.tkv.backup");
    fs::create_directories(dir / "2.tkv.backup");
    fs::create_directories(dir / "3.tkv.backup");
    OpenOn(dir);
    View->Click(Id::btnGo);
    EXPECT_EQ(Dialogs->Failures.size(), 0u);
    // Without its backup a file is not fixed: all three keep their old state, and the summary
    // counts them as not read or not written.
    EXPECT_EQ(Fixed(dir), 0);
    const auto lines = Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Ошибка при записи файла \"1.tkv.backup\": это папка, а не файл"),
              1);
    EXPECT_EQ(Tail(lines, 4), (std::vector<std::string>{"Исправлено 0 из 3 найденных.", "",
                                                        "Не исправлены: не удалось прочитать или записать — 3.", ""}));
    EXPECT_FALSE(S(Id::btnStop).Visible);
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    EXPECT_TRUE(S(Id::btnOpenDir).Enabled);
    EXPECT_TRUE(S(Id::pgcMethods).Enabled);
}

TEST_F(TFolderPageTest, EmptyFolderGivesZeroOfZero)
{
    const fs::path dir = Temp.Path / u8"пусто";
    fs::create_directories(dir);
    OpenOn(dir);
    View->Click(Id::btnGo);
    // No separator and no blank line come ahead of the summary, and no SubfolderHint after it, as
    // there are no files in subfolders to point to.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Исправлено 0 из 0 найденных.", ""}));
}

TEST_F(TFolderPageTest, SubfoldersAreScannedOnlyWhenTheBoxIsTicked)
{
    const fs::path dir = Temp.Path / u8"корень";
    WriteBytes(dir / "a.tkv", samples::MakeControllerProjectFile());
    WriteBytes(dir / u8"вложенная" / "b.tkv", samples::MakeControllerProjectFile());
    // The order matters: without subfolders only a.tkv is found and fixed, 1 of 1. The second run
    // then finds both and fixes only b.tkv, 1 of 2. Started with true, it would be 2 of 2 at once.
    for (bool subdir : {false, true}) {
        SCOPED_TRACE(subdir);
        Settings->Subdir = subdir;
        OpenOn(dir);
        View->Click(Id::btnGo);
        // The second run finds a.tkv fixed already.
        EXPECT_TRUE(Contains(Lines(), subdir ? "Исправлено 1 из 2 найденных." : "Исправлено 1 из 1 найденных."));
        EXPECT_EQ(ControllerProjectFlag(dir / u8"вложенная" / "b.tkv"), subdir);
        Close();
    }
}

// After the summary, what the files not fixed were; and a folder whose files
// all lie in subfolders says how to include them.
TEST_F(TFolderPageTest, SummaryIsFollowedByWhatTheRestWereAndTheSubfolderHint)
{
    const fs::path dir = Temp.Path / u8"смесь";
    auto damaged = samples::MakeSignalConfigFile();
    damaged[10] ^= 0x5A;
    WriteBytes(dir / "1.tkv", samples::MakeControllerProjectFile());
    WriteBytes(dir / "2.tkv", samples::MakeControllerProjectFile(200, true));
    WriteBytes(dir / "3.g0", damaged);
    OpenOn(dir);
    View->Click(Id::btnGo);
    // The three add up: one fixed, one with its flag set, one damaged. Reasons that met no file
    // are left out of the line.
    EXPECT_EQ(Tail(Lines(), 4),
              (std::vector<std::string>{"Исправлено 1 из 3 найденных.", "",
                                        "Не исправлены: флаг уже установлен — 1, повреждены — 1.", ""}));
    Close();

    const fs::path deep = Temp.Path / u8"глубоко";
    WriteBytes(deep / u8"Объект" / "1.tkv", samples::MakeControllerProjectFile());
    Settings->Subdir = false;
    OpenOn(deep);
    View->Click(Id::btnGo);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Исправлено 0 из 0 найденных.", "", tkv::wmsg::SubfolderHint, ""}));
    // Ticked, the run takes them.
    View->Check(Id::chkScanSubdir, true);
    // The box takes effect in the open window without a new start. Go clears the log first, so the
    // missing hint belongs to this run.
    View->Click(Id::btnGo);
    EXPECT_TRUE(ControllerProjectFlag(deep / u8"Объект" / "1.tkv"));
    EXPECT_FALSE(Contains(Lines(), tkv::wmsg::SubfolderHint));
}

// Every file's lines end with one separator: never a separator without lines
// before it, whatever the file was, however the log was held meanwhile.
TEST_F(TFolderPageTest, EachSeparatorClosesTheLinesOfOneFile)
{
    const fs::path dir = Temp.Path / u8"смесь";
    auto damaged = samples::MakeSignalConfigFile();
    damaged[10] ^= 0x5A;
    // Forty files, eight of each kind: damaged, flag already set, 300 spaces under .t0, backup
    // name taken by a folder, and fixable. The log is thus filled by files that end in different
    // ways, in mixed order.
    for (int i = 0; i < 40; ++i) {
        const std::string name = std::to_string(i);
        switch (i % 5) {
        case 0:
            WriteBytes(dir / (name + ".g0"), damaged);
            break;
        case 1:
            WriteBytes(dir / (name + ".tkv"), samples::MakeControllerProjectFile(200, true));
            break;
        case 2:
            WriteBytes(dir / (name + ".t0"), std::vector<std::uint8_t>(300, 0x20));
            break;
        case 3:
            WriteBytes(dir / (name + ".tkv"), samples::MakeControllerProjectFile());
            fs::create_directories(dir / (name + ".tkv.backup"));
            break;
        default:
            WriteBytes(dir / (name + ".tkv"), samples::MakeControllerProjectFile());
            break;
        }
    }
    OpenOn(dir);
    View->Click(Id::btnGo);
    const auto lines = Lines();
    int separators = 0;
    std::string before;
    for (const std::string& line : lines) {
        // Blank lines are passed over, so before holds the last line with text, and two separators
        // are caught even with a blank line between them.
        if (line.empty()) continue;
        if (line == "-------------------") {
            ++separators;
            EXPECT_NE(before, "-------------------") << "a separator without lines of its own";
            EXPECT_FALSE(before.empty()) << "a separator first";
        }
        before = line;
    }
    // One for each of the 40 files, though only the eight of the last kind can be fixed.
    EXPECT_EQ(separators, 40);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_FALSE(lines[i].empty() && lines[i - 1].empty()) << "blank lines stacked at " << i;
}
