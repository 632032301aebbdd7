// The port chooser on the cable page: the refresh at the start timer and on
// page changes, the busy state meanwhile, Stop and closing the window during a
// refresh, and the manual mode.
#include "PagesFixture.h"

#include <set>

using namespace tkvtest;

// Puts two callbacks in place of the system's ports and checks what a refresh makes of their
// answers. ListPorts hands out Listed; TryPort counts the try, runs DuringTry and then answers
// from Present, so a test can watch or interrupt the window in mid-refresh. A plain Open already
// includes the first refresh, so the ports and settings it should meet are set before it.
class TPortPageTest : public TPagesTest {
protected:
    void SetUp() override
    {
        TPagesTest::SetUp();
        Settings->ActiveTab = 0;
        // COM10 stands first, so a list left in this order, or sorted as text, would fail the
        // check for COM2 before COM10.
        Listed = {{"COM10", "Adapter ten"}, {"COM2", "Adapter two"}};
        Ports.ListPorts = [this] { return Listed; };
        Ports.TryPort = [this](const std::string& Name) {
            ++Tries;
            // Runs after the count went up and before the answer: Tries == 5 in a hook means the
            // fifth try is under way.
            if (DuringTry) DuringTry();
            return Present.count(Name) != 0;
        };
    }

    std::vector<tkv::TItemInfo> Listed;
    // Decides alone whether a try succeeds. A port listed but not in here counts as in use; one in
    // here but not listed turns up when ShowAll probes.
    std::set<std::string> Present;
    int Tries = 0;
    std::function<void()> DuringTry;
};

TEST_F(TPortPageTest, StartTimerFillsTheListBusyMeanwhile)
{
    Present = {"COM2", "COM10"};
    // The stored name is matched without regard to case and then takes the list's spelling:
    // "com10" ends as "COM10".
    Settings->Port = "com10";
    bool sawBusy = false;
    DuringTry = [&] {
        // Assigned anew at each try, so the last try decides the value checked.
        sawBusy = S(Id::btnStop).Visible && !S(Id::cbPort).Enabled && !S(Id::pgcMethods).Enabled &&
                  !S(Id::btnGo).Enabled && View->BusyCursor;
    };
    tkv::TPageLogic& f = Open(false);
    EXPECT_EQ(Tries, 0) << "no refresh before the start timer";
    Loop.AdvanceBy(100);
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(S(Id::cbPort).Rows, (std::vector<std::string>{"COM2 (Adapter two)", "COM10 (Adapter ten)"}));
    EXPECT_EQ(f.PortList(), (std::vector<std::string>{"COM2", "COM10"}));
    EXPECT_EQ(S(Id::cbPort).Selected, 1);
    EXPECT_EQ(Settings->Port, "COM10");
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    EXPECT_FALSE(S(Id::btnStop).Visible);
    EXPECT_FALSE(View->BusyCursor);
    EXPECT_EQ(View->DropDownFitFor, "COM10 (Adapter ten)") << "the longest label decides the list's width";

    // Choosing a row stores its port name, not its label.
    View->ChooseRow(Id::cbPort, 0);
    EXPECT_EQ(Settings->Port, "COM2");

    // Pages other than the cable page do not refresh.
    const int before = Tries;
    View->ChoosePage(1);
    EXPECT_EQ(Tries, before);
    View->ChoosePage(0);
    EXPECT_GT(Tries, before);
}

TEST_F(TPortPageTest, StopButtonEndsTheRefreshBetweenTries)
{
    Present = {"COM2"};
    Settings->Port = "COM9";
    Settings->ShowAll = true; // probe: 257 tries, plenty of time to press Stop
    DuringTry = [&] {
        // Stop is pressed when messages are next processed after the fifth try began, so at most
        // one more try can follow, which gives the limit of 6.
        if (Tries == 5) View->WhileProcessingMessages = [&] { View->Click(Id::btnStop); };
    };
    Open();
    EXPECT_LE(Tries, 6);
    // A stopped refresh shows no partial list, selects nothing and leaves the stored port alone.
    EXPECT_TRUE(S(Id::cbPort).Rows.empty());
    EXPECT_EQ(S(Id::cbPort).Selected, -1);
    EXPECT_EQ(Settings->Port, "COM9");
    EXPECT_TRUE(S(Id::pgcMethods).Enabled);
    EXPECT_TRUE(S(Id::btnUpdate).Visible);
    EXPECT_FALSE(S(Id::btnGo).Enabled);
    EXPECT_FALSE(S(Id::btnStop).Visible);

    // The next refresh runs in full.
    DuringTry = nullptr;
    View->Click(Id::btnUpdate);
    EXPECT_EQ(S(Id::cbPort).Rows, (std::vector<std::string>{"COM2 (Adapter two)"}));
}

TEST_F(TPortPageTest, ClosingTheWindowEndsTheRefresh)
{
    Settings->ShowAll = true;
    DuringTry = [&] {
        if (Tries == 3) View->WhileProcessingMessages = [&] { View->CloseWindow(); };
    };
    Open();
    EXPECT_TRUE(View->Closed);
    EXPECT_LE(Tries, 4);
    EXPECT_TRUE(S(Id::cbPort).Rows.empty());
    EXPECT_FALSE(View->BusyCursor);
}

TEST_F(TPortPageTest, ManualModeEditsPortAndSwitchingBackRebuildsTheList)
{
    Present = {"COM2", "COM10"};
    Settings->Port = "COM10";
    Open();
    ASSERT_EQ(S(Id::cbPort).Rows.size(), 2u);

    View->Click(Id::chkHandEditPort);
    EXPECT_TRUE(Settings->UserPortName);
    EXPECT_TRUE(S(Id::edtPortName).Visible);
    EXPECT_FALSE(S(Id::cbPort).Visible);
    EXPECT_EQ(S(Id::edtPortName).Text, "COM10");
    EXPECT_FALSE(S(Id::chkShowAllPorts).Enabled);
    EXPECT_FALSE(S(Id::btnUpdate).Visible);

    View->Type(Id::edtPortName, "COM2");
    EXPECT_EQ(Settings->Port, "COM2");

    View->Click(Id::chkHandEditPort);
    EXPECT_FALSE(Settings->UserPortName);
    EXPECT_TRUE(S(Id::cbPort).Visible);
    EXPECT_FALSE(S(Id::edtPortName).Visible);
    // The rebuilt list selects the port typed by hand: COM2 is row 0.
    EXPECT_EQ(S(Id::cbPort).Selected, 0);
    EXPECT_EQ(Settings->Port, "COM2");
    EXPECT_TRUE(S(Id::btnUpdate).Visible);
}

TEST_F(TPortPageTest, AnEmptyListOrABusyStoredPortSaysWhyOnce)
{
    struct TCase {
        const char* Name;
        bool ShowAll;
        std::vector<tkv::TItemInfo> Listed;
        std::set<std::string> Present;
        std::string Port;
        std::vector<std::string> Lines;
    };
    // With one adapter listed, the note names it even if another port is stored. A busy stored
    // port is named as the settings spell it ("com4"), also when another port is free.
    const TCase cases[] = {
        {"no adapter",
         false,
         {},
         {},
         "COM3",
         {"USB-адаптер не найден. Чтобы выбрать другой порт, отметьте \"Показывать все\".", ""}},
        {"the only adapter is in use",
         false,
         {{"COM4", "Adapter"}},
         {},
         "COM3",
         {"Порт COM4 занят другой программой.", ""}},
        {"the stored adapter is in use",
         false,
         {{"COM4", "Adapter"}},
         {},
         "com4",
         {"Порт com4 занят другой программой.", ""}},
        {"no port at all", true, {}, {}, "COM3", {"Последовательные порты не найдены.", ""}},
        {"the stored port is in use, another is free",
         true,
         {{"COM4", "Adapter"}},
         {"COM10"},
         "COM4",
         {"Порт COM4 занят другой программой.", ""}},
        {"a port to choose", false, {{"COM4", "Adapter"}}, {"COM4"}, "COM3", {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // These must be in place before Open, whose start refresh already reads them.
        Settings->ShowAll = c.ShowAll;
        Settings->Port = c.Port;
        Listed = c.Listed;
        Present = c.Present;
        Open();
        EXPECT_EQ(Lines(), c.Lines);
        // Refreshed again (the page turned to once more): not said twice.
        View->ChoosePage(1);
        View->ChoosePage(0);
        EXPECT_EQ(Lines(), c.Lines);
        Close();
    }
}

// A note the user acted on goes from the log while nothing came after it; a
// note followed by other lines stays, as the record of what happened.
TEST_F(TPortPageTest, ThePortNoteGoesOnceItNoLongerHolds)
{
    const std::vector<std::string> noAdapter = {
        "USB-адаптер не найден. Чтобы выбрать другой порт, отметьте \"Показывать все\".", ""};
    Listed = {};
    Present = {"COM10"};
    Open();
    EXPECT_EQ(Lines(), noAdapter);
    View->Click(Id::chkShowAllPorts);
    // COM10 is not listed, so probing finds it; with a port to choose, the note no longer holds.
    EXPECT_EQ(S(Id::cbPort).Rows.size(), 1u);
    EXPECT_EQ(Lines(), std::vector<std::string>{}) << "the hint was followed";

    // Unticked again, the note returns; with a line after it, it stays.
    View->Click(Id::chkShowAllPorts);
    EXPECT_EQ(Lines(), noAdapter);
    // No record exists yet, so this logs where it will be, and the note is no longer last in the
    // log.
    Logic->lblRecordClick();
    const std::size_t after = Lines().size();
    View->Click(Id::chkShowAllPorts);
    EXPECT_EQ(Lines().size(), after);
    // The tail is as long as the whole log, so its front is the log's first line: the note is
    // still there.
    EXPECT_EQ(Tail(Lines(), after).front(), noAdapter.front());
}
