// The file and folder pages driven through the real window: one file fix and
// the folder batch with Stop (the pages' rules are tested on the page logic in
// tests/pages).
#include "WindowFixture.h"

#include "formats/Image.h"
#include "formats/Samples.h"
#include "logic/Messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QUrl>

using namespace tkvtest;
namespace samples = tkv::samples;

namespace {

// The last N lines, or all of them if there are fewer: with N = 6, a log of 3 lines comes back
// whole rather than running off the front.
std::vector<std::string> Tail(const std::vector<std::string>& Lines, std::size_t N)
{
    return {Lines.end() - std::ptrdiff_t(std::min(N, Lines.size())), Lines.end()};
}

} // namespace

TEST_F(TWindowTest, FileFixInPlaceWithBackup)
{
    const fs::path file = Temp.Path / "Объект 1" / "Перекрёсток.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    // Taken before Go, because the fix overwrites the file and the backup has to match the bytes
    // as they were.
    const auto original = ReadBytes(file);
    Settings->ActiveTab = 1;
    tkv::TSTForm& f = Open();
    f.edtFileName->setText(QString::fromStdString(Utf8(file)));
    ASSERT_TRUE(f.btnGo->isEnabled());
    f.AddStatus("старое");
    f.btnGo->click();

    EXPECT_TRUE(ControllerProjectFlag(file));
    // The suffix is added to the whole name, giving "Перекрёсток.tkv.backup", and does not replace
    // the extension.
    EXPECT_EQ(ReadBytes(file.string() + ".backup"), original);
    EXPECT_EQ(Settings->LastDir, Utf8(file.parent_path()) + "/");
    const auto lines = f.StatusLines();
    ASSERT_FALSE(lines.empty());
    // Go starts with an empty log, so the older line must be gone.
    EXPECT_NE(lines.front(), "старое");
    EXPECT_EQ(Tail(lines, 2), (std::vector<std::string>{"Готово.", ""}));
    EXPECT_TRUE(Dialogs->Errors.empty());
    EXPECT_TRUE(Dialogs->SaveFilters.empty());
}

// Prepares a folder of three project files that need the fix and opens the window on the folder
// page. Fixed reads the flags back from disk, so a test checks what was really written and not
// only what the log says.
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
        // Adds a bool for each file, so the result runs from 0 to 3.
        for (const char* name : {"1.tkv", "2.tkv", "3.tkv"}) n += ControllerProjectFlag(Dir / name);
        return n;
    }
};

TEST_F(TFolderBatchTest, StopPressedMidRunEndsAfterTheCurrentFile)
{
    const fs::path dir = MakeFolder();
    tkv::TSTForm& f = OpenOn(dir);
    bool busySeen = false;
    // Runs in the batch's message processing after the first file.
    QMetaObject::invokeMethod(
        &f,
        [&] {
            // The call is queued before Go and gets its turn when the batch lets Qt process
            // messages, while click() below has not yet returned. If the batch did not do so, the
            // call would come too late and busySeen would stay false.
            busySeen = f.btnStop->isVisible() && !f.btnGo->isEnabled() && !f.btnOpenDir->isEnabled() &&
                       !f.pgcMethods->isEnabled();
            f.btnStop->click();
        },
        Qt::QueuedConnection);
    f.btnGo->click();
    EXPECT_TRUE(busySeen);
    // Stop arrives after the first file and is obeyed before the second, hence 1 fixed and 2 not
    // processed out of 3.
    EXPECT_EQ(Fixed(dir), 1);
    EXPECT_EQ(Tail(f.StatusLines(), 6),
              (std::vector<std::string>{"Операция прервана.", "", "Исправлено 1 из 3 найденных.", "",
                                        "Не исправлены: не обработаны (операция прервана) — 2.", ""}));
    EXPECT_FALSE(f.btnStop->isVisible());
    EXPECT_TRUE(f.btnGo->isEnabled());
    EXPECT_TRUE(f.pgcMethods->isEnabled());
}

// Each page's "Только проверить" box reaches the page logic (which decides:
// tests/pages): Go then checks the file and the folder and writes nothing.
TEST_F(TFolderBatchTest, CheckBoxesTurnGoIntoACheckThatWritesNothing)
{
    const fs::path dir = MakeFolder();
    const fs::path file = dir / "1.tkv";
    // Backups are switched on, so a missing .backup file shows that the check prevails over that
    // setting.
    Settings->BackupFile = Settings->BackupDir = true;
    tkv::TSTForm& f = OpenOn(dir);
    struct TCase {
        int Page;
        QCheckBox* Box;
        QLineEdit* Path;
        std::string Text, LastLine;
    };
    // Both pages are tried in one window on the same files. This works because a check changes
    // nothing: the second case finds all three files still needing the fix.
    const TCase cases[] = {
        {1, f.chkCheckFile, f.edtFileName, Utf8(file), "Требуется правка: \"" + Utf8(file) + "\"."},
        {2, f.chkCheckDir, f.edtDir, Utf8(dir), "Не читаются: 0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Page);
        f.pgcMethods->setCurrentIndex(c.Page);
        c.Path->setText(QString::fromStdString(c.Text));
        ASSERT_TRUE(c.Box->isVisible());
        // Clicked near the left edge, where the tick box is drawn. The default is the widget's
        // centre, which in a wide check box can lie past the caption, where a click has no effect.
        QTest::mouseClick(c.Box, Qt::LeftButton, {}, QPoint(6, c.Box->height() / 2));
        ASSERT_TRUE(c.Box->isChecked());
        EXPECT_EQ(f.btnGo->text().toStdString(), tkv::wmsg::GoCheckCaption);
        f.btnGo->click();
        const auto lines = f.StatusLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.LastLine), lines.end());
        EXPECT_EQ(Fixed(dir), 0);
        EXPECT_FALSE(fs::exists(file.string() + ".backup"));
        // Unticked again, so the caption must return and the next page starts from the plain Go.
        c.Box->click();
        EXPECT_EQ(f.btnGo->text().toStdString(), tkv::wmsg::GoCaption);
    }
}

// The Qt window passes Enter in a path box, Ctrl+Tab and dropped files to the
// page logic (which decides: tests/pages), and keeps the normal frame when
// closed maximized.
TEST_F(TWindowTest, EnterCtrlTabAndDroppedFilesReachTheLogic)
{
    const fs::path file = Temp.Path / "Объект" / "Перекрёсток.tkv";
    WriteBytes(file, samples::MakeControllerProjectFile());
    Settings->ActiveTab = 1;
    tkv::TSTForm& f = Open();

    f.edtFileName->setFocus();
    f.edtFileName->setText(QString::fromStdString(Utf8(file)));
    QTest::keyClick(f.edtFileName, Qt::Key_Return);
    EXPECT_TRUE(ControllerProjectFlag(file)) << "Enter in the path box pressed Go";

    QTest::keyClick(f.edtFileName, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(f.pgcMethods->currentIndex(), 2);
    // The page has changed, so the key goes to whatever holds the focus now. Qt reports Tab with
    // Shift as Key_Backtab, which is why that key is sent.
    QTest::keyClick(f.focusWidget(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.pgcMethods->currentIndex(), 1);

    // A folder dropped anywhere, the path boxes included, opens on its page.
    EXPECT_TRUE(f.acceptDrops());
    // A line edit would otherwise take the drop itself and insert the address as text; with its
    // drops off, the drop passes to the window.
    EXPECT_FALSE(f.edtFileName->acceptDrops()) << "no file:// text inserted";
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(Utf8(file.parent_path())))});
    // The events are built by hand and keep only a pointer to data, so data has to outlive both.
    // The enter event comes first, as in a real drag, where a drop follows only an accepted enter.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&f, &drop);
    EXPECT_EQ(f.pgcMethods->currentIndex(), 2);
    EXPECT_EQ(f.edtDir->text().toStdString(), Utf8(file.parent_path()));
}
