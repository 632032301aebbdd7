// The chooser's binding to the Qt window: the busy pointer, rows and typed
// names reaching the logic, the drop-down's width (its rules are tested on the
// page logic in tests/pages).
#include "PtyPorts.h"
#include "qt/STForm.h"
#include "link/PortProbe.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

using namespace tkv;
using namespace tkv::test;

namespace {

// Gives a test a real window over a scripted port list and pseudo-terminals. A test fills Ports,
// Listed and Settings first and calls Open last, because the form is handed Access and the
// settings when it is built.
class WindowPortChooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tkv_window_ports_XXXXXX";
        Config = mkdtemp(tmpl);
        // The folders are redirected before the settings object exists, and TearDown lifts this
        // only after that object is gone, so loading and saving both stay in the temporary folder.
        OverrideSettingsFolders(TSettingsFolders{Config, Config});
        Settings = std::make_unique<TSTSettings>();
        Settings->ActiveTab = 0;
        // COM10 stands before COM2 here, yet the first test expects COM2 in row 0, so the rows
        // have to be sorted by number on their way to the box.
        Listed = {{"COM10", "Adapter ten"}, {"COM2", "Adapter two"}};
        TPortAccess access;
        // Reads Listed at the time of the call, so a test can still replace the list after SetUp.
        access.ListPorts = [this] { return Listed; };
        // Real exclusive opens, of the link folder's ports only.
        access.TryPort = [this](const std::string& name) {
            ++Tries;
            if (DuringTry) DuringTry();
            // Drops the three-letter prefix: "COM10" gives "com10", the name of the link in the
            // Ports folder.
            std::string link = "com" + name.substr(3);
            std::error_code ec;
            // The link is checked first, so a port of the machine itself is not opened. With ec a
            // missing link gives false instead of an exception.
            return std::filesystem::is_symlink(Ports.Dir() / link, ec) && CanOpenPort(name);
        };
        Access = access;
    }
    void TearDown() override
    {
        // The form was built on a reference to the settings, so it has to go first.
        Form.reset();
        Settings.reset();
        OverrideSettingsFolders(std::nullopt);
        std::filesystem::remove_all(Config);
    }

    TSTForm& Open()
    {
        Form = std::make_unique<TSTForm>(*Settings, nullptr, TDeviceLinkFactory{}, Access);
        Form->show();
        WaitFor([&] { return Form->Started(); });
        return *Form;
    }

    static void WaitFor(const std::function<bool()>& Done)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!Done() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Done is asked once more after the loop, so a condition met by the last events still
        // counts. A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(Done());
    }

    static std::vector<std::string> Items(QComboBox* box)
    {
        std::vector<std::string> items;
        for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
        return items;
    }

    TPtyPorts Ports;
    std::filesystem::path Config;
    std::unique_ptr<TSTSettings> Settings;
    std::unique_ptr<TSTForm> Form;
    std::vector<TItemInfo> Listed;
    TPortAccess Access;
    int Tries = 0;
    std::function<void()> DuringTry;
};

TEST_F(WindowPortChooser, BusyPointerDuringTheRefreshAndTypedPortName)
{
    Ports.Add(2);
    Ports.Add(10);
    Settings->Port = "COM10";
    bool sawBusy = false;
    DuringTry = [&] { sawBusy = QApplication::overrideCursor() != nullptr; };
    TSTForm& f = Open();
    WaitFor([&] { return f.cbPort->count() == 2; });
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // A row the user picks reaches the logic.
    f.cbPort->setCurrentIndex(0);
    // setCurrentIndex from code does not raise activated, which Qt keeps for the user's own
    // choice, so the test raises it itself.
    emit f.cbPort->activated(0);
    EXPECT_EQ(Settings->Port, "COM2");

    // What the user types becomes the port; the text the window shows for it does not.
    f.chkHandEditPort->click();
    EXPECT_TRUE(f.edtPortName->isVisible());
    EXPECT_EQ(f.edtPortName->text(), "COM2");
    f.edtPortName->clear();
    QTest::keyClicks(f.edtPortName, "COM10");
    EXPECT_EQ(Settings->Port, "COM10");
}

TEST_F(WindowPortChooser, LongestLabelWidensTheDropDown)
{
    Ports.Add(3);
    Listed = {{"COM3", std::string(60, 'W')}};
    TSTForm& f = Open();
    WaitFor([&] { return f.cbPort->count() == 1; });
    EXPECT_GT(f.cbPort->view()->minimumWidth(), f.cbPort->width());
}

} // namespace
