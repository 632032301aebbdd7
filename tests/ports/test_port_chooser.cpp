// The port chooser's refresh against ports made of ptys in a link folder.
#include "PtyPorts.h"
#include "logic/PortChooser.h"
#include "link/PortProbe.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tkv;
using namespace tkv::test;

namespace {

// The window as the chooser sees it; records what it was told.
class TRecordingView : public IPortChooserView {
public:
    bool PageActive = true;
    bool IsStarted = true;
    bool Stop = false;
    int StopAfterPumps = -1; // Stop "pressed" during this many-th message pump
    int Pumps = 0;
    bool Enabled = true;
    bool BusyCursor = false;
    int EnableCalls = 0;
    std::vector<TPortRow> ComboRows{{"stale", "COM99"}};
    int Selected = 5;
    std::string Widest;
    bool Manual = false;
    std::string EditText;
    int ManualControlsCalls = 0;
    int GoUpdates = 0;

    bool CablePageActive() override { return PageActive; }
    bool Started() override { return IsStarted; }
    bool StopRequested() override { return Stop; }
    void ClearStopRequest() override { Stop = false; }
    void SetControlsEnabled(bool v) override
    {
        Enabled = v;
        ++EnableCalls;
    }
    void SetBusyCursor(bool b) override { BusyCursor = b; }
    void ProcessPendingMessages() override
    {
        if (++Pumps == StopAfterPumps) Stop = true;
    }
    void ShowPortRows(const std::vector<TPortRow>& rows) override { ComboRows = rows; }
    void SelectPortRow(int i) override { Selected = i; }
    void FitDropDownWidth(const std::string& label) override { Widest = label; }
    void ShowPortMode(bool manual, const std::string& text) override
    {
        Manual = manual;
        EditText = text;
    }
    void ShowManualModeControls(bool) override { ++ManualControlsCalls; }
    void UpdateGoButton() override { ++GoUpdates; }
};

class PortChooser : public ::testing::Test {
protected:
    PortChooser()
    {
        char tmpl[] = "/tmp/tkv_chooser_cfg_XXXXXX";
        FConfig = mkdtemp(tmpl);
        OverrideSettingsFolders(TSettingsFolders{FConfig, FConfig});
        Settings = std::make_unique<TSTSettings>(TSTSettings::TMode::ReadOnly);
    }
    ~PortChooser() override
    {
        Settings.reset();
        OverrideSettingsFolders(std::nullopt);
        std::filesystem::remove_all(FConfig);
    }

    // The chooser over a fixed discovery list. Ports are tried for real, but
    // only those of the link folder, so the machine's own serial ports stay out.
    TPortChooser Chooser(std::vector<TItemInfo> listed)
    {
        TPortAccess access;
        access.ListPorts = [listed] { return listed; };
        access.TryPort = [dir = Ports.Dir()](const std::string& name) {
            std::string link = name;
            for (char& c : link) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::error_code ec;
            return std::filesystem::is_symlink(dir / link, ec) && CanOpenPort(name);
        };
        return TPortChooser(*Settings, View, access);
    }

    static std::vector<std::string> Labels(const std::vector<TPortRow>& rows)
    {
        std::vector<std::string> l;
        for (const auto& r : rows) l.push_back(r.Label);
        return l;
    }

    TPtyPorts Ports;
    TRecordingView View;
    std::unique_ptr<TSTSettings> Settings;

private:
    std::filesystem::path FConfig;
};

TEST_F(PortChooser, CheckModeSortsByNumberAndKeepsOnlyPortsThatOpen)
{
    Ports.Add(10);
    Ports.Add(2);
    Ports.Add(7);
    Ports.Hold(7); // in use by another program
    auto chooser = Chooser({{"COM10", "Adapter ten"},
                            {"COM5", "not there"},
                            {"COM2", "Adapter two"},
                            {"COM7", "busy"},
                            {"FTX9Z", "D2XX only"},
                            {"com2", "again"}});
    Settings->Port = "com10";

    EXPECT_EQ(chooser.UpdatePortList(), TPortChooser::TResult::Done);
    EXPECT_EQ(Labels(chooser.Rows()),
              (std::vector<std::string>{"COM2 (Adapter two)", "COM2 (again)", "COM10 (Adapter ten)"}));
    EXPECT_EQ(View.ComboRows.size(), chooser.Rows().size());
    // The stored port is found without regard to case and stored as listed.
    EXPECT_EQ(View.Selected, 2);
    EXPECT_EQ(Settings->Port, "COM10");
    EXPECT_EQ(View.Widest, "COM10 (Adapter ten)");
    EXPECT_TRUE(View.Enabled);
    EXPECT_FALSE(View.BusyCursor);
    EXPECT_EQ(View.EnableCalls, 2);
    EXPECT_FALSE(View.Manual);
}

TEST_F(PortChooser, StoredPortNotListedGivesWayToTheFirstRow)
{
    Ports.Add(3);
    Ports.Add(4);
    auto chooser = Chooser({{"COM4", "b"}, {"COM3", "a"}});
    Settings->Port = "COM7";
    chooser.UpdatePortList();
    EXPECT_EQ(View.Selected, 0);
    EXPECT_EQ(Settings->Port, "COM3");
    EXPECT_EQ(View.EditText, "COM3");
}

TEST_F(PortChooser, NothingOpensLeavesPortAlone)
{
    auto chooser = Chooser({{"COM4", "absent"}});
    Settings->Port = "COM4";
    EXPECT_EQ(chooser.UpdatePortList(), TPortChooser::TResult::Done);
    EXPECT_TRUE(View.ComboRows.empty());
    EXPECT_EQ(View.Selected, -1);
    EXPECT_EQ(Settings->Port, "COM4");
}

TEST_F(PortChooser, ProbeModeFindsUnknownPortsAndSkipsBusyStoredPort)
{
    Ports.Add(12); // not known to discovery
    Ports.Add(3);
    Ports.Add(5);
    Ports.Hold(5);
    Settings->ShowAll = true;
    auto chooser = Chooser({{"COM5", "busy one"}, {"COM3", "known"}, {"1A2B", "adapter"}, {"12345", "digits"}});
    Settings->Port = "COM5";

    EXPECT_EQ(chooser.UpdatePortList(), TPortChooser::TResult::Done);
    EXPECT_EQ(Labels(chooser.Rows()), (std::vector<std::string>{"COM3 (known)", "COM12"}));
    // Every number from 256 down to 0 was tried, each after a message pump.
    EXPECT_EQ(View.Pumps, 257);
    // The stored port exists but is in use: nothing selected, Port kept.
    EXPECT_EQ(View.Selected, -1);
    EXPECT_EQ(Settings->Port, "COM5");
    // Adapter serial numbers, even all digits, never become rows.
    EXPECT_EQ(chooser.UnlistedNames(), (std::vector<std::string>{"COM5", "1A2B", "12345"}));

    // A row index means the same port in the combo and behind it.
    chooser.cbPortChange(1);
    EXPECT_EQ(Settings->Port, "COM12");
}

TEST_F(PortChooser, StopDuringRefreshLeavesAnEmptyIdleChooser)
{
    Ports.Add(2);
    Ports.Add(3);
    Settings->Port = "COM9";
    for (bool showAll : {false, true}) {
        SCOPED_TRACE(showAll);
        Settings->ShowAll = showAll;
        View.Pumps = 0;
        View.StopAfterPumps = 2;
        auto chooser = Chooser({{"COM2", "a"}, {"COM3", "b"}});
        EXPECT_EQ(chooser.UpdatePortList(), TPortChooser::TResult::Stopped);
        EXPECT_EQ(View.Pumps, 2); // no try after the stop
        EXPECT_TRUE(View.ComboRows.empty());
        EXPECT_TRUE(chooser.Rows().empty());
        EXPECT_EQ(View.Selected, -1);
        EXPECT_EQ(Settings->Port, "COM9");
        EXPECT_TRUE(View.Enabled);
        EXPECT_FALSE(View.BusyCursor);
        EXPECT_FALSE(chooser.Busy());
    }
}

TEST_F(PortChooser, FailureInsideRefreshPassesOnWithControlsIdle)
{
    TPortAccess access;
    access.ListPorts = [] { return std::vector<TItemInfo>{{"COM1", "x"}}; };
    access.TryPort = [](const std::string&) -> bool { throw std::runtime_error("boom"); };
    TPortChooser chooser(*Settings, View, access);
    EXPECT_THROW(chooser.UpdatePortList(), std::runtime_error);
    EXPECT_TRUE(View.Enabled);
    EXPECT_FALSE(View.BusyCursor);
    EXPECT_FALSE(chooser.Busy());
}

TEST_F(PortChooser, RefreshRunsOnlyOnTheStartedCablePage)
{
    int listed = 0;
    TPortAccess access;
    access.ListPorts = [&] {
        ++listed;
        return std::vector<TItemInfo>{};
    };
    TPortChooser chooser(*Settings, View, access);
    View.IsStarted = false;
    EXPECT_EQ(chooser.UpdatePortList(), TPortChooser::TResult::NotRun);
    View.IsStarted = true;
    View.PageActive = false;
    EXPECT_EQ(chooser.UpdatePortList(), TPortChooser::TResult::NotRun);
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(View.ComboRows.size(), 1u); // untouched

    // Before the start timer the check boxes change neither settings nor list,
    // but the manual-mode controls still follow the setting.
    View.IsStarted = false;
    View.PageActive = true;
    chooser.chkShowAllPortsClick(true);
    chooser.chkHandEditPortClick(true);
    EXPECT_FALSE(Settings->ShowAll);
    EXPECT_FALSE(Settings->UserPortName);
    EXPECT_EQ(View.ManualControlsCalls, 1);
    EXPECT_EQ(View.GoUpdates, 1);
    EXPECT_EQ(listed, 0);
}

TEST_F(PortChooser, ManualModeKeepsTheListAndTakesTypedText)
{
    Ports.Add(3);
    Ports.Add(6);
    auto chooser = Chooser({{"COM3", "a"}, {"COM6", "b"}});
    Settings->Port = "COM6";
    chooser.UpdatePortList();
    ASSERT_EQ(chooser.Rows().size(), 2u);

    chooser.chkHandEditPortClick(true);
    EXPECT_TRUE(Settings->UserPortName);
    EXPECT_TRUE(View.Manual);
    EXPECT_EQ(View.EditText, "COM6");
    EXPECT_EQ(chooser.Rows().size(), 2u);
    EXPECT_EQ(chooser.btnUpdateClick(), TPortChooser::TResult::Manual);

    chooser.edtPortNameChange("com3");
    EXPECT_EQ(Settings->Port, "com3");
    chooser.edtPortNameChange("");
    EXPECT_EQ(Settings->Port, "");

    // Switching back rebuilds the list and selects the stored port again.
    chooser.edtPortNameChange("COM6");
    chooser.chkHandEditPortClick(false);
    EXPECT_FALSE(View.Manual);
    EXPECT_EQ(View.Selected, 1);
    EXPECT_EQ(Settings->Port, "COM6");

    // Outside manual mode the edit box does not reach Port.
    chooser.edtPortNameChange("COM9");
    EXPECT_EQ(Settings->Port, "COM6");
}

TEST(PortLabels, LongestLabelCountsCharactersNotBytes)
{
    std::vector<TPortRow> rows{{"COM1 (Порт А)", "COM1"}, {"COM10 (abcdef)", "COM10"}, {"COM11 (abcdef)", "COM11"}};
    EXPECT_EQ(LongestLabel(rows), 1); // 14 characters, though row 0 has more bytes
    EXPECT_EQ(LongestLabel({}), -1);
    std::string desc(60, 'd');
    EXPECT_EQ(PortLabel(3, &desc), "COM3 (" + desc + ")");
    EXPECT_EQ(PortLabel(12, nullptr), "COM12");
}

} // namespace

namespace {

TEST(PortTry, NameWithoutDeviceIsNotOpenedFromTheCurrentFolder)
{
    TPtyPorts ports;
    ports.Add(7);
    // A file in the current folder named like a port beyond the device ranges.
    std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::create_symlink(std::filesystem::read_symlink(ports.Dir() / "com7"), ports.Dir() / "COM200");
    std::filesystem::current_path(ports.Dir());
    EXPECT_TRUE(CanOpenPort("COM200")); // what the plain probe would accept
    EXPECT_FALSE(TryPortExclusive("COM200"));
    EXPECT_TRUE(TryPortExclusive("COM7"));
    EXPECT_FALSE(TryPortExclusive("COM0"));
    std::filesystem::current_path(old);
}

} // namespace
