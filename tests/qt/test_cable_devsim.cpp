// The cable page end to end: the real engine and serial port against the
// device simulator on a pseudo-terminal reached as COM5.
#include "WindowFixture.h"

#include "support/Pty.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

using namespace tkvtest;

namespace {

const std::string kBin = TKV_BIN_DIR;

// Takes a fresh copy of the log at each call, so it can serve as a WaitFor condition while the
// engine is still adding lines.
bool HasLine(const tkv::TSTForm& F, const std::string& Line)
{
    const auto lines = F.StatusLines();
    return std::find(lines.begin(), lines.end(), Line) != lines.end();
}

// The files below Dir with their times of change.
std::vector<std::pair<fs::path, fs::file_time_type>> Listing(const fs::path& Dir)
{
    std::vector<std::pair<fs::path, fs::file_time_type>> all;
    // The time of change is listed beside the path, so a file rewritten under the same name also
    // shows up as a difference.
    for (const auto& e : fs::recursive_directory_iterator(Dir)) all.emplace_back(e.path(), e.last_write_time());
    return all;
}

} // namespace

// Runs the window against the simulator as a child process. A test calls StartSim before Go, waits
// for a log line, and stops the simulator before it reads dump.bin.
class TCableDevsimTest : public TWindowTest {
protected:
    void SetUp() override
    {
        // The skip returns before the base SetUp has run. TearDown is still called then, and works
        // because resetting an empty pointer does nothing.
        if (!fs::exists(kBin + "/tkv-devsim")) GTEST_SKIP() << "tkv-devsim not built";
        TWindowTest::SetUp();
        // Points the port lookup at the temporary folder, where the simulator's link com5 stands
        // for COM5. It is set before a window is opened and removed in TearDown, so later tests do
        // not see it.
        setenv("TKV_STIME_PORT_DIR", Temp.Path.c_str(), 1);
        Settings->ActiveTab = 0;
        Settings->UserPortName = true;
        Settings->Port = "COM5";
    }
    void TearDown() override
    {
        // The window goes first, so the engine lets go of the port while the simulator is still
        // there.
        TWindowTest::TearDown();
        Sim.reset();
        unsetenv("TKV_STIME_PORT_DIR");
    }
    void StartSim(const std::vector<std::string>& Options)
    {
        // With exec the simulator replaces the shell, so stopping the child stops the simulator
        // itself. The quotes keep paths with spaces whole, and the time limit ends a simulator
        // that was left behind.
        std::string cmd = "exec '" + kBin + "/tkv-devsim' --link '" + (Temp.Path / "com5").string() + "' --dump '" +
                          (Temp.Path / "dump.bin").string() + "' --exit-after-ms 60000";
        for (const auto& o : Options) cmd += " " + o;
        cmd += " 2>/dev/null";
        Sim = std::make_unique<TChildProcess>(std::vector<std::string>{"/bin/sh", "-c", cmd});
        // The first output line is the sign that the simulator is up; Go pressed earlier could
        // find no port. A failure here leaves only StartSim, not the test.
        ASSERT_FALSE(Sim->ReadLine(5000).empty()) << "simulator did not start";
    }
    void ExpectIdle(tkv::TSTForm& f)
    {
        EXPECT_FALSE(f.btnStop->isVisible());
        EXPECT_TRUE(f.pgcMethods->isEnabled());
        EXPECT_TRUE(f.chkBackupFlash->isEnabled());
        EXPECT_TRUE(f.btnGo->isEnabled());
        EXPECT_EQ(f.pbMain->value(), 0);
    }
    std::unique_ptr<TChildProcess> Sim;
};

TEST_F(TCableDevsimTest, GoFixesTheDeviceAndReturnsToIdle)
{
    StartSim({"--family", "controller"});
    tkv::TSTForm& f = OpenWithEngine();
    ASSERT_TRUE(f.btnGo->isEnabled());
    int maxSeen = 0;
    // The bar is back at 0 by the end of the run, so its highest value has to be caught on the
    // way.
    QObject::connect(f.pbMain, &QProgressBar::valueChanged, [&](int v) { maxSeen = std::max(maxSeen, v); });
    f.btnGo->click();
    EXPECT_TRUE(f.btnStop->isVisible());
    WaitFor([&] { return HasLine(f, "Связь прервана."); }, 60000);

    const auto lines = f.StatusLines();
    const std::vector<std::string> windowLines = {
        "Связь установлена.",
        "Конфигурация прочитана",
        "Запись исправленной конфигурации.",
        "Конфигурация записана и проверена.",
        "Связь прервана.",
        "Автоматический переход на летнее/зимнее время в устройстве отключён."};
    // The same ordered search as for the scripted link. The last expected line comes after the one
    // WaitFor looks for, so it must be in the log by the time that wait returns.
    std::size_t at = 0;
    for (const std::string& l : lines)
        if (at < windowLines.size() && l == windowLines[at]) ++at;
    EXPECT_EQ(at, windowLines.size()) << "window lines out of order";
    EXPECT_GT(maxSeen, 0);
    ExpectIdle(f);
    EXPECT_TRUE(Dialogs->Failures.empty());

    Sim->Stop();
    const auto memory = ReadBytes(Temp.Path / "dump.bin");
    // Guards the index below: a missing or short dump ends the test here instead of reading past
    // the end.
    ASSERT_GT(memory.size(), 35u);
    // For the controller family the flag is bit 3 of byte 35, so a byte of 0x28 passes and 0x20
    // does not.
    EXPECT_TRUE(memory[35] & 0x08) << "flag not set in the device";
}

TEST_F(TCableDevsimTest, KeepsThePreviousConfigurationWhenAsked)
{
    StartSim({"--family", "signal"});
    Settings->BackupDevice = true;
    tkv::TSTForm& f = OpenWithEngine();
    const fs::path previous = Temp.Path / "до правки.g0";
    Dialogs->SaveAnswers.push_back(Utf8(previous));
    f.btnGo->click();
    WaitFor([&] { return HasLine(f, "Связь прервана."); }, 60000);
    EXPECT_TRUE(HasLine(f, "Конфигурация записана и проверена."));
    EXPECT_EQ(Dialogs->SaveFilters.size(), 1u);
    ASSERT_TRUE(fs::exists(previous));
    const auto saved = ReadBytes(previous);
    ASSERT_GT(saved.size(), 5u);
    // In the signal family's image the flag is bit 0 of byte 5. It must be clear in the copy,
    // although the device itself has been fixed by now.
    EXPECT_FALSE(saved[5] & 0x01) << "the saved copy is the configuration before the fix";
    ExpectIdle(f);
}

TEST_F(TCableDevsimTest, CheckOnlyReadsTheDeviceAndWritesNothingAnywhere)
{
    StartSim({"--family", "controller"});
    Settings->BackupDevice = true;
    tkv::TSTForm& f = OpenWithEngine();
    const fs::path appData = Temp.Path / "appdata";
    // The folder must exist before it is listed, as the directory iterator throws on a missing
    // one.
    fs::create_directories(appData);
    const auto before = Listing(appData);
    f.chkCheckCom->click();
    EXPECT_FALSE(f.chkBackupFlash->isEnabled());
    f.btnGo->click();
    const std::string state = "Устройство на порту COM5: требуется правка.";
    WaitFor([&] { return HasLine(f, state); }, 60000);
    EXPECT_FALSE(HasLine(f, "Запись исправленной конфигурации."));
    EXPECT_TRUE(Dialogs->SaveFilters.empty());
    EXPECT_EQ(Listing(appData), before) << "no kept write, no record";
    // ExpectIdle does not fit here: the box for keeping a copy stays disabled while the check-only
    // box is ticked.
    EXPECT_FALSE(f.btnStop->isVisible());
    EXPECT_TRUE(f.btnGo->isEnabled());

    Sim->Stop();
    const auto memory = ReadBytes(Temp.Path / "dump.bin");
    ASSERT_GT(memory.size(), 35u);
    EXPECT_FALSE(memory[35] & 0x08) << "the device was written";
}

TEST_F(TCableDevsimTest, StopWhileWaitingForTheDevice)
{
    StartSim({"--family", "controller", "--silent"});
    tkv::TSTForm& f = OpenWithEngine();
    f.btnGo->click();
    ASSERT_TRUE(f.btnStop->isVisible());
    // Let the engine settle into waiting.
    QTest::qWait(300);
    // The wait above runs the event loop, so a wrongly reported link would have reached the log by
    // now.
    EXPECT_FALSE(HasLine(f, "Связь установлена."));
    f.btnStop->click();
    // With the real engine the end of the link may be reported some time after the click, so the
    // line is waited for.
    WaitFor([&] { return HasLine(f, "Связь прервана."); }, 5000);
    ExpectIdle(f);
}
