// The window as a whole: placement, settings across runs, anchoring, the status
// log, the error boxes and the guard around every handler.
#include "WindowFixture.h"

#include "logic/Controls.h"
#include "qt/WindowDialogs.h"

#include <QCheckBox>
#include <QAbstractButton>
#include <QGuiApplication>
#include <QDir>
#include <QTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/wait.h>

using namespace tkvtest;

// --help and --version are answered before Qt starts: with no display at all,
// where Qt itself would abort, and without opening the window.
TEST(WindowProgram, HelpAndVersionNeedNoDisplay)
{
    TTempDir temp;
    const fs::path out = temp.Path / "out.txt";
    // Runs the program with the display variables removed and returns its exit code and output.
    // Errors go to the same file, so a complaint from Qt would spoil the text comparison. The code
    // is -1 if the command did not exit normally.
    auto run = [&](const char* Option) {
        const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + std::string(TKV_BIN_DIR) +
                                "/tkv-stime' " + Option + " >'" + out.string() + "' 2>&1";
        const int status = std::system(cmd.c_str());
        std::ifstream in(out);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, text);
    };
    EXPECT_EQ(run("--version"), std::make_pair(0, "tkv-stime " + tkv::ProgramVersion() + "\n"));
    const auto [code, help] = run("--help");
    EXPECT_EQ(code, 0);
    // rfind with position 0 tests only the start of the text, so the help may go on after its
    // first line.
    EXPECT_EQ(help.rfind("Использование: tkv-stime [--help | --version | ФАЙЛ | ПАПКА]\n", 0), 0u) << help;
}

TEST_F(TWindowTest, RestoredFrameLiesOnTheScreen)
{
    // The stored numbers are the frame's, title bar and borders included.
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    // A case without Expected leaves the exact place open; its frame must still lie on the screen
    // and respect the minimum size.
    struct TCase {
        const char* Name;
        QRect Stored;
        std::optional<QRect> Expected; // none: anywhere on the screen
    };
    // QRect::right() is left + width - 1, hence the 699 and 449. On a work area 800 wide starting
    // at 0, right() is 799: the stored left edge is 519 and the frame would end at 1218. Moved to
    // 799 - 699 = 100, it ends exactly at 799 with its size kept.
    const TCase cases[] = {
        {"fits as stored", QRect(work.x() + 10, work.y() + 20, 700, 400),
         QRect(work.x() + 10, work.y() + 20, 700, 400)},
        {"near the bottom right corner", QRect(work.right() - 280, work.bottom() - 200, 700, 450),
         QRect(work.right() - 699, work.bottom() - 449, 700, 450)},
        {"below the minimum size grows to it", QRect(work.x() + 5, work.y() + 5, 100, 100), std::nullopt},
        {"no settings yet", QRect(-1, -1, -1, -1), std::nullopt},
        {"larger than the screen", QRect(work.x(), work.y(), work.width() + 300, work.height() + 200), work},
        {"off every screen", QRect(work.right() + 3000, work.y() - 900, 700, 450), std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings->Left = c.Stored.x();
        Settings->Top = c.Stored.y();
        Settings->Width = c.Stored.width();
        Settings->Height = c.Stored.height();
        Settings->Maximized = false;
        // The start timer is not waited for, because the frame has to be right as soon as the
        // window is shown.
        tkv::TSTForm& f = Open(false);
        // Kept as a copy, since Restart destroys the window before the comparison with the stored
        // numbers.
        const QRect frame = f.frameGeometry();
        EXPECT_TRUE(work.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_GE(f.width(), f.minimumWidth());
        EXPECT_GE(f.height(), f.minimumHeight());
        if (c.Expected) {
            EXPECT_EQ(frame, *c.Expected);
        }
        // What the window stores is the frame it shows.
        Restart();
        EXPECT_EQ(QRect(Settings->Left, Settings->Top, Settings->Width, Settings->Height), frame);
    }
}

TEST_F(TWindowTest, StoredMaximizedOpensMaximized)
{
    Settings->Maximized = true;
    Settings->Left = 3000; // ignored while maximized
    tkv::TSTForm& f = Open(false);
    EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
}

TEST_F(TWindowTest, ClosedMaximizedKeepsTheNormalFrame)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect normal(work.x() + 10, work.y() + 20, 700, 450);
    Settings->Left = normal.x();
    Settings->Top = normal.y();
    Settings->Width = normal.width();
    Settings->Height = normal.height();
    Settings->Maximized = false;
    tkv::TSTForm& f = Open(false);
    f.showMaximized();
    // The window system may carry out the change of state later, so the test waits for it before
    // closing.
    WaitFor([&] { return f.isMaximized(); });
    Restart();
    EXPECT_TRUE(Settings->Maximized);
    // The settings hold two things at once: that the window was maximized, and the frame it had
    // before that.
    EXPECT_EQ(QRect(Settings->Left, Settings->Top, Settings->Width, Settings->Height), normal);

    // Opened maximized again, it returns to that frame.
    tkv::TSTForm& again = Open(false);
    EXPECT_TRUE(again.isMaximized());
    again.showNormal();
    // Waits for the frame as well as the state, because the window can stop being maximized before
    // its old geometry is back.
    WaitFor([&] { return !again.isMaximized() && again.frameGeometry() == normal; });
    EXPECT_EQ(again.frameGeometry(), normal);
}

TEST_F(TWindowTest, ControlsAreMadeFromTheTable)
{
    // Opened without waiting for the start timer, so the controls are seen as the table made them,
    // before start-up work changes any.
    tkv::TSTForm& f = Open(false);
    EXPECT_EQ(f.windowTitle(), QString::fromUtf8("Отключение автоматического перевода часов"));
    EXPECT_EQ(f.minimumSize(), QSize(600, 380));
    for (const tkv::TControlInfo& c : tkv::Controls()) {
        SCOPED_TRACE(c.Name);
        QWidget* w = f.Widget(c.Id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->objectName().toStdString(), c.Name);
        EXPECT_EQ(w->toolTip().toStdString(), c.Hint);
        if (c.Kind == tkv::TControlKind::Page) {
            const int index = f.pgcMethods->indexOf(w);
            // The distance in the table from tsCom is the expected tab index: 0 for tsCom itself,
            // 1 for the entry after it. This holds only while the pages stand together in the
            // table in tab order, beginning with tsCom.
            EXPECT_EQ(index, int(&c - &tkv::Control(tkv::TControlId::tsCom)));
            EXPECT_EQ(f.pgcMethods->tabText(index).toStdString(), c.Caption);
            // The tab widget puts its pages under a container of its own and hides those that are
            // not current, so the checks of parent and visibility below do not suit a page.
            continue;
        }
        EXPECT_EQ(w->parentWidget(), c.Parent == tkv::TControlId::None ? &f : f.Widget(c.Parent));
        // isHidden tells whether the control itself was hidden. isVisible would also be false for
        // a control on a page that is not current.
        EXPECT_EQ(w->isHidden(), !c.Visible);
        std::string caption;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) caption = b->text().toStdString();
        if (auto* l = qobject_cast<QLabel*>(w)) caption = l->text().toStdString();
        // An empty caption in the table is not compared, which also leaves out controls that are
        // neither buttons nor labels and have no text to read here.
        if (*c.Caption) {
            EXPECT_EQ(caption, c.Caption);
        }
    }
    EXPECT_TRUE(f.chkBackupForDir->isChecked()) << "ticked in the design, and by the settings' default";
    EXPECT_EQ(f.lblLink->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    EXPECT_TRUE(f.lblLink->font().underline());
    EXPECT_EQ(f.txtAbout->palette().color(QPalette::WindowText), QColor(89, 89, 89));
    // pixelSize is -1 for a font sized in points, so this also checks that the size was given in
    // pixels.
    EXPECT_EQ(f.txtAbout->font().pixelSize(), 16);
    EXPECT_EQ(f.lblVersion->text(), QString::fromUtf8("Версия ") + QString::fromStdString(tkv::ProgramVersion()));
}

TEST_F(TWindowTest, ControlsFollowTheEdgesTheyAreAnchoredTo)
{
    tkv::TSTForm& f = Open();
    // A known starting size a little above the minimum of 600 by 380, so the growth below is
    // measured from a fixed layout.
    f.resize(608, 391);
    struct TRow {
        QWidget* W;
        bool Left, Top, Right, Bottom;
    };
    // The four flags stand for left, top, right and bottom.
    const TRow rows[] = {
        {f.txtAbout, true, true, true, false},  {f.pgcMethods, true, true, false, true},
        {f.mmoStatus, true, true, true, true},  {f.btnGo, true, false, false, true},
        {f.btnStop, true, false, false, true},  {f.bvl1, true, false, true, true},
        {f.lblLink, true, false, false, true},  {f.lblVersion, true, false, false, true},
        {f.btnClose, false, false, true, true}, {f.edtFileName, true, true, true, false},
        {f.edtDir, true, true, true, false},    {f.chkBackupFlash, true, false, false, true},
    };
    // Pages only grow in height with the page control.
    const int dw = 123, dh = 77;
    std::vector<QRect> before;
    for (const TRow& r : rows) before.push_back(r.W->geometry());
    const QSize page0 = f.tsCom->size();
    f.resize(f.width() + dw, f.height() + dh);
    EXPECT_EQ(f.tsCom->size(), page0 + QSize(0, dh));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const TRow& r = rows[i];
        SCOPED_TRACE(r.W->objectName().toStdString());
        const bool onPage = r.W->parentWidget() != &f;
        // The page control is not tied to the right edge and keeps its width, so controls on a
        // page get no extra width whatever their flags say.
        const int gw = onPage ? 0 : dw;
        const QRect b = before[i], a = r.W->geometry();
        // A control tied only to the right moves, one tied to both sides stretches, and one tied
        // to the left stays. Thus btnClose moves by 123 and 77, while mmoStatus keeps its corner
        // and grows by the same amounts.
        EXPECT_EQ(a.left() - b.left(), !r.Left && r.Right ? gw : 0);
        EXPECT_EQ(a.width() - b.width(), r.Left && r.Right ? gw : 0);
        EXPECT_EQ(a.top() - b.top(), !r.Top && r.Bottom ? dh : 0);
        EXPECT_EQ(a.height() - b.height(), r.Top && r.Bottom ? dh : 0);
    }
    // The progress bars stay along the bottom of their pages.
    for (QProgressBar* bar : {f.pbMain, f.pbDir}) {
        f.pgcMethods->setCurrentWidget(bar->parentWidget());
        // QRect::bottom() is top + height - 1, so the bar touches the lower edge of its page when
        // this equals the page height less one.
        EXPECT_EQ(bar->geometry().bottom(), bar->parentWidget()->height() - 1);
        EXPECT_EQ(bar->width(), bar->parentWidget()->width());
        EXPECT_EQ(bar->height(), 17);
    }
}

TEST_F(TWindowTest, NothingIsClippedAtTheMinimumSize)
{
    tkv::TSTForm& f = Open();
    f.resize(f.minimumSize());
    for (QWidget* page : {f.tsCom, f.tsFile, f.tsDir}) {
        // The page is made current first, so that its controls are measured in the layout the user
        // would see.
        f.pgcMethods->setCurrentWidget(page);
        // Only direct children are taken, because the parts inside a control have coordinates
        // relative to that control and not to the page.
        for (QWidget* w : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(w->objectName().toStdString());
            EXPECT_TRUE(page->rect().contains(w->geometry()))
                << "outside its page " << w->geometry().x() << "," << w->geometry().y() << " " << w->geometry().width()
                << "x" << w->geometry().height() << " in " << page->width() << "x" << page->height();
            // These show a fixed caption that must fit as a whole. Edit boxes are left out, since
            // their text can scroll.
            if (qobject_cast<QCheckBox*>(w) || qobject_cast<QPushButton*>(w) || qobject_cast<QLabel*>(w)) {
                EXPECT_GE(w->width(), w->sizeHint().width()) << "caption cut";
            }
        }
    }
    for (QWidget* w : {static_cast<QWidget*>(f.btnGo), static_cast<QWidget*>(f.btnClose),
                       static_cast<QWidget*>(f.lblLink), static_cast<QWidget*>(f.lblVersion)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_TRUE(f.rect().contains(w->geometry()));
        EXPECT_GE(w->width(), w->sizeHint().width());
    }
    // And no control lies over another, on the window or on a page.
    for (QWidget* parent : {static_cast<QWidget*>(&f), static_cast<QWidget*>(f.tsCom), static_cast<QWidget*>(f.tsFile),
                            static_cast<QWidget*>(f.tsDir)}) {
        if (parent != &f) f.pgcMethods->setCurrentWidget(parent);
        std::vector<QWidget*> shown;
        // Hidden controls may share a place with a shown one, and helper widgets without a name
        // are not controls of the window.
        for (QWidget* w : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!w->isHidden() && !w->objectName().isEmpty()) shown.push_back(w);
        // Takes each pair once. Rectangles that merely adjoin do not intersect: columns 0 to 9 and
        // 10 to 19 pass.
        for (std::size_t i = 0; i < shown.size(); ++i)
            for (std::size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << shown[i]->objectName().toStdString() << " over " << shown[j]->objectName().toStdString();
    }
}

TEST_F(TWindowTest, StatusLogLinesAndBlankLines)
{
    Settings->ActiveTab = 1; // nothing on the page writes to the log
    tkv::TSTForm& f = Open();
    f.AddStatus("Готово.");
    f.Append("Чтение конфигурации.");
    f.Append("Отключение устройства.\r\n");
    f.AddStatus("a\r\nb");
    f.ShowError("не в журнал");
    // AddStatus puts a blank line after its text and Append does not. The line break at the end of
    // the second Append makes the blank before "a", and the break inside "a\r\nb" splits it in
    // two. The text given to ShowError appears only among the dialogs' errors.
    const std::vector<std::string> expected = {"Готово.", "", "Чтение конфигурации.", "Отключение устройства.", "", "a",
                                               "b",       ""};
    EXPECT_EQ(f.StatusLines(), expected);
    EXPECT_EQ(Dialogs->Errors, std::vector<std::string>{"не в журнал"});
    EXPECT_TRUE(f.mmoStatus->isReadOnly());
    // Long lines wrap; the text can be reached, selected and copied from the keyboard.
    EXPECT_EQ(f.mmoStatus->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(f.mmoStatus->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_TRUE(f.mmoStatus->focusPolicy() & Qt::TabFocus);
    EXPECT_TRUE(f.mmoStatus->textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

TEST_F(TWindowTest, LinkLabelOpensTheMakersPage)
{
    tkv::TSTForm& f = Open();
    QTest::mouseClick(f.lblLink, Qt::LeftButton);
    EXPECT_EQ(Dialogs->Urls, std::vector<std::string>{"https://velmorit.example/"});
    EXPECT_EQ(f.lblLink->cursor().shape(), Qt::PointingHandCursor);
}

// F1 from any control, the read-only log too, opens the user guide.
TEST_F(TWindowTest, F1OpensTheUserGuide)
{
    // The guide is placed beside the "program" folder that SetUp names as the program's own, under
    // share/doc, and is there before the window opens.
    const fs::path guide = Temp.Path / "share" / "doc" / "tkv-stime" / "guide.html";
    fs::create_directories(guide.parent_path());
    std::ofstream(guide) << "<html></html>";
    tkv::TSTForm& f = Open();
    for (QWidget* w : {static_cast<QWidget*>(f.btnGo), static_cast<QWidget*>(f.mmoStatus)}) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_F1);
    }
    // One entry for each key press, so neither control keeps F1 to itself and neither opens the
    // guide twice.
    EXPECT_EQ(Dialogs->Documents, (std::vector<fs::path>{guide, guide}));
}

TEST_F(TWindowTest, CloseButtonSetsTheStopRequest)
{
    tkv::TSTForm& f = Open();
    f.btnClose->click();
    // Closing only hides the window. The fixture still owns it, so its state can be read
    // afterwards.
    EXPECT_TRUE(f.StopRequested());
    EXPECT_FALSE(f.isVisible());
}

TEST_F(TWindowTest, TabOrderRunsDownEachPageThenTheLogGoLinksAndClose)
{
    tkv::TSTForm& f = Open();
    f.pgcMethods->setCurrentIndex(1);
    const fs::path file = Temp.Path / "e.tkv";
    // The content does not matter, as Go is not pressed here. It only has to be enabled, because a
    // disabled button is not a tab stop.
    WriteBytes(file, {1, 2, 3});
    f.edtFileName->setText(QString::fromStdString(Utf8(file))); // Go enabled
    std::vector<QWidget*> order;
    QWidget* w = f.pgcMethods->tabBar();
    // Ten controls and then the tab bar again: the eleventh step shows that the order closes into
    // a ring.
    for (int i = 0; i < 11; ++i) {
        // Qt's focus chain also holds widgets that Tab passes over. The loop steps at least once
        // and goes on past those that are hidden, disabled, not reachable by Tab, or that hand
        // their focus to another widget.
        do w = w->nextInFocusChain();
        while (!(w->isVisibleTo(&f) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) || w->focusProxy());
        order.push_back(w);
    }
    const std::vector<QWidget*> expected = {
        f.btnOpen, f.edtFileName, f.chkSaveConfigToNew, f.chkBackFile, f.chkCheckFile,        f.mmoStatus,
        f.btnGo,   f.lblLink,     f.lblRecord,          f.btnClose,    f.pgcMethods->tabBar()};
    EXPECT_EQ(order, expected);
}

TEST(WindowFilters, DialogFiltersBecomeQtFilters)
{
    struct TCase {
        std::string In, Out;
    };
    // The input is pairs of description and patterns split by "|". Patterns lose their semicolons
    // and any spaces around them, pairs are joined by ";;", and "*.*" becomes "*", since in Qt the
    // former would demand a dot in the name. Text without "|" comes back unchanged.
    const TCase cases[] = {
        {"Проекты ТКВ-3 (*.tkv)|*.tkv", "Проекты ТКВ-3 (*.tkv) (*.tkv)"},
        {"Конфигурация ТКВ-3 (*.t0;*.t1;*.t2)|*.t0;*.t1;*.t2|Все файлы (*.*)|*.*",
         "Конфигурация ТКВ-3 (*.t0;*.t1;*.t2) (*.t0 *.t1 *.t2);;Все файлы (*.*) (*)"},
        {"Desc|*.a; *.b", "Desc (*.a *.b)"},
        {"Desc", "Desc"},
        {"", ""},
    };
    for (const TCase& c : cases) EXPECT_EQ(tkv::ToQtFilter(c.In), c.Out) << c.In;
}

TEST_F(TWindowTest, SaveDialogOpensInTheFolderAndOffersTheName)
{
    // The u8 literal makes the path from UTF-8 whatever the locale of the machine.
    const fs::path folder = Temp.Path / u8"прошлая папка";
    fs::create_directories(folder);
    tkv::TQtDialogs dialogs(nullptr);
    QString shownDir, offered, suffix;
    // Answered while its own loop runs: accepted with the name it offers.
    QTimer::singleShot(0, [&] {
        // AskSaveFile blocks in the dialog's own event loop, so the timer set before the call is
        // what gets to inspect and answer the dialog.
        auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dlg) return;
        shownDir = dlg->directory().absolutePath();
        offered = dlg->selectedFiles().value(0);
        suffix = dlg->defaultSuffix();
        // QFileDialog makes accept() protected while QDialog has it public. The call is virtual,
        // so the file dialog's own accept still runs.
        static_cast<QDialog*>(dlg)->accept();
    });
    // Appending an empty part ends the folder with a separator; the dialog must still report it
    // without one. The suffix is likewise passed with its dot and read back as "g0".
    const auto answer = dialogs.AskSaveFile(tkv::TSaveRequest{"Конфигурация ГРВ, ДЛНМ и ФЯ-2 (*.g0)|*.g0", ".g0",
                                                              Utf8(folder / ""), "COM5_3_2026-12-15.g0"});
    const QString expected = QString::fromStdString(Utf8(folder / "COM5_3_2026-12-15.g0"));
    EXPECT_EQ(shownDir, QString::fromStdString(Utf8(folder)));
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(suffix, QStringLiteral("g0"));
    EXPECT_EQ(answer, std::optional<std::string>(expected.toStdString()));
}

TEST(WindowTexts, QtsOwnDialogTextsAreRussian)
{
    ASSERT_TRUE(tkv::InstallRussianQtTexts(*QCoreApplication::instance()));
    // The standard dialogs' texts, as Qt itself translates them.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QString::fromUtf8("Перейти к:"));
    // For these texts it is enough that the translation differs from the English source; the exact
    // wording is left to Qt.
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?"),
              QString::fromUtf8("%1 already exists.\nDo you want to replace it?"));
    EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("Cancel"));
}

namespace {

// Whether some pixel of W as painted has colour C (give or take the
// rounding of antialiased text).
bool Shows(QWidget* W, QColor C)
{
    // Paints the widget into an image, so the test sees the colours really drawn and not just
    // those set in the palette.
    const QImage img = W->grab().toImage();
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor p = img.pixelColor(x, y);
            // All three channels must be within 2 of the wanted colour: for 89 the values 87 to 91
            // pass and 92 does not.
            if (std::abs(p.red() - C.red()) <= 2 && std::abs(p.green() - C.green()) <= 2 &&
                std::abs(p.blue() - C.blue()) <= 2)
                return true;
        }
    return false;
}

} // namespace

TEST_F(TWindowTest, TheLabelsArePaintedInTheirColours)
{
    tkv::TSTForm& f = Open();
    const QImage about = f.txtAbout->grab().toImage();
    // Row 2 lies inside the border but above the text, so it shows the background; column 0 at
    // half height, checked next, is the border itself.
    EXPECT_EQ(about.pixelColor(about.width() / 2, 2).rgb(), QColor(Qt::white).rgb()) << "white background";
    EXPECT_EQ(about.pixelColor(0, about.height() / 2).rgb(), QColor(89, 89, 89).rgb()) << "a border in the text colour";
    EXPECT_TRUE(Shows(f.txtAbout, QColor(89, 89, 89)));
    EXPECT_TRUE(Shows(f.lblLink, QColor(0, 0, 128))) << "navy link";
    EXPECT_FALSE(Shows(f.lblVersion, QColor(Qt::black))) << "grey, not black, version";
    // The expected grey is taken from the window's palette for disabled text, so the test follows
    // the theme in use.
    EXPECT_TRUE(Shows(f.lblVersion, f.palette().color(QPalette::Disabled, QPalette::WindowText)));
}

TEST_F(TWindowTest, KeyboardLikeAnyDialog)
{
    // File page with nothing typed: Go is disabled once the window has started.
    Settings->ActiveTab = 1;
    tkv::TSTForm& f = Open();
    ASSERT_FALSE(f.btnGo->isEnabled());
    EXPECT_EQ(f.focusWidget(), f.btnOpen) << "the page's first input, not Закрыть";
    EXPECT_TRUE(f.testAttribute(Qt::WA_KeyboardFocusChange)) << "the focus frame shows from the start";

    // Enter and keypad Enter press the focused button.
    QTest::keyClick(f.btnOpen, Qt::Key_Return);
    QTest::keyClick(f.btnOpen, Qt::Key_Enter);
    // The scripted dialogs note one filter for each file dialog asked for, so 2 means that each of
    // the two keys pressed the button once.
    EXPECT_EQ(Dialogs->OpenFilters.size(), 2u);
    // Enter on a check box presses nothing (Space ticks it).
    f.chkBackFile->setFocus();
    const bool ticked = f.chkBackFile->isChecked();
    QTest::keyClick(f.chkBackFile, Qt::Key_Return);
    EXPECT_EQ(f.chkBackFile->isChecked(), ticked);
    EXPECT_EQ(Dialogs->OpenFilters.size(), 2u);

    // Busy on the cable page: Stop is a tab stop after Go, and Escape presses it.
    f.chkHandEditPort->setChecked(true);
    f.pgcMethods->setCurrentIndex(0);
    // With manual mode on and a port named, Go becomes usable, although the list of ports is empty
    // in this fixture.
    Settings->Port = "COM3";
    ASSERT_TRUE(f.btnGo->isEnabled());
    f.btnGo->click();
    ASSERT_TRUE(f.btnStop->isVisible());
    EXPECT_TRUE(f.btnStop->focusPolicy() & Qt::TabFocus);
    QWidget* next = f.btnGo->nextInFocusChain();
    EXPECT_EQ(next, f.btnStop);
    // Sent to the window and not to the button, so Escape must work wherever the focus is.
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_EQ(Link->Disconnects, 1);
    EXPECT_FALSE(f.btnStop->isVisible());
    // Escape without Stop shown does nothing.
    QTest::keyClick(&f, Qt::Key_Escape);
    // The count stays at 1 and the window stays open: Escape does not close it, as it would a
    // QDialog.
    EXPECT_EQ(Link->Disconnects, 1);
    EXPECT_TRUE(f.isVisible());
}
