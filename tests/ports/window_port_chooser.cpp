// The chooser on the real window's cable page, over ptys in a link folder.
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

class WindowPortChooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tkv_window_ports_XXXXXX";
        Config = mkdtemp(tmpl);
        OverrideSettingsFolders(TSettingsFolders{Config, Config});
        Settings = std::make_unique<TSTSettings>();
        Settings->ActiveTab = 0;
        Listed = {{"COM10", "Adapter ten"}, {"COM2", "Adapter two"}};
        TPortAccess access;
        access.ListPorts = [this] { return Listed; };
        // Real exclusive opens, of the link folder's ports only.
        access.TryPort = [this](const std::string& name) {
            ++Tries;
            if (DuringTry) DuringTry();
            std::string link = "com" + name.substr(3);
            std::error_code ec;
            return std::filesystem::is_symlink(Ports.Dir() / link, ec) && CanOpenPort(name);
        };
        Access = access;
    }
    void TearDown() override
    {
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

TEST_F(WindowPortChooser, StartTimerFillsTheListBusyMeanwhile)
{
    Ports.Add(2);
    Ports.Add(10);
    Settings->Port = "com10";
    bool sawBusy = false;
    DuringTry = [&] {
        sawBusy = Form->btnStop->isVisible() && !Form->cbPort->isEnabled() && !Form->pgcMethods->isEnabled() &&
                  !Form->btnGo->isEnabled() && QApplication::overrideCursor() != nullptr;
    };
    TSTForm& f = Open();
    WaitFor([&] { return f.cbPort->count() == 2; });
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(Items(f.cbPort), (std::vector<std::string>{"COM2 (Adapter two)", "COM10 (Adapter ten)"}));
    EXPECT_EQ(f.Logic().PortList(), (std::vector<std::string>{"COM2", "COM10"}));
    EXPECT_EQ(f.cbPort->currentIndex(), 1);
    EXPECT_EQ(Settings->Port, "COM10");
    EXPECT_TRUE(f.btnGo->isEnabled());
    EXPECT_FALSE(f.btnStop->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Choosing a row stores its port name, not its label.
    f.cbPort->setCurrentIndex(0);
    emit f.cbPort->activated(0);
    EXPECT_EQ(Settings->Port, "COM2");

    // Pages other than the cable page do not refresh.
    int before = Tries;
    f.pgcMethods->setCurrentIndex(1);
    EXPECT_EQ(Tries, before);
    f.pgcMethods->setCurrentIndex(0);
    EXPECT_GT(Tries, before);
}

TEST_F(WindowPortChooser, StopButtonEndsTheRefreshBetweenTries)
{
    Ports.Add(2);
    Settings->Port = "COM9";
    Settings->ShowAll = true; // probe: 257 tries, plenty of time to press Stop
    DuringTry = [&] {
        if (Tries == 5) QTimer::singleShot(0, Form->btnStop, &QToolButton::click);
    };
    TSTForm& f = Open();
    WaitFor([&] { return Tries >= 5 && !f.btnStop->isVisible(); });
    EXPECT_LE(Tries, 6);
    EXPECT_EQ(f.cbPort->count(), 0);
    EXPECT_EQ(f.cbPort->currentIndex(), -1);
    EXPECT_EQ(Settings->Port, "COM9");
    EXPECT_TRUE(f.pgcMethods->isEnabled());
    EXPECT_TRUE(f.btnUpdate->isVisible());
    EXPECT_FALSE(f.btnGo->isEnabled());

    // The next refresh runs in full.
    DuringTry = nullptr;
    f.btnUpdate->click();
    EXPECT_EQ(Items(f.cbPort), (std::vector<std::string>{"COM2 (Adapter two)"}));
}

TEST_F(WindowPortChooser, ClosingTheWindowEndsTheRefresh)
{
    Settings->ShowAll = true;
    DuringTry = [&] {
        if (Tries == 3) QTimer::singleShot(0, Form.get(), &QWidget::close);
    };
    TSTForm& f = Open();
    WaitFor([&] { return !f.isVisible() && Tries >= 3; });
    EXPECT_LE(Tries, 4);
    EXPECT_EQ(f.cbPort->count(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(WindowPortChooser, ManualModeEditsPortAndSwitchingBackRebuildsTheList)
{
    Ports.Add(2);
    Ports.Add(10);
    Settings->Port = "COM10";
    TSTForm& f = Open();
    WaitFor([&] { return f.cbPort->count() == 2; });

    f.chkHandEditPort->click();
    EXPECT_TRUE(Settings->UserPortName);
    EXPECT_TRUE(f.edtPortName->isVisible());
    EXPECT_FALSE(f.cbPort->isVisible());
    EXPECT_EQ(f.edtPortName->text(), "COM10");
    EXPECT_FALSE(f.chkShowAllPorts->isEnabled());
    EXPECT_FALSE(f.btnUpdate->isVisible());

    f.edtPortName->clear();
    QTest::keyClicks(f.edtPortName, "COM2");
    EXPECT_EQ(Settings->Port, "COM2");

    f.chkHandEditPort->click();
    EXPECT_FALSE(Settings->UserPortName);
    EXPECT_TRUE(f.cbPort->isVisible());
    EXPECT_EQ(f.cbPort->currentIndex(), 0);
    EXPECT_EQ(Settings->Port, "COM2");
    EXPECT_TRUE(f.btnUpdate->isVisible());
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
