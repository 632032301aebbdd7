// The window as the page logic sees it: start-up from the settings, the start
// timer, the placement arithmetic and the choices kept across runs.
#include "PagesFixture.h"

#include "fsys/Paths.h"
#include "fsys/Source.h"
#include "logic/FramePlace.h"

#include <fstream>
#include <vector>

using namespace tkvtest;
using tkv::TPlacement;
using tkv::TRect;
using tkv::TSize;

TEST(FitFrame, KeepsTheWholeFrameOnOneWorkArea)
{
    struct TCase {
        const char* Name;
        std::vector<TRect> Work; // the primary screen's first
        TRect Frame;
        TRect Expected;
    };
    const TSize min{600, 380};
    const TRect screen{0, 0, 1280, 900};
    // A second screen left of a wider primary one.
    const std::vector<TRect> two{{0, 0, 1920, 1040}, {-1280, 0, 1280, 984}};
    const TCase cases[] = {
        {"fits as stored", {screen}, {10, 20, 700, 400}, {10, 20, 700, 400}},
        // Width and Height written as the client size once, a 30 px title bar
        // and 1 px borders on top: the frame's bottom edge was 32 px below the screen.
        {"near the bottom right corner", {screen}, {1000, 700, 702, 482}, {578, 418, 702, 482}},
        {"larger than the screen", {screen}, {0, 0, 1580, 1100}, {0, 0, 1280, 900}},
        {"larger and off its corner", {screen}, {50, 60, 1290, 910}, {0, 0, 1280, 900}},
        {"negative place on one screen", {screen}, {-5, -7, 650, 400}, {0, 0, 650, 400}},
        {"title bar above the screen", {screen}, {300, -40, 650, 400}, {300, 0, 650, 400}},
        {"below the minimum size grows", {screen}, {5, 5, 100, 100}, {5, 5, 600, 380}},
        {"grown past the edge moves back", {screen}, {1250, 880, 100, 100}, {680, 520, 600, 380}},
        {"nothing stored yet", {screen}, {-1, -1, -1, -1}, {0, 0, 600, 380}},
        {"work area beside a task bar", {{100, 40, 1180, 860}}, {10, 20, 700, 400}, {100, 40, 700, 400}},
        {"on the second screen stays", two, {-1000, 100, 700, 450}, {-1000, 100, 700, 450}},
        {"across both, mostly on the second", two, {-600, 900, 700, 450}, {-700, 534, 700, 450}},
        {"across both, mostly on the first", two, {-100, 100, 700, 450}, {0, 100, 700, 450}},
        {"on a screen no longer there", {screen}, {2500, 300, 700, 450}, {580, 300, 700, 450}},
        {"far left of every screen", two, {-4000, 200, 700, 450}, {0, 200, 700, 450}},
        {"no screen known", {}, {-50, 5000, 100, 450}, {-50, 5000, 600, 450}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(tkv::FitFrame(c.Frame, min, c.Work), c.Expected);
    }
    // A minimum above the screen's size still ends on the screen.
    EXPECT_EQ(tkv::FitFrame({900, 10, 100, 100}, {1500, 1000}, {screen}), screen);
}

TEST_F(TPagesTest, WindowTakesTheStoredPlacementAtCreation)
{
    // Fitting onto the screen is the window's: it knows its frame and minimum size.
    Settings->Left = 5000;
    Settings->Top = -20;
    Settings->Width = 700;
    Settings->Height = 400;
    Open(false);
    EXPECT_EQ(View->PlacementsSet, 1);
    EXPECT_EQ(View->Place, (TPlacement{TRect{5000, -20, 700, 400}, false}));
}

TEST_F(TPagesTest, StoredMaximizedKeepsTheNormalBounds)
{
    // The bounds are the frame the window returns to from maximized.
    Settings->Maximized = true;
    Settings->Left = 3000;
    EXPECT_TRUE(tkv::RestoredPlacement(*Settings).Maximized);
    EXPECT_EQ(tkv::RestoredPlacement(*Settings).Bounds.Left, 3000);
}

TEST_F(TPagesTest, ChoicesAndPlacementSurviveARestart)
{
    {
        Open();
        View->Click(Id::chkSaveConfigToNew);
        View->Check(Id::chkBackFile, false); // disabled now, keeps its own state
        View->Click(Id::chkBackupFlash);
        View->Click(Id::chkBackupForDir);
        View->Click(Id::chkScanSubdir);
        View->Click(Id::chkTKV);
        View->Click(Id::chkGRW);
        View->ChoosePage(tkv::kPageDir);
        View->Place = TPlacement{TRect{30, 40, 700, 450}, false};
    }
    Restart();
    EXPECT_TRUE(Settings->FixInNewFile);
    EXPECT_FALSE(Settings->BackupFile);
    EXPECT_TRUE(Settings->BackupDevice);
    EXPECT_FALSE(Settings->BackupDir);
    EXPECT_TRUE(Settings->Subdir);
    EXPECT_TRUE(Settings->t0);
    EXPECT_FALSE(Settings->TKV);
    EXPECT_TRUE(Settings->g0);
    EXPECT_FALSE(Settings->GRW);
    EXPECT_EQ(Settings->ActiveTab, 2);
    EXPECT_EQ(Settings->Left, 30);
    EXPECT_EQ(Settings->Height, 450);
    EXPECT_FALSE(Settings->Maximized);

    tkv::TPageLogic& f = Open();
    EXPECT_EQ(View->Place, (TPlacement{TRect{30, 40, 700, 450}, false}));
    EXPECT_EQ(f.ActivePageIndex(), 2);
    EXPECT_TRUE(S(Id::chkSaveConfigToNew).Checked);
    EXPECT_FALSE(S(Id::chkBackFile).Checked);
    EXPECT_FALSE(S(Id::chkBackFile).Enabled);
    EXPECT_TRUE(S(Id::chkBackupFlash).Checked);
    EXPECT_FALSE(S(Id::chkBackupForDir).Checked);
    EXPECT_TRUE(S(Id::chkScanSubdir).Checked);
    EXPECT_TRUE(S(Id::chkT0).Checked);
    EXPECT_FALSE(S(Id::chkTKV).Checked);
    EXPECT_TRUE(S(Id::chkG0).Checked);
    EXPECT_FALSE(S(Id::chkGRW).Checked);
}

TEST_F(TPagesTest, MaximizedIsStoredWithTheNormalBounds)
{
    Open();
    View->Place = TPlacement{TRect{40, 30, 700, 450}, true};
    Restart();
    EXPECT_TRUE(Settings->Maximized);
    EXPECT_EQ(Settings->Width, 700);
    Open(false);
    EXPECT_EQ(View->Place, (TPlacement{TRect{40, 30, 700, 450}, true}));
}

TEST_F(TPagesTest, FormCreateSetsDependentStatesFromTheSettings)
{
    Settings->FixInNewFile = true;
    Settings->BackupFile = true;
    tkv::TPageLogic& f = Open(false);
    EXPECT_TRUE(S(Id::chkBackFile).Checked);
    EXPECT_FALSE(S(Id::chkBackFile).Enabled);
    EXPECT_EQ(S(Id::lblVersion).Text, "Версия " + tkv::ProgramVersion());
    EXPECT_FALSE(S(Id::btnStop).Visible);
    EXPECT_FALSE(f.Started());
    // The start timer fires 100 ms after the window was shown.
    Loop.AdvanceBy(99);
    EXPECT_FALSE(f.Started());
    Loop.AdvanceBy(1);
    EXPECT_TRUE(f.Started());
    EXPECT_EQ(Loop.TimerCount(), 0u) << "the start timer fires once";
}

// F1 opens the guide where this kind of copy keeps it; where it is missing
// (a system that leaves out documentation), the log names the place.
TEST_F(TPagesTest, HelpOpensTheUserGuideOrSaysWhereItBelongs)
{
    const fs::path program = Temp.Path / "program";
    const fs::path shared = Temp.Path / "share" / "doc" / "tkv-stime" / "guide.html";
    const fs::path beside = program / "guide.html";
#ifdef _WIN32
    const fs::path first = beside, second = shared;
#else
    const fs::path first = shared, second = beside;
#endif
    tkv::TPageLogic& f = Open();
    View->Lines.clear();
    f.HelpRequested();
    EXPECT_TRUE(Dialogs->Documents.empty());
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "Руководство пользователя не найдено: \"" + tkv::PathToUtf8(first) + "\".", ""}));

    for (const fs::path& place : {second, first}) {
        fs::create_directories(place.parent_path());
        std::ofstream(place) << "<html></html>";
        f.HelpRequested();
        EXPECT_EQ(Dialogs->Documents.back(), place);
    }
    EXPECT_EQ(Dialogs->Documents.size(), 2u);
    EXPECT_EQ(Lines().size(), 2u);
}
