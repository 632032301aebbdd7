// The window as the page logic sees it: start-up from the settings, the start
// timer, the placement arithmetic and the choices kept across runs.
#include "PagesFixture.h"

using namespace tkvtest;
using tkv::TPlacement;
using tkv::TRect;

TEST_F(TPagesTest, RestorePlacementFitsTheStoredBoundsIntoTheWorkArea)
{
    struct TCase {
        const char* Name;
        int L, T, W, H;
        TRect Expected;
    };
    const int ww = 1280, wh = 1024;
    const TCase cases[] = {
        // The window's minimum size applies on top of these (the Qt tests check that).
        {"no settings yet", -1, -1, -1, -1, TRect{-1, -1, -1, -1}},
        {"fits as stored", 10, 20, 700, 400, TRect{10, 20, 700, 400}},
        {"negative place that fits stays", -5, -7, 650, 400, TRect{-5, -7, 650, 400}},
        {"larger than the work area shrinks to it", 0, 0, ww + 300, wh + 200, TRect{0, 0, ww, wh}},
        {"past the right and bottom edges moves back", ww - 100, wh - 50, 640, 400,
         TRect{ww - 640, wh - 400, 640, 400}},
        {"moved back but not past 0", 50, 60, ww + 10, wh + 10, TRect{0, 0, ww, wh}},
        {"below the minimum size", 5, 5, 100, 100, TRect{5, 5, 100, 100}},
    };
    // The work area's own offset is not added: the stored place is in screen coordinates.
    for (const TRect work : {TRect{0, 0, ww, wh}, TRect{100, 40, ww, wh}}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            Settings->Left = c.L;
            Settings->Top = c.T;
            Settings->Width = c.W;
            Settings->Height = c.H;
            Settings->Maximized = false;
            EXPECT_EQ(tkv::RestoredPlacement(*Settings, work), (TPlacement{c.Expected, false}));
        }
    }
    // The window takes it at creation.
    Settings->Left = 10;
    Settings->Top = 20;
    Settings->Width = 700;
    Settings->Height = 400;
    Open(false);
    EXPECT_EQ(View->PlacementsSet, 1);
    EXPECT_EQ(View->Place, (TPlacement{TRect{10, 20, 700, 400}, false}));
}

TEST_F(TPagesTest, StoredMaximizedIgnoresTheStoredBounds)
{
    Settings->Maximized = true;
    Settings->Left = 3000;
    EXPECT_TRUE(tkv::RestoredPlacement(*Settings, TRect{0, 0, 800, 600}).Maximized);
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

TEST_F(TPagesTest, MaximizedIsStoredWithTheMaximizedBounds)
{
    Open();
    View->Place = TPlacement{TRect{0, 0, 1280, 1000}, true};
    Restart();
    EXPECT_TRUE(Settings->Maximized);
    EXPECT_EQ(Settings->Width, 1280);
    Open(false);
    EXPECT_TRUE(View->Place.Maximized);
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
