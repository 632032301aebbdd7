// The file and folder pages driven through the real window: Go's enabled state,
// a file fix with its dialogs, the folder batch with Stop and Close.
#include "WindowFixture.h"

#include "formats/Image.h"
#include "formats/Samples.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

using namespace tkvtest;
namespace samples = tkv::samples;

namespace {

bool ControllerProjectFlag(const fs::path& File)
{
    const auto b = ReadBytes(File);
    return b.size() > 98 && (b[98] & 0x20);
}

std::vector<std::string> Tail(const std::vector<std::string>& Lines, std::size_t N)
{
    return {Lines.end() - std::ptrdiff_t(std::min(N, Lines.size())), Lines.end()};
}

} // namespace

TEST_F(TWindowTest, GoFollowsThePageAndWhatItNames)
{
    const fs::path file = Temp.Path / "Проект.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    const fs::path folder = Temp.Path / "Папка";
    fs::create_directories(folder);

    tkv::TSTForm& f = Open();
    struct TCase {
        const char* Name;
        int Page;
        std::string Text;
        bool AllExtensionsOff;
        bool Enabled;
    };
    const TCase cases[] = {
        {"file page, existing file", 1, Utf8(file), false, true},
        {"file page, empty", 1, "", false, false},
        {"file page, missing file", 1, Utf8(Temp.Path / "нет.tkv"), false, false},
        {"file page, a folder typed in", 1, Utf8(folder), false, false},
        {"folder page, existing folder", 2, Utf8(folder), false, true},
        {"folder page, with trailing delimiter", 2, Utf8(folder) + "/", false, true},
        {"folder page, missing folder", 2, Utf8(Temp.Path / "нет"), false, false},
        {"folder page, a file typed in", 2, Utf8(file), false, false},
        {"folder page, no extension ticked", 2, Utf8(folder), true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        f.pgcMethods->setCurrentIndex(c.Page);
        for (QCheckBox* x : {f.chkT0, f.chkTKV, f.chkG0, f.chkGRW}) x->setChecked(!c.AllExtensionsOff);
        QLineEdit* edit = c.Page == 1 ? f.edtFileName : f.edtDir;
        edit->setText(QString::fromStdString(c.Text));
        EXPECT_EQ(f.btnGo->isEnabled(), c.Enabled);
    }
    // One extension is enough.
    f.chkG0->setChecked(true);
    EXPECT_TRUE(f.btnGo->isEnabled());
    EXPECT_TRUE(Settings->g0);
    EXPECT_FALSE(Settings->t0);
}

TEST_F(TWindowTest, StoredPageOutOfRangeSelectsNoPageAndGoDoesNothing)
{
    for (int tab : {3, 7, -1}) {
        SCOPED_TRACE(tab);
        Settings->ActiveTab = tab;
        tkv::TSTForm& f = Open();
        EXPECT_EQ(f.ActivePageIndex(), -1);
        for (bool state : {true, false}) {
            f.btnGo->setEnabled(state);
            f.UpdateGoButton();
            EXPECT_EQ(f.btnGo->isEnabled(), state);
        }
        f.btnGo->setEnabled(true);
        f.AddStatus("до");
        f.btnGo->click();
        EXPECT_TRUE(f.StatusLines().empty()); // only the log is cleared
        EXPECT_TRUE(Dialogs->Errors.empty());
        EXPECT_EQ(Link->Connects, 0);
        // Picking a page works as usual.
        f.pgcMethods->setCurrentIndex(1);
        EXPECT_EQ(f.ActivePageIndex(), 1);
        EXPECT_FALSE(f.btnGo->isEnabled());
        EXPECT_EQ(Settings->ActiveTab, 1);
        Form.reset();
    }
}

TEST_F(TWindowTest, FileFixInPlaceWithBackup)
{
    const fs::path file = Temp.Path / "Объект 1" / "Перекрёсток.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    const auto original = ReadBytes(file);
    Settings->ActiveTab = 1;
    tkv::TSTForm& f = Open();
    f.edtFileName->setText(QString::fromStdString(Utf8(file)));
    ASSERT_TRUE(f.btnGo->isEnabled());
    f.AddStatus("старое");
    f.btnGo->click();

    EXPECT_TRUE(ControllerProjectFlag(file));
    EXPECT_EQ(ReadBytes(file.string() + ".backup"), original);
    EXPECT_EQ(Settings->LastDir, Utf8(file.parent_path()) + "/");
    const auto lines = f.StatusLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front(), "старое");
    EXPECT_EQ(Tail(lines, 2), (std::vector<std::string>{"Готово.", ""}));
    EXPECT_TRUE(Dialogs->Errors.empty());
    EXPECT_TRUE(Dialogs->SaveFilters.empty());
}

TEST_F(TWindowTest, FileFixIntoANewFileAskedFromTheSaveDialog)
{
    const fs::path file = Temp.Path / "a.tkv";
    const fs::path target = Temp.Path / "новый.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    const auto original = ReadBytes(file);
    Settings->ActiveTab = 1;
    Settings->FixInNewFile = true;
    Settings->BackupFile = true; // shown ticked but not used
    tkv::TSTForm& f = Open();
    EXPECT_FALSE(f.chkBackFile->isEnabled());
    Dialogs->SaveAnswers.push_back(Utf8(target));
    f.edtFileName->setText(QString::fromStdString(Utf8(file)));
    f.btnGo->click();

    ASSERT_EQ(Dialogs->SaveFilters.size(), 1u);
    EXPECT_EQ(ReadBytes(file), original);
    EXPECT_TRUE(ControllerProjectFlag(target));
    EXPECT_FALSE(fs::exists(file.string() + ".backup"));

    // Cancelled: nothing written, no box.
    fs::remove(target);
    f.btnGo->click();
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(Dialogs->Errors.empty());
}

TEST_F(TWindowTest, FileThatVanishedAfterGoWasEnabledShowsNotFound)
{
    const fs::path file = Temp.Path / "b.t0";
    WriteBytes(file, samples::MakeControllerConfigFile(samples::MakeControllerImage()));
    Settings->ActiveTab = 1;
    tkv::TSTForm& f = Open();
    f.edtFileName->setText(QString::fromStdString(Utf8(file)));
    ASSERT_TRUE(f.btnGo->isEnabled());
    fs::remove(file);
    f.btnGo->click();
    EXPECT_EQ(Dialogs->Errors, std::vector<std::string>{"Файл не найден:\r\n" + Utf8(file)});
    EXPECT_TRUE(f.StatusLines().empty());
    EXPECT_EQ(Settings->LastDir, "");
}

TEST_F(TWindowTest, UncaughtWriteFailureShowsTheBoxAndTheWindowGoesOn)
{
    const fs::path file = Temp.Path / "c.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    Settings->ActiveTab = 1;
    Settings->FixInNewFile = true;
    tkv::TSTForm& f = Open();
    // A target that cannot be written (its folder does not exist).
    Dialogs->SaveAnswers.push_back(Utf8(Temp.Path / "нет папки" / "x.tkv"));
    f.edtFileName->setText(QString::fromStdString(Utf8(file)));
    f.btnGo->click();
    ASSERT_EQ(Dialogs->Failures.size(), 1u);
    EXPECT_NE(Dialogs->Failures[0].find("x.tkv"), std::string::npos) << Dialogs->Failures[0];
    EXPECT_FALSE(ControllerProjectFlag(file));
    // Still usable: the next Go fixes the file.
    EXPECT_TRUE(f.btnGo->isEnabled());
    Dialogs->SaveAnswers.push_back(Utf8(Temp.Path / "y.tkv"));
    f.btnGo->click();
    EXPECT_TRUE(ControllerProjectFlag(Temp.Path / "y.tkv"));
    EXPECT_EQ(Dialogs->Failures.size(), 1u);
}

TEST_F(TWindowTest, OpenButtonsFillTheEditsFromTheirDialogs)
{
    Settings->LastDir = Utf8(Temp.Path) + "/";
    tkv::TSTForm& f = Open();
    const fs::path file = Temp.Path / "d.g0";
    WriteBytes(file, samples::MakeSignalConfigFile());
    f.pgcMethods->setCurrentIndex(1);
    Dialogs->OpenAnswers.push_back(file);
    f.btnOpen->click();
    EXPECT_EQ(f.edtFileName->text().toStdString(), Utf8(file));
    EXPECT_TRUE(f.btnGo->isEnabled());
    EXPECT_EQ(Dialogs->OpenStartDirs, std::vector<std::string>{Utf8(Temp.Path) + "/"});
    EXPECT_EQ(Dialogs->OpenFilters[0].rfind("Доступные форматы (*.tkv;*.grw;*.g0;*.t0;*.t1;*.t2)|", 0), 0u);
    f.btnOpen->click(); // cancelled: unchanged
    EXPECT_EQ(f.edtFileName->text().toStdString(), Utf8(file));

    f.pgcMethods->setCurrentIndex(2);
    Dialogs->DirAnswers.push_back(Utf8(Temp.Path));
    f.btnOpenDir->click();
    ASSERT_EQ(Dialogs->DirRequests.size(), 1u);
    EXPECT_EQ(Dialogs->DirRequests[0].StartDir, Utf8(Temp.Path) + "/");
    EXPECT_EQ(Dialogs->DirRequests[0].Title, "Выбор директории");
    EXPECT_EQ(Dialogs->DirRequests[0].StatusText, "Выберите нужную папку:");
    EXPECT_EQ(f.edtDir->text().toStdString(), Utf8(Temp.Path));
    EXPECT_TRUE(f.btnGo->isEnabled());
    f.btnOpenDir->click(); // cancelled: unchanged
    EXPECT_EQ(f.edtDir->text().toStdString(), Utf8(Temp.Path));
    EXPECT_EQ(Settings->LastDir, Utf8(Temp.Path) + "/");
}

class TFolderBatchTest : public TWindowTest {
protected:
    // Three project files needing the fix.
    fs::path MakeFolder()
    {
        const fs::path dir = Temp.Path / "Объекты";
        for (const char* name : {"1.tkv", "2.tkv", "3.tkv"})
            WriteBytes(dir / name, samples::MakeControllerProjectFile());
        return dir;
    }
    tkv::TSTForm& OpenOn(const fs::path& Dir)
    {
        Settings->ActiveTab = 2;
        tkv::TSTForm& f = Open();
        f.edtDir->setText(QString::fromStdString(Utf8(Dir)));
        return f;
    }
    static int Fixed(const fs::path& Dir)
    {
        int n = 0;
        for (const char* name : {"1.tkv", "2.tkv", "3.tkv"}) n += ControllerProjectFlag(Dir / name);
        return n;
    }
};

TEST_F(TFolderBatchTest, RunsToTheSummaryAndRestoresTheControls)
{
    const fs::path dir = MakeFolder();
    tkv::TSTForm& f = OpenOn(dir);
    f.btnGo->click();
    EXPECT_EQ(Fixed(dir), 3);
    EXPECT_TRUE(fs::exists(dir / "1.tkv.backup"));
    EXPECT_EQ(Settings->LastDir, Utf8(dir));
    EXPECT_EQ(Tail(f.StatusLines(), 2), (std::vector<std::string>{"Исправлено 3 из 3 найденных.", ""}));
    EXPECT_FALSE(f.btnStop->isVisible());
    EXPECT_TRUE(f.btnGo->isEnabled());
    EXPECT_TRUE(f.btnOpenDir->isEnabled());
    EXPECT_TRUE(f.pgcMethods->isEnabled());
    EXPECT_EQ(f.pbDir->value(), 0);
    EXPECT_TRUE(Dialogs->Errors.empty());
}

TEST_F(TFolderBatchTest, StopPressedMidRunEndsAfterTheCurrentFile)
{
    const fs::path dir = MakeFolder();
    tkv::TSTForm& f = OpenOn(dir);
    bool busySeen = false;
    // Runs in the batch's message processing after the first file.
    QMetaObject::invokeMethod(
        &f,
        [&] {
            busySeen = f.btnStop->isVisible() && !f.btnGo->isEnabled() && !f.btnOpenDir->isEnabled() &&
                       !f.pgcMethods->isEnabled();
            f.btnStop->click();
        },
        Qt::QueuedConnection);
    f.btnGo->click();
    EXPECT_TRUE(busySeen);
    EXPECT_EQ(Fixed(dir), 1);
    EXPECT_EQ(Tail(f.StatusLines(), 4),
              (std::vector<std::string>{"Операция прервана.", "", "Исправлено 1 из 3 найденных.", ""}));
    EXPECT_FALSE(f.btnStop->isVisible());
    EXPECT_TRUE(f.btnGo->isEnabled());
    EXPECT_TRUE(f.pgcMethods->isEnabled());
}

TEST_F(TFolderBatchTest, ClosingTheWindowStopsTheBatchWithItsSummary)
{
    const fs::path dir = MakeFolder();
    tkv::TSTForm& f = OpenOn(dir);
    QMetaObject::invokeMethod(
        &f, [&] { f.close(); }, Qt::QueuedConnection);
    f.btnGo->click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(Fixed(dir), 1);
    EXPECT_EQ(Tail(f.StatusLines(), 2), (std::vector<std::string>{"Исправлено 1 из 3 найденных.", ""}));
}

TEST_F(TFolderBatchTest, WriteFailureEndsTheBatchWithoutSummary)
{
    const fs::path dir = MakeFolder();
    // The backup copy of the first file cannot be written: a folder has its name.
    fs::create_directories(dir / "1.tkv.backup");
    fs::create_directories(dir / "2.tkv.backup");
    fs::create_directories(dir / "3.tkv.backup");
    tkv::TSTForm& f = OpenOn(dir);
    f.btnGo->click();
    EXPECT_EQ(Dialogs->Failures.size(), 1u);
    EXPECT_EQ(Fixed(dir), 0);
    for (const std::string& line : f.StatusLines()) EXPECT_EQ(line.find("Исправлено"), std::string::npos) << line;
    EXPECT_FALSE(f.btnStop->isVisible());
    EXPECT_TRUE(f.btnGo->isEnabled());
    EXPECT_TRUE(f.btnOpenDir->isEnabled());
    EXPECT_TRUE(f.pgcMethods->isEnabled());
}

TEST_F(TFolderBatchTest, EmptyFolderGivesZeroOfZero)
{
    const fs::path dir = Temp.Path / "пусто";
    fs::create_directories(dir);
    tkv::TSTForm& f = OpenOn(dir);
    f.btnGo->click();
    EXPECT_EQ(f.StatusLines(), (std::vector<std::string>{"Исправлено 0 из 0 найденных.", ""}));
}

TEST_F(TFolderBatchTest, SubfoldersAreScannedOnlyWhenTheBoxIsTicked)
{
    const fs::path dir = Temp.Path / "корень";
    WriteBytes(dir / "a.tkv", samples::MakeControllerProjectFile());
    WriteBytes(dir / "вложенная" / "b.tkv", samples::MakeControllerProjectFile());
    for (bool subdir : {false, true}) {
        SCOPED_TRACE(subdir);
        Settings->Subdir = subdir;
        tkv::TSTForm& f = OpenOn(dir);
        f.btnGo->click();
        EXPECT_EQ(Tail(f.StatusLines(), 2).front(),
                  // The second run finds a.tkv fixed already.
                  subdir ? "Исправлено 1 из 2 найденных." : "Исправлено 1 из 1 найденных.");
        EXPECT_EQ(ControllerProjectFlag(dir / "вложенная" / "b.tkv"), subdir);
        Form.reset();
    }
}
