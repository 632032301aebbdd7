/*
 * Checks which folder the settings files of the two programs land in, and how values survive
 * loading and saving. Constructing a settings object loads its file and destroying it saves, so
 * tests keep the object in an inner block and look at the disk after the block ends. The choice of
 * folder rests on what exists at that moment: the per-user folder, a file or marker beside the
 * program, and whether the program folder can be written. The fixture redirects both base folders
 * into a temporary one through a process-wide override, which it takes back afterwards. The
 * closing tests cover port names and command-line answers and need no folders.
 */
#include "logic/Settings.h"
#include "logic/StartupArgs.h"
#include "TempDir.h"

#include <chrono>
#include <future>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace tkv;
using tkv::test::ReadText;
using tkv::test::WriteText;
namespace fs = std::filesystem;

namespace {

// The whole file a first run writes, in the order the keys are saved. A new field, a changed
// default or a different save order has to be matched here, because tests compare the text in
// full.
const char* const kFirstRunST =
    "[Connect]\nPort=\nTimeout=5000\nShowAll=0\nUserPortName=0\nLastDir=\nFixInNewFile=0\nActiveTab=0\n"
    "BackupDevice=0\nBackupFile=1\nBackupDir=1\nSubdir=0\nt0=1\ng0=1\nTKV=1\nGRW=1\n"
    "Left=-1\nTop=-1\nWidth=-1\nHeight=-1\nMaximized=0\n";
const char* const kFirstRunPD = "[Connect]\nPort=\nTimeout=5000\nShowAll=0\nUserPortName=0\n"
                                "[TKV]\nTKVPath=\nLastConfigDir=\nLastSavelogDir=\n"
                                "[MainForm]\nLeft=-1\nTop=-1\nWidth=-1\nHeight=-1\nMaximized=0\n";

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the two base folders are made. STFolder and PDFolder must stay absent, since their
        // mere existence changes which location is chosen.
        fs::create_directories(ProgramDir);
        fs::create_directories(AppData);
        OverrideSettingsFolders(TSettingsFolders{AppData, ProgramDir});
    }
    // The override outlives the fixture object, so without this reset later tests would still
    // point at a temporary folder that is gone.
    void TearDown() override { OverrideSettingsFolders(std::nullopt); }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in order of declaration.
    test::TTempDir Dir;
    // Cyrillic folder names make the fixture's tests also prove that paths outside ASCII work.
    fs::path AppData = Dir.Path() / "Данные";
    fs::path ProgramDir = Dir.Path() / "Программа";
    fs::path STInProgramDir = ProgramDir / "tkv_stime.ini";
    fs::path PDInProgramDir = ProgramDir / "tkv_pd.ini";
    fs::path STFolder = AppData / "Velmorit LTD" / "TKV";
    fs::path PDFolder = AppData / "Velmorit LTD" / "PD";
};

// An installed copy keeps nothing beside itself: the maker's folders are made.
TEST_F(SettingsTest, FirstRunHasDefaultsAndCreatesBothFilesInTheUsersFolders)
{
    {
        TPDSettings pd;
        TSTSettings st;
        EXPECT_EQ(st.Port, "");
        EXPECT_EQ(st.Timeout, 5000);
        EXPECT_FALSE(st.ShowAll || st.UserPortName || st.FixInNewFile || st.BackupDevice || st.Subdir || st.Maximized);
        EXPECT_TRUE(st.BackupFile && st.BackupDir && st.t0 && st.g0 && st.TKV && st.GRW);
        EXPECT_EQ(st.ActiveTab, 0);
        EXPECT_EQ(st.Left, -1);
        EXPECT_EQ(st.Height, -1);
        EXPECT_EQ(pd.Timeout, 5000);
        EXPECT_EQ(pd.Placement.Width, -1);
    }
    // Nothing was assigned to either object, so these texts come from the defaults alone, written
    // when the block above ended.
    EXPECT_EQ(ReadText(STFolder / "tkv_stime.ini"), kFirstRunST);
    EXPECT_EQ(ReadText(PDFolder / "tkv_pd.ini"), kFirstRunPD);
    EXPECT_TRUE(fs::is_empty(ProgramDir));
    EXPECT_EQ(ProgramDataFilePath("tkv_stime_record.csv"), STFolder / "tkv_stime_record.csv");
}

// The portable copy says so by its marker, and a settings file found beside
// the program keeps its place; the maker's folders, once there, win.
TEST_F(SettingsTest, PortableMarkerOrAnExistingFileKeepsFilesBesideTheProgram)
{
    WriteText(ProgramDir / kPortableMarker, "");
    {
        TPDSettings pd;
        TSTSettings st;
        st.Port = "COM4";
    }
    // 20 characters are exactly the first two lines: "[Connect]" and "Port=COM4", nine characters
    // each plus a line feed.
    EXPECT_EQ(ReadText(STInProgramDir).substr(0, 20), "[Connect]\nPort=COM4\n");
    EXPECT_EQ(ReadText(PDInProgramDir), kFirstRunPD);
    EXPECT_FALSE(fs::exists(AppData / "Velmorit LTD"));
    EXPECT_EQ(ProgramDataFilePath("tkv_stime_record.csv"), ProgramDir / "tkv_stime_record.csv");

    // Without the marker each file found beside the program stays there; the
    // console's file, missing there, goes to the user's folder.
    fs::remove(ProgramDir / kPortableMarker);
    // Removes only the console's file, so the two programs must now choose differently: each file
    // is looked for by itself, and one staying beside the program does not hold the other there.
    fs::remove(PDInProgramDir);
    {
        TPDSettings pd;
        TSTSettings st;
        EXPECT_EQ(st.Port, "COM4");
        st.Port = "COM6";
    }
    EXPECT_NE(ReadText(STInProgramDir).find("Port=COM6\n"), std::string::npos);
    EXPECT_EQ(ReadText(PDFolder / "tkv_pd.ini"), kFirstRunPD);
    EXPECT_FALSE(fs::exists(STFolder));
    EXPECT_EQ(ProgramDataFilePath("x.bin"), ProgramDir / "x.bin");

    // The empty folder alone is enough to switch the location, although tkv_stime.ini still lies
    // beside the program. The record path moves with it.
    fs::create_directories(STFolder);
    EXPECT_EQ(SettingsFilePath("Velmorit LTD/TKV", "tkv_stime.ini"), STFolder / "tkv_stime.ini");
    EXPECT_EQ(ProgramDataFilePath("x.bin"), STFolder / "x.bin");
}

// A record left beside an installed program by an older version (written as
// root into /usr/bin) does not pull the record back there.
TEST_F(SettingsTest, RecordFollowsTheSettingsFileNotFilesLeftBesideTheProgram)
{
    WriteText(ProgramDir / "tkv_stime_record.csv", "old\n");
    WriteText(ProgramDir / "write-in-progress-COM5.bin", "old");
    // Neither ini file exists, so the settings would go to the user's folder and the record goes
    // there too, although a record of that name already lies beside the program.
    EXPECT_EQ(ProgramDataFilePath("tkv_stime_record.csv"), STFolder / "tkv_stime_record.csv");
    EXPECT_EQ(ProgramDataFilePath("write-in-progress-COM5.bin"), STFolder / "write-in-progress-COM5.bin");
}

TEST_F(SettingsTest, ValuesRoundTripThroughTheFile)
{
    {
        // The values differ from the defaults, booleans in both directions (Subdir starts false,
        // t0 starts true), so a field left out of the save or the load would come back as its
        // default and fail.
        TSTSettings st;
        st.Port = "COM12";
        st.LastDir = "/home/пользователь/Конфигурации";
        st.ActiveTab = 2;
        st.Subdir = true;
        st.t0 = false;
        st.Left = -32000;
        st.Maximized = true;
    }
    // ReadOnly keeps this second object from saving when it is destroyed; it only looks at what
    // the first one stored.
    const TSTSettings st(TSTSettings::TMode::ReadOnly);
    EXPECT_EQ(st.Port, "COM12");
    EXPECT_EQ(st.PortNumber(), 12);
    EXPECT_EQ(st.LastDir, "/home/пользователь/Конфигурации");
    EXPECT_EQ(st.ActiveTab, 2);
    EXPECT_TRUE(st.Subdir);
    EXPECT_FALSE(st.t0);
    // A large negative position comes back unchanged; the range limit that Timeout has does not
    // apply to it.
    EXPECT_EQ(st.Left, -32000);
    EXPECT_TRUE(st.Maximized);
}

// Values as stored, and what the field holds and the next save writes.
TEST_F(SettingsTest, StoredValuesAreReadWithDefaultsAndClamps)
{
    struct Case {
        const char* key;
        const char* stored;
        const char* written;
    };
    // Timeout is held between 2000 and 25000, so 1000 becomes 2000 and 99999 becomes 25000. Text
    // that is no integer takes the default instead of a limit: "abc" gives 5000, and the word
    // "true" gives 1 for BackupFile but 0 for ShowAll, each its own default. Hexadecimal is saved
    // as decimal (0x10 becomes 16), and a boolean stored as 2 is saved as 1.
    const Case cases[] = {
        {"Timeout", "1000", "2000"}, {"Timeout", "99999", "25000"}, {"Timeout", "-5", "2000"},
        {"Timeout", "abc", "5000"},  {"Timeout", "0x1388", "5000"}, {"Timeout", "7000", "7000"},
        {"BackupFile", "true", "1"}, {"ShowAll", "true", "0"},      {"ShowAll", "2", "1"},
        {"BackupDir", "0", "0"},     {"ActiveTab", "7", "7"},       {"Left", "0x10", "16"},
    };
    for (const Case& c : cases) {
        WriteText(STInProgramDir, std::string("[Connect]\n") + c.key + "=" + c.stored + "\n");
        {
            // No field is touched; loading and the save on destruction are enough to rewrite the
            // stored value in its corrected form.
            TSTSettings st;
        }
        const std::string text = ReadText(STInProgramDir);
        // The line feeds on both sides pin the match to a whole line; without the last one,
        // "Timeout=2000" would also be found in "Timeout=20000".
        EXPECT_NE(text.find(std::string("\n") + c.key + "=" + c.written + "\n"), std::string::npos)
            << c.key << "=" << c.stored;
    }
}

TEST_F(SettingsTest, LongLastDirIsCutTo2047Characters)
{
    // The long value is written as raw text, past the settings code, so it is the load that has to
    // shorten it.
    WriteText(STInProgramDir, "[Connect]\nLastDir=" + std::string(3000, 'd') + "\n");
    const TSTSettings st(TSTSettings::TMode::ReadOnly);
    EXPECT_EQ(st.LastDir, std::string(2047, 'd'));
}

TEST_F(SettingsTest, ReadOnlyModeNeverWrites)
{
    {
        TSTSettings st(TSTSettings::TMode::ReadOnly);
        st.Port = "COM3";
        st.Save();
    }
    EXPECT_FALSE(fs::exists(STInProgramDir));
}

TEST_F(SettingsTest, ForeignKeysOfTheConsoleFileStayAndTKVPathIsKept)
{
    // Baud and the [Log] section are unknown to TPDSettings and must survive the save, as must the
    // comment and the blank lines. TKVPath ends in a backslash right before the line ending, which
    // must be kept as part of the value and not taken as joining the next line.
    const std::string before = "[Connect]\r\nPort=COM4\r\nTimeout=1000\r\nBaud=10417\r\n\r\n"
                               "[TKV]\r\nTKVPath=D:\\Tools\\TKV\\\r\n\r\n"
                               "[Log]\r\nLevel=3\r\n; comment kept\r\n";
    WriteText(PDInProgramDir, before);
    {
        TPDSettings pd;
        EXPECT_EQ(pd.Port, "COM4");
        EXPECT_EQ(pd.TKVPath, "D:\\Tools\\TKV\\");
    }
    // Timeout=1000 is raised to 2000 on its own line. Missing keys go behind the last line of
    // their section, before the blank line, and the missing [MainForm] goes to the end of the
    // file, all with the file's CRLF endings.
    EXPECT_EQ(ReadText(PDInProgramDir),
              "[Connect]\r\nPort=COM4\r\nTimeout=2000\r\nBaud=10417\r\nShowAll=0\r\nUserPortName=0\r\n\r\n"
              "[TKV]\r\nTKVPath=D:\\Tools\\TKV\\\r\nLastConfigDir=\r\nLastSavelogDir=\r\n\r\n"
              "[Log]\r\nLevel=3\r\n; comment kept\r\n"
              "[MainForm]\r\nLeft=-1\r\nTop=-1\r\nWidth=-1\r\nHeight=-1\r\nMaximized=0\r\n");
}

TEST_F(SettingsTest, ApplicationDataFolderIsUsedWhenItExists)
{
    WriteText(STInProgramDir, "[Connect]\nPort=COM1\n");
    WriteText(STFolder / "tkv_stime.ini", "[Connect]\nPort=COM2\n");
    // This folder is left empty, unlike STFolder, to show that it draws the console's file to
    // itself without holding one.
    fs::create_directories(PDFolder);
    {
        TPDSettings pd;
        TSTSettings st;
        EXPECT_EQ(st.Port, "COM2");
        st.Port = "COM3";
    }
    // The file that lost the choice is neither read nor updated, so it still has its old port.
    EXPECT_EQ(ReadText(STInProgramDir), "[Connect]\nPort=COM1\n");
    EXPECT_EQ(TSTSettings(TSTSettings::TMode::ReadOnly).Port, "COM3");
    EXPECT_TRUE(fs::exists(PDFolder / "tkv_pd.ini"));
    EXPECT_FALSE(fs::exists(PDInProgramDir));
}

TEST_F(SettingsTest, FolderCreatedWhileRunningReceivesTheSave)
{
    WriteText(STInProgramDir, "[Connect]\nPort=COM5\n");
    {
        TSTSettings st;
        EXPECT_EQ(st.Port, "COM5");
        // Created between load and save, so the location must be chosen again when saving. A path
        // remembered from the load would send the save back beside the program; instead the old
        // file stays as it was and the values read from it arrive in the new folder.
        fs::create_directories(STFolder);
    }
    EXPECT_EQ(ReadText(STInProgramDir), "[Connect]\nPort=COM5\n");
    EXPECT_NE(ReadText(STFolder / "tkv_stime.ini").find("Port=COM5\n"), std::string::npos);
}

// Installed where the user may not write: the choices go to the per-user folder.
TEST_F(SettingsTest, UnwritableProgramFolderFallsBackToApplicationData)
{
    // The program folder does not exist at all, so nothing can be stored there, whatever rights
    // the test runs with.
    OverrideSettingsFolders(TSettingsFolders{AppData, Dir.Path() / "not-there" / "bin"});
    {
        TPDSettings pd;
        TSTSettings st;
        st.Port = "COM8";
    }
    EXPECT_EQ(ReadText(STFolder / "tkv_stime.ini").substr(0, 20), "[Connect]\nPort=COM8\n");
    EXPECT_EQ(ReadText(PDFolder / "tkv_pd.ini"), kFirstRunPD);
    // A fresh load must look in the same place the fallback saved to, or the choice would be lost
    // on the next start.
    EXPECT_EQ(TSTSettings(TSTSettings::TMode::ReadOnly).Port, "COM8");
}

// A file left beside the program where the user can no longer write (an
// elevated run of an older version did it): read once more, then saved into
// the user's folder, where the next run finds it. A marker on a read-only
// medium gives way the same.
TEST_F(SettingsTest, FileBesideAnUnwritableProgramMovesToTheUsersFolder)
{
    WriteText(STInProgramDir, "[Connect]\nPort=COM9\nSubdir=1\n");
    WriteText(ProgramDir / kPortableMarker, "");
    // The false marks the program folder as not writable. Passing it in instead of changing
    // permissions keeps the test valid for an account that ignores them, such as root.
    OverrideSettingsFolders(TSettingsFolders{AppData, ProgramDir, false});
    {
        TPDSettings pd;
        TSTSettings st;
        EXPECT_EQ(st.Port, "COM9");
        EXPECT_TRUE(st.Subdir);
    }
    // The old file must stay unchanged: the values are copied to the user's folder, not moved, and
    // from then on the copy there is the one in use.
    EXPECT_EQ(ReadText(STInProgramDir), "[Connect]\nPort=COM9\nSubdir=1\n");
    EXPECT_NE(ReadText(STFolder / "tkv_stime.ini").find("Port=COM9\n"), std::string::npos);
    EXPECT_EQ(ReadText(PDFolder / "tkv_pd.ini"), kFirstRunPD);
    EXPECT_EQ(ProgramDataFilePath("tkv_stime_record.csv"), STFolder / "tkv_stime_record.csv");
}

TEST_F(SettingsTest, FailingSaveIsSilent)
{
    fs::create_directories(STInProgramDir); // a folder where the file should be
    {
        // The save happens in the destructor, where an escaping exception would end the whole test
        // program, so reaching the line after this block is part of the check.
        TSTSettings st;
        st.Port = "COM1";
    }
    EXPECT_TRUE(fs::is_directory(STInProgramDir));
}

#ifndef _WIN32
// A "tkv_stime.ini" that is a pipe held the start (and the command line's
// device run) forever; it now gives the defaults at once.
TEST_F(SettingsTest, ASettingsFileThatIsAPipeGivesTheDefaults)
{
    // Nobody opens the other end, and opening such a pipe for reading in the ordinary way waits
    // for a writer.
    ASSERT_EQ(::mkfifo(STInProgramDir.c_str(), 0600), 0);
    // Loading on a second thread lets the test give up waiting after ten seconds. ReadOnly keeps
    // the temporary object from saving when it is destroyed.
    auto load = std::async(std::launch::async, [] { return TSTSettings(TSTSettings::TMode::ReadOnly).Timeout; });
    ASSERT_EQ(load.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(load.get(), 5000);
}
#endif

TEST(PortNumberOf, Names)
{
    // The first three characters need not be COM, as LPT1 gives 1, and after them come one to four
    // digits and nothing else: COM1234 is accepted, COM12345 and COM1a are not. The result -1
    // means no number, which keeps it apart from COM0, whose number is 0.
    const std::pair<const char*, int> cases[] = {
        {"COM1", 1},  {"COM256", 256}, {"COM1234", 1234}, {"COM12345", -1}, {"COM", -1},   {"", -1},
        {"COMX", -1}, {"LPT1", 1},     {"COM0", 0},       {"COM1a", -1},    {"COM-1", -1}, {"ttyS", -1},
    };
    for (const auto& [name, number] : cases) EXPECT_EQ(PortNumberOf(name), number) << name;
}

// The window program's own options are answered before any toolkit starts;
// everything else (the toolkit's options too) opens the window.
TEST(ProgramInfo, HelpAndVersionWithoutTheWindow)
{
    using Args = std::vector<std::string>;
    EXPECT_EQ(AnswerWithoutWindow(Args{}), std::nullopt);
    // "--versions" must not be taken for "--version": an option counts only when the whole word
    // matches.
    EXPECT_EQ(AnswerWithoutWindow(Args{"-platform", "offscreen", "--versions"}), std::nullopt);
    EXPECT_EQ(AnswerWithoutWindow(Args{"--version"}), "tkv-stime " + ProgramVersion() + "\n");
    // The last set asks for both help and version behind options of the toolkit; help is the
    // expected answer.
    for (const Args& args : {Args{"--help"}, Args{"-h"}, Args{"-platform", "offscreen", "--help", "--version"}}) {
        const auto help = AnswerWithoutWindow(args);
        ASSERT_TRUE(help.has_value());
        // rfind with position 0 can match only at the very start, so this tests how the text
        // begins without fixing the rest of the help.
        EXPECT_EQ(help->rfind("Использование: tkv-stime [--help | --version | ФАЙЛ | ПАПКА]\n", 0), 0u) << *help;
        EXPECT_EQ(help->back(), '\n');
    }
}

TEST(ProgramInfo, VersionAndConfigurator)
{
    EXPECT_FALSE(ProgramVersion().empty());
    EXPECT_EQ(FindConfiguratorFolder(), "");
}

} // namespace
