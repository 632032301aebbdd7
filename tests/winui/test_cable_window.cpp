// The cable page of the Windows window against the device simulator, which
// tools/wine-test.sh starts on the pty that Wine shows as COM5; and the port
// chooser on the ports Wine's device classes know. The test command runs
// these with the simulator up (they are left out of the plain test run).
#include "WindowFixture.h"

#include "base/Utf16_win32.h"

#include <cstdlib>

using namespace tkvtest;
using enum tkv::TControlId;

namespace {

// Set by the test command: where the simulator writes its memory.
std::optional<fs::path> DumpFile()
{
    const wchar_t* v = _wgetenv(L"TKV_WINUI_DEVSIM_DUMP");
    if (!v || !*v) return std::nullopt;
    return fs::path(v);
}

} // namespace

class Cable : public TWindowTest {
protected:
    // The cable page on the simulator's COM5, the previous configuration asked for.
    void OpenOnCom5()
    {
        Settings->ActiveTab = 0;
        Settings->UserPortName = true;
        Settings->Port = "COM5";
        Settings->BackupDevice = true;
        Open();
    }
};

// Before the fix below: the device still needs it.
TEST_F(Cable, CheckOnlyReadsTheDeviceAndWritesNothingAnywhere)
{
    const auto dump = DumpFile();
    ASSERT_TRUE(dump) << "TKV_WINUI_DEVSIM_DUMP is not set: run through tools/wine-test.sh";
    OpenOnCom5();
    const fs::path appData = Temp / L"appdata";
    fs::create_directories(appData);
    auto listing = [&] {
        std::vector<std::pair<fs::path, fs::file_time_type>> all;
        for (const auto& e : fs::recursive_directory_iterator(appData)) all.emplace_back(e.path(), e.last_write_time());
        return all;
    };
    const auto before = listing();
    Click(chkCheckCom);
    EXPECT_FALSE(Enabled(chkBackupFlash));
    ASSERT_TRUE(Enabled(btnGo));
    Click(btnGo);
    const std::string state = "Устройство на порту COM5: требуется правка.";
    ASSERT_TRUE(Pump([&] { return HasLine(state); }, 90000)) << "the check did not end";
    EXPECT_FALSE(HasLine("Запись исправленной конфигурации."));
    EXPECT_TRUE(Dialogs->SaveFilters.empty());
    EXPECT_EQ(listing(), before) << "no kept write, no record";
    EXPECT_FALSE(Shown(btnStop));
    EXPECT_TRUE(Enabled(btnGo));
    if (fs::exists(*dump)) {
        EXPECT_FALSE(BitSet(*dump, 35, 0x08)) << "the device was written";
    }
}

TEST_F(Cable, GoFixesTheDeviceKeepsThePreviousConfigurationAndReturnsToIdle)
{
    const auto dump = DumpFile();
    ASSERT_TRUE(dump) << "TKV_WINUI_DEVSIM_DUMP is not set: run through tools/wine-test.sh";
    OpenOnCom5();
    EXPECT_TRUE(Shown(edtPortName));
    EXPECT_EQ(tkv::win32::ToUtf8([&] {
                  wchar_t b[64] = {};
                  ::GetWindowTextW(H(edtPortName), b, 64);
                  return std::wstring(b);
              }()),
              "COM5");
    ASSERT_TRUE(Enabled(btnGo));
    const fs::path previous = Temp / L"Прежние" / L"до исправления.t0";
    fs::create_directories(previous.parent_path());
    Dialogs->SaveAnswers.push_back(Utf8(previous));

    Click(btnGo);
    // Busy until the link ends.
    EXPECT_TRUE(Shown(btnStop));
    EXPECT_FALSE(Enabled(pgcMethods));
    EXPECT_FALSE(Enabled(btnGo));
    ASSERT_TRUE(Pump([&] { return HasLine("Связь прервана."); }, 90000)) << "the exchange did not end";
    EXPECT_TRUE(HasLine("Связь установлена."));
    EXPECT_TRUE(HasLine("Конфигурация записана и проверена."));
    EXPECT_TRUE(HasLine("Автоматический переход на летнее/зимнее время в устройстве отключён."));
    EXPECT_TRUE(Dialogs->Failures.empty());
    EXPECT_TRUE(Dialogs->Errors.empty());
    // Idle again.
    EXPECT_FALSE(Shown(btnStop));
    EXPECT_TRUE(Enabled(pgcMethods));
    EXPECT_TRUE(Enabled(btnGo));
    EXPECT_EQ(::SendMessageW(H(pbMain), PBM_GETPOS, 0, 0), 0);
    // The configuration as it was, in a Cyrillic folder; the device's memory
    // now has the flag.
    EXPECT_EQ(Dialogs->SaveFilters.size(), 1u);
    EXPECT_GT(fs::file_size(previous), 1024u);
    EXPECT_FALSE(BitSet(previous, 1024 + 35, 0x08));
    EXPECT_TRUE(BitSet(*dump, 35, 0x08)) << "the flag is not set in the simulator's memory";
}

TEST_F(Cable, PortChooserListsThePortsTheSystemKnows)
{
    // The test command links two ports for the serial port tests.
    const char* pair = std::getenv("TKV_WIN32_COM_PAIR");
    ASSERT_TRUE(pair && *pair) << "TKV_WIN32_COM_PAIR is not set: run through tools/wine-test.sh";
    const std::string first = std::string(pair).substr(0, std::string(pair).find(','));
    Settings->ActiveTab = 0;
    Settings->ShowAll = true;
    Settings->Port = first;
    Open();
    ASSERT_TRUE(Pump([&] { return ::SendMessageW(H(cbPort), CB_GETCOUNT, 0, 0) > 0; }, 20000));
    const int selected = int(::SendMessageW(H(cbPort), CB_GETCURSEL, 0, 0));
    ASSERT_GE(selected, 0);
    wchar_t row[256] = {};
    ::SendMessageW(H(cbPort), CB_GETLBTEXT, WPARAM(selected), reinterpret_cast<LPARAM>(row));
    EXPECT_EQ(tkv::win32::ToUtf8(row).substr(0, first.size()), first);
    EXPECT_EQ(Settings->Port, first);
    EXPECT_TRUE(Enabled(btnGo));
    EXPECT_TRUE(Shown(btnUpdate));
}
