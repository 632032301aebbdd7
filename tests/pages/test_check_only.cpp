// "Только проверить, ничего не меняя" on each page: Go tells the state of the
// file, the folder's files or the device, and nothing at all changes on the
// disk (no backup, no record, no kept write) nor in the device.
#include "PagesFixture.h"

#include "formats/Samples.h"
#include "fsys/Paths.h"
#include "base/Text.h"
#include "logic/FixRecord.h"
#include "logic/Messages.h"

#include <chrono>
#include <map>

using namespace tkvtest;
namespace samples = tkv::samples;

namespace {

const std::string kCheckThenFix = tkv::wmsg::CheckThenFix;

// Every file below Root with its bytes and its time of change.
std::map<fs::path, std::pair<std::vector<std::uint8_t>, fs::file_time_type>> Snapshot(const fs::path& Root)
{
    std::map<fs::path, std::pair<std::vector<std::uint8_t>, fs::file_time_type>> files;
    // Folders go in with no bytes but with their own time, so a file made and removed again in a
    // subfolder still shows through that folder's time. Root itself has no entry.
    for (const auto& e : fs::recursive_directory_iterator(Root))
        files[e.path()] = {e.is_regular_file() ? ReadBytes(e.path()) : std::vector<std::uint8_t>{},
                           fs::last_write_time(e.path())};
    return files;
}

} // namespace

// Asks for each kind of backup and puts a record in place, so a check that ignored its box would
// leave a visible trace. The tests that press Go compare a Snapshot() of the temporary folder from
// before with one from after.
class TCheckOnlyTest : public TPagesTest {
protected:
    void SetUp() override
    {
        TPagesTest::SetUp();
        // Everything a fix would write is asked for.
        Settings->BackupFile = Settings->BackupDir = Settings->BackupDevice = true;
        Settings->Subdir = true;
        Settings->UserPortName = true;
        Settings->Port = "COM3";
        // The record exists already: a check must not add to it.
        WriteBytes(tkv::TFixRecord().File(), {'x'});
    }
};

TEST_F(TCheckOnlyTest, EachPagesBoxTurnsGoIntoACheckAndGreysOutWhatACheckWouldNotDo)
{
    struct TCase {
        int Page;
        Id Box;
        std::vector<Id> Options; // greyed out while the box is ticked
    };
    const TCase cases[] = {
        {tkv::kPageCom, Id::chkCheckCom, {Id::chkBackupFlash}},
        {tkv::kPageFile, Id::chkCheckFile, {Id::chkSaveConfigToNew, Id::chkBackFile}},
        {tkv::kPageDir, Id::chkCheckDir, {Id::chkBackupForDir}},
    };
    Open();
    for (const TCase& c : cases) {
        SCOPED_TRACE(tkv::Control(c.Box).Name);
        View->ChoosePage(c.Page);
        EXPECT_TRUE(Logic->Usable(c.Box));
        EXPECT_EQ(S(Id::btnGo).Text, tkv::wmsg::GoCaption);
        View->Click(c.Box);
        EXPECT_EQ(S(Id::btnGo).Text, tkv::wmsg::GoCheckCaption);
        for (Id o : c.Options) EXPECT_FALSE(S(o).Enabled) << tkv::Control(o).Name;
        // Another page has its own box: Go fixes there.
        View->ChoosePage((c.Page + 1) % 3);
        // (Page + 1) % 3 stays within the three pages: 2 wraps round to 0. That page's box is
        // unticked, since each case unticks its own before the next begins, so the caption has to
        // follow the page shown.
        EXPECT_EQ(S(Id::btnGo).Text, tkv::wmsg::GoCaption);
        View->ChoosePage(c.Page);
        EXPECT_EQ(S(Id::btnGo).Text, tkv::wmsg::GoCheckCaption);
        View->Click(c.Box);
        EXPECT_EQ(S(Id::btnGo).Text, tkv::wmsg::GoCaption);
        for (Id o : c.Options) EXPECT_TRUE(S(o).Enabled) << tkv::Control(o).Name;
    }
    // A new file keeps the backup box grey whatever the check box says.
    View->ChoosePage(tkv::kPageFile);
    View->Click(Id::chkSaveConfigToNew);
    View->Click(Id::chkCheckFile);
    View->Click(Id::chkCheckFile);
    // Two boxes bear on this one: the second click on the check box lifts one reason for grey, but
    // saving to a new file remains. Unticking has to work out the state from both, not just enable
    // the box again.
    EXPECT_FALSE(S(Id::chkBackFile).Enabled);
    // Not kept: each start fixes until the box is ticked.
    Restart();
    Open();
    for (Id box : {Id::chkCheckCom, Id::chkCheckFile, Id::chkCheckDir}) EXPECT_FALSE(S(box).Checked);
}

TEST_F(TCheckOnlyTest, AFileIsToldItsStateAndLeftAsItWas)
{
    auto damaged = samples::MakeControllerConfigFile(samples::MakeControllerImage());
    damaged[1024 + 40] ^= 0x01; // inside the header: its sum no longer holds
    auto badBody = samples::MakeControllerImage();
    // The byte is flipped before the image is wrapped into a file, so 700 counts from the start of
    // the image, while the offset into damaged above counts from the start of the finished file.
    badBody[700] ^= 0x01; // behind the header: only the body sum no longer holds
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        std::vector<std::string> Lines; // %s: the file's path
    };
    // kCheckThenFix follows only the two states that need a fix, the first and the last; the
    // others end after the state and one blank line.
    const TCase cases[] = {
        {"нужна правка.t0",
         samples::MakeControllerConfigFile(samples::MakeControllerImage()),
         {"Требуется правка: \"%s\".", "", kCheckThenFix, ""}},
        {"set.g0", samples::MakeSignalConfigFile(64, "GRWs", true), {"Флаг уже установлен: \"%s\".", ""}},
        {"old.tkv", samples::MakeControllerProjectFile(90), {"Проект без настройки перевода часов: \"%s\".", ""}},
        {"broken.t2", damaged, {"Файл повреждён: \"%s\".", ""}},
        {"body.t1",
         samples::MakeControllerConfigFile(badBody),
         {"Требуется правка, контрольная сумма тела конфигурации не сходится (правка вычислит её заново): \"%s\".", "",
          kCheckThenFix, ""}},
    };
    Settings->ActiveTab = tkv::kPageFile;
    Open();
    View->Click(Id::chkCheckFile);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The name is UTF-8 and may hold Cyrillic letters; a path built straight from char would
        // be read in the platform's narrow encoding.
        const fs::path file = Temp.Path / tkv::PathFromUtf8(c.Name);
        WriteBytes(file, c.Bytes);
        // Moved an hour back so that rewriting the file with the same bytes shows too: its new
        // time cannot coincide with the old one.
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
        const auto before = Snapshot(Temp.Path);
        View->Type(Id::edtFileName, Utf8(file));
        View->Click(Id::btnGo);
        std::vector<std::string> want;
        for (const std::string& l : c.Lines) want.push_back(tkv::FormatText(l, Utf8(file)));
        // The whole log is compared, not just its end, so each Go also has to clear the lines of
        // the case before.
        EXPECT_EQ(Lines(), want);
        EXPECT_EQ(Snapshot(Temp.Path), before) << "nothing written: no backup, no record line";
        EXPECT_TRUE(Dialogs->Errors.empty());
    }
}

// One folder is run twice: to the end, where each file's line and the counts are compared, then
// with Stop pressed in the first round of messages. The files under sub are reached because
// SetUp() turns Subdir on.
TEST_F(TCheckOnlyTest, AFolderIsCheckedFileByFileWithCountsAndStopsOnStop)
{
    const fs::path folder = Temp.Path / u8"Объекты";
    WriteBytes(folder / "a.t0", samples::MakeControllerConfigFile(samples::MakeControllerImage()));
    WriteBytes(folder / "b.g0", samples::MakeSignalConfigFile(64, "GRWs", true));
    WriteBytes(folder / "sub" / "c.tkv", samples::MakeControllerProjectFile());
    WriteBytes(folder / "sub" / "d.grw", std::vector<std::uint8_t>(40, 'x'));
    // An old temporary file of ours: a fix would clear it away, a check leaves it.
    const fs::path stale = folder / tkv::NewTempFileName();
    WriteBytes(stale, {'s'});
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    // Taken before Open(), so anything written by opening the window, ticking the box or typing
    // the path would show as well.
    const auto before = Snapshot(Temp.Path);

    Settings->ActiveTab = tkv::kPageDir;
    Open();
    View->Click(Id::chkCheckDir);
    View->Type(Id::edtDir, Utf8(folder));
    Id during = Id::None;
    View->WhileProcessingMessages = [&] { during = View->Focused(); };
    View->SetFocus(Id::btnGo);
    View->Click(Id::btnGo);
    EXPECT_EQ(during, Id::btnStop) << "Stop is there while it runs";
    EXPECT_EQ(View->Focused(), Id::btnGo);
    EXPECT_FALSE(S(Id::btnStop).Visible);
    EXPECT_TRUE(S(Id::pgcMethods).Enabled);
    EXPECT_EQ(Snapshot(Temp.Path), before) << "nothing written: no backup, no record line, no clean-up";
    const auto& l = Lines();
    for (const std::string& line : {"Требуется правка: \"" + Utf8(folder / "a.t0") + "\".",
                                    "Флаг уже установлен: \"" + Utf8(folder / "b.g0") + "\".",
                                    "Требуется правка: \"" + Utf8(folder / "sub" / "c.tkv") + "\".",
                                    "Не файл конфигурации: \"" + Utf8(folder / "sub" / "d.grw") + "\"."})
        EXPECT_TRUE(Contains(l, line)) << line;
    // The counts cover the four files: a.t0 and c.tkv need the fix, b.g0 has the flag, d.grw is no
    // configuration, 2 + 1 + 1. The old temporary file is in none of them. Counts of zero are
    // listed too.
    EXPECT_EQ(Tail(l, 11), (std::vector<std::string>{
                               "-------------------", "Флаг уже установлен: 1", "Требуется правка: 2",
                               "Требуется правка, сумма тела не сходится: 0", "Без настройки перевода часов: 0",
                               "Повреждены: 0", "Не файлы конфигурации: 1", "Не читаются: 0", "", kCheckThenFix, ""}));

    // Stop after the first file: the run says so and counts what it saw.
    View->WhileProcessingMessages = [&] { View->Click(Id::btnStop); };
    View->Click(Id::btnGo);
    // The opening quote in both prefixes keeps out summary lines such as "Требуется правка: 1".
    // begin() and end() come from separate calls, which needs Lines() to return a reference to one
    // log.
    EXPECT_EQ(std::count_if(Lines().begin(), Lines().end(),
                            [](const std::string& s) { return s.starts_with("Требуется правка: \""); }) +
                  std::count_if(Lines().begin(), Lines().end(),
                                [](const std::string& s) { return s.starts_with("Флаг уже установлен: \""); }),
              1);
    EXPECT_TRUE(Contains(Lines(), tkv::msg::kBatchStopped));
    EXPECT_EQ(Snapshot(Temp.Path), before);
}

TEST_F(TCheckOnlyTest, TheDeviceIsReadAndToldWithoutAWriteASaveOrARecord)
{
    struct TCase {
        const char* Name;
        std::vector<std::uint8_t> Memory;
        std::string State;
        bool Next;
    };
    const TCase cases[] = {
        {"fix needed", samples::MakeControllerDeviceMemory(), "Устройство на порту COM3: требуется правка.", true},
        {"flag set", samples::MakeControllerDeviceMemory(2048, 1000, 64, 0, true),
         "Устройство на порту COM3: флаг уже установлен, конфигурация цела.", false},
    };
    Settings->ActiveTab = tkv::kPageCom;
    Open();
    View->Click(Id::chkCheckCom);
    const auto before = Snapshot(Temp.Path);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Link->Image = c.Memory;
        View->Click(Id::btnGo);
        // The click returns while the read is still going on, unlike the folder run, which ends
        // within its click. The test then plays the device: it answers, reports the read done, and
        // runs what waits in Loop.
        EXPECT_TRUE(S(Id::btnStop).Visible);
        Link->Link->DeviceAnswers();
        Link->Link->OnConfigRead();
        Loop.RunPending();
        EXPECT_EQ(Link->Writes, 0);
        EXPECT_FALSE(Link->Up) << "the link is closed, the device out of programming mode";
        EXPECT_TRUE(Dialogs->SaveFilters.empty()) << "no previous configuration asked for";
        // The state is told only after the line on the broken link. The tail is four lines long,
        // or six with kCheckThenFix and its blank line.
        std::vector<std::string> tail{"Связь прервана.", "", c.State, ""};
        if (c.Next) tail.insert(tail.end(), {kCheckThenFix, ""});
        EXPECT_EQ(Tail(Lines(), tail.size()), tail);
        EXPECT_FALSE(S(Id::btnStop).Visible);
        EXPECT_TRUE(S(Id::btnGo).Enabled);
        EXPECT_FALSE(S(Id::chkBackupFlash).Enabled) << "still a check";
        EXPECT_EQ(Snapshot(Temp.Path), before) << "no kept write, no record line, no saved configuration";
    }
    // Unticked, Go fixes again, with the record and the previous configuration.
    View->Click(Id::chkCheckCom);
    EXPECT_TRUE(S(Id::chkBackupFlash).Enabled);
    Link->Image = samples::MakeControllerDeviceMemory();
    // nullopt is a cancelled dialog. SaveFilters was empty after both checks, so the one entry
    // expected below comes from this Go.
    Dialogs->SaveAnswers.push_back(std::nullopt);
    View->Click(Id::btnGo);
    Link->Link->DeviceAnswers();
    Link->Link->OnConfigRead();
    Loop.RunPending();
    EXPECT_EQ(Dialogs->SaveFilters.size(), 1u);
}
