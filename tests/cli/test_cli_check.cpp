// The check sub-command: the state of every file, and nothing written.
#include "CliRun.h"
#include "fsys/Paths.h"

#include <chrono>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace tkv::test;
namespace s = tkv::samples;

namespace {

// Every file state in one folder, with its state key and Russian line.
struct TStateFile {
    const char* Name;
    s::TBytes Bytes;
    const char* Key;
    // The program's line starts with this text; a colon and the quoted path follow it.
    const char* Line;
};

// Builds the samples anew on each call. The test below calls it once to write the files and again
// to compare the output, so names and lines must not vary between calls.
std::vector<TStateFile> OneOfEach()
{
    s::TBytes damaged = s::MakeControllerConfigFile(s::MakeControllerImage());
    // Flipping a bit changes the byte whatever it held, while a fixed value might already be
    // there. The offset counts from the start of the finished file.
    damaged[1024 + 40] ^= 0x01; // inside the header: its sum no longer holds
    s::TBytes badCrc = s::MakeSignalProjectFile();
    // The rest of the file stays as it was, so it is still recognised as a project and reported as
    // damaged, not as something foreign.
    badCrc[20] ^= 0x10;
    // The bit is flipped in the bare image, before MakeControllerConfigFile wraps it below, so
    // offset 700 counts within the image and not within the file.
    s::TBytes badBody = s::MakeControllerImage();
    badBody[700] ^= 0x01; // behind the header: only the body sum no longer holds
    return {
        {"set.t1", s::MakeControllerConfigFile(s::MakeControllerImage(1000, 64, 0, true)), "flag-set",
         "Флаг уже установлен"},
        {"clear.t0", s::MakeControllerConfigFile(s::MakeControllerImage()), "fix-needed", "Требуется правка"},
        {"clear.g0", s::MakeSignalConfigFile(), "fix-needed", "Требуется правка"},
        {"old.tkv", s::MakeControllerProjectFile(90), "no-option", "Проект без настройки перевода часов"},
        {"broken.t2", damaged, "damaged", "Файл повреждён"},
        {"broken.grw", badCrc, "damaged", "Файл повреждён"},
        {"notes.t0", s::TBytes(3000, 'x'), "not-configuration", "Не файл конфигурации"},
        {"body.t0", s::MakeControllerConfigFile(badBody), "fix-needed-body-sum",
         "Требуется правка, контрольная сумма тела конфигурации не сходится (правка вычислит её заново)"},
    };
}

// Maps each path under Dir to its content, and folders to a fixed mark. Comparing two such maps
// shows files added, removed or rewritten, but not changed times or permissions.
std::map<fs::path, std::string> Snapshot(const fs::path& Dir)
{
    std::map<fs::path, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(Dir))
        files[e.path()] = e.is_regular_file() ? ReadText(e.path()) : "<dir>";
    return files;
}

} // namespace

TEST_F(CliTest, CheckTellsEachFilesStateAndChangesNothing)
{
    const fs::path data = Dir / "data";
    for (const auto& f : OneOfEach()) WriteBytes(data / f.Name, f.Bytes);
    // The content is a good file that needs the fix, so only the permission bits taken away next
    // make it unreadable.
    WriteBytes(data / "unreadable.g0", s::MakeSignalConfigFile());
    ::chmod((data / "unreadable.g0").c_str(), 0);
    const bool root = ::geteuid() == 0; // root reads it anyway
    // An old temporary file of ours: fix-dir clears it away, check must not.
    const fs::path stale = data / tkv::NewTempFileName();
    WriteText(stale, "stale");
    fs::last_write_time(stale, fs::last_write_time(stale) - std::chrono::hours(1));
    const auto before = Snapshot(Dir);

    const TRun r = Run({"check", data.string()});
    for (const auto& f : OneOfEach())
        EXPECT_NE(r.Out.find(std::string(f.Line) + ": \"" + (data / f.Name).string() + "\""), std::string::npos)
            << f.Name << "\n"
            << r.Out;
    if (!root) {
        EXPECT_NE(r.Out.find("Не удаётся прочитать: \"" + (data / "unreadable.g0").string()), std::string::npos);
    }
    // clear.t0 and clear.g0 make 2; for root, unreadable.g0 can be read and becomes the third.
    // body.t0 is not among them, as it has a count of its own.
    EXPECT_NE(r.Out.find(root ? "Требуется правка: 3\n" : "Требуется правка: 2\n"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find(root ? "Не читаются: 0\n" : "Не читаются: 1\n"), std::string::npos) << r.Out;
    // These are broken.t2 and broken.grw; notes.t0 is no configuration at all and does not count
    // as damaged.
    EXPECT_NE(r.Out.find("Повреждены: 2"), std::string::npos) << r.Out;
    // Counted apart, beside the files that need the fix.
    EXPECT_NE(r.Out.find("\nТребуется правка, сумма тела не сходится: 1\nБез настройки"), std::string::npos) << r.Out;
    // Damaged files outrank those that merely need the fix, which alone would give 4.
    EXPECT_EQ(r.Exit, 1);
    EXPECT_EQ(r.Err, "");
    ::chmod((data / "unreadable.g0").c_str(), 0644);
    EXPECT_EQ(Snapshot(Dir), before);
    // With false, not even the record of fixes may exist. This has to be asked before the fix-dir
    // run below, since fixing writes that record.
    EXPECT_TRUE(OnlyTheRecord(false));
    // The same file is one that a fix does clear away.
    Run({"fix-dir", data.string()});
    EXPECT_FALSE(fs::exists(stale));
}

TEST_F(CliTest, CheckExitCodesFollowTheWorstState)
{
    const fs::path set = Dir / "set.t0", clear = Dir / "clear.g0", old = Dir / "old.tkv", bad = Dir / "bad.t0";
    WriteBytes(set, s::MakeControllerConfigFile(s::MakeControllerImage(1000, 64, 0, true)));
    WriteBytes(clear, s::MakeSignalConfigFile());
    WriteBytes(old, s::MakeControllerProjectFile(90));
    // A hundred zero bytes are no usable configuration, so this file forces exit 1 wherever it is
    // looked at.
    WriteBytes(bad, s::TBytes(100, 0));
    s::TBytes badBody = s::MakeControllerImage();
    badBody[700] ^= 0x01;
    const fs::path body = Dir / "body.t1";
    WriteBytes(body, s::MakeControllerConfigFile(badBody));
    // The codes the cases expect: 0 when nothing needs the fix, 4 when some file does, 1 when a
    // file is bad or missing, 2 when the command line is wrong. A project without the option still
    // counts as 0, and 1 wins over 4, as with clear.g0 beside bad.t0.
    const struct {
        std::vector<std::string> Args;
        int Exit;
    } cases[] = {
        {{"check", set.string()}, 0},
        {{"check", set.string(), old.string()}, 0},
        {{"check", set.string(), clear.string()}, 4},
        {{"check", set.string(), body.string()}, 4},
        {{"check", clear.string(), bad.string()}, 1},
        {{"check", (Dir / "missing.t0").string()}, 1},
        {{"check"}, 2},
        {{"check", "--kinds", "t9", Dir.string()}, 2},
        {{"check", "--what", Dir.string()}, 2},
        // Only the chosen kinds of a folder.
        {{"check", "--kinds", "g0,tkv", Dir.string()}, 4},
        {{"check", "--kinds", "tkv", Dir.string()}, 0},
    };
    // The folder cases rely on all five files written above. With "g0,tkv" only clear.g0 and
    // old.tkv are looked at, giving 4; with "tkv" only old.tkv, giving 0. Had the filter let
    // bad.t0 through, both would be 1.
    for (const auto& c : cases) {
        const TRun r = Run(c.Args);
        std::string args;
        for (const auto& a : c.Args) args += a + " ";
        EXPECT_EQ(r.Exit, c.Exit) << args << "\n" << r.Out << r.Err;
    }
}

TEST_F(CliTest, CheckJsonForScripts)
{
    const fs::path data = Dir / "данные";
    WriteBytes(data / "sub" / "a.t0", s::MakeControllerConfigFile(s::MakeControllerImage()));
    // The quote in the name must come out as \" in the JSON, while the Cyrillic folder name is
    // expected unescaped.
    WriteBytes(data / "b\"q.grw", s::MakeSignalProjectFile("GRW", true));
    // Without --recursive the sub folder is not entered, so a.t0, which needs the fix, affects
    // neither the list nor the exit code.
    const TRun flat = Run({"check", "--json", data.string()});
    EXPECT_EQ(flat.Exit, 0) << flat.Out;
    // The whole output is compared, so the layout, the order of the keys and the counters that
    // stand at 0 are all fixed for scripts. Adding a state means changing this text.
    EXPECT_EQ(flat.Out, "{\n  \"files\": [\n    {\"path\": \"" + (data / "b\\\"q.grw").string() +
                            "\", \"state\": \"flag-set\"}\n  ],\n  \"counts\": {\"flag-set\": 1, \"fix-needed\": 0, "
                            "\"no-option\": 0, \"damaged\": 0, \"not-configuration\": 0, \"unreadable\": 0, "
                            "\"fix-needed-body-sum\": 0}\n}\n");

    const TRun deep = Run({"check", "--json", "--recursive", data.string()});
    EXPECT_EQ(deep.Exit, 4);
    EXPECT_NE(deep.Out.find("{\"path\": \"" + (data / "sub" / "a.t0").string() + "\", \"state\": \"fix-needed\"}"),
              std::string::npos)
        << deep.Out;
    EXPECT_NE(deep.Out.find("\"fix-needed\": 1"), std::string::npos);

    // A name that is not UTF-8 stays one valid JSON string, escaped as the log shows it.
    WriteBytes(Dir / "x\xff.t0", s::TBytes(10, 0));
    const TRun odd = Run({"check", "--json", (Dir / "x\xff.t0").string()});
    // The byte FF is shown as the four characters \xFF, and JSON then doubles the backslash, so
    // the output holds two of them.
    EXPECT_NE(odd.Out.find("x\\\\xFF.t0\", \"state\": \"not-configuration\""), std::string::npos) << odd.Out;
    EXPECT_EQ(odd.Exit, 1);
}

// A file far too large for any kind has one verdict, whichever looks at it:
// it is no configuration file.
TEST_F(CliTest, AFileFarTooLargeHasOneVerdict)
{
    std::ofstream(Dir / "huge.t0").put('x');
    // Growing the file by resizing writes no data; where the file system supports holes, the
    // 2,000,000,000 bytes take almost no disk space.
    fs::resize_file(Dir / "huge.t0", 2000000000);
    const TRun check = Run({"check", (Dir / "huge.t0").string()});
    EXPECT_EQ(check.Exit, 1);
    EXPECT_NE(check.Out.find("Не файл конфигурации: \"" + (Dir / "huge.t0").string() +
                             "\". (файл слишком большой для файла конфигурации или проекта)"),
              std::string::npos)
        << check.Out;
    // The fix words it as a reading error, but ends with the same exit code 1 as the check.
    const TRun fix = Run({"fix", (Dir / "huge.t0").string()});
    EXPECT_EQ(fix.Exit, 1);
    EXPECT_NE(fix.Out.find("Ошибка при чтении конфигурации: файл поврежден или имеет неверный формат."),
              std::string::npos)
        << fix.Out;
}

TEST_F(CliTest, CheckWorksOnAReadOnlyFolder)
{
    const fs::path data = Dir / "ro";
    WriteBytes(data / "a.t0", s::MakeControllerConfigFile(s::MakeControllerImage()));
    ::chmod(data.c_str(), 0555);
    // With mode 0555 no file can be created or removed in the folder, so a check needing a
    // temporary file there would fail. The write bit is given back right after the run, because
    // TearDown has to delete the folder's content. Root is not held back by these bits.
    const TRun r = Run({"check", data.string()});
    ::chmod(data.c_str(), 0755);
    EXPECT_EQ(r.Exit, 4) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("Требуется правка: \"" + (data / "a.t0").string() + "\""), std::string::npos);
}

TEST_F(CliTest, EveryFixLeavesItsLineInTheRecord)
{
    const fs::path one = Dir / "один.t0", data = Dir / "data";
    WriteBytes(one, s::MakeControllerConfigFile(s::MakeControllerImage()));
    WriteBytes(data / "a.g0", s::MakeSignalConfigFile());
    // 1100 bytes of FF are recorded as damaged, and this file is why the fix-dir run below ends
    // with 1.
    WriteBytes(data / "b.t0", s::TBytes(1100, 0xFF));
    WriteBytes(data / "c.tkv", s::MakeControllerProjectFile(90));
    EXPECT_EQ(Run({"fix", one.string()}).Exit, 0);
    // The second fix of the same file finds the flag set by the first: exit 3, and still a line in
    // the record.
    EXPECT_EQ(Run({"fix", one.string()}).Exit, 3);
    EXPECT_EQ(Run({"fix-dir", "--no-backup", data.string()}).Exit, 1);
    EXPECT_EQ(Run({"check", Dir.string(), data.string()}).Exit, 1);

    const std::string record = ReadText(RecordFolder / "tkv_stime_record.csv");
    // Each entry starts at the field with "файл" and runs to the line's CR LF; whatever stands
    // before that field is not compared.
    const std::string expected[] = {
        "\"файл\";\"" + one.string() + "\";\"исправлено\";\"\"\r\n",
        "\"файл\";\"" + one.string() + "\";\"флаг уже установлен\";\"\"\r\n",
        "\"файл\";\"" + (data / "a.g0").string() + "\";\"исправлено\";\"\"\r\n",
        "\"файл\";\"" + (data / "b.t0").string() + "\";\"повреждено\";\"\"\r\n",
        "\"файл\";\"" + (data / "c.tkv").string() + "\";\"нет такой настройки\";\"\"\r\n",
    };
    // The fix lines in their order; a folder's files come in the listing's order.
    std::size_t lines = 0;
    // Were the first line missing, find would give npos and this would fail too. A missing second
    // line passes here but is caught by the loop below.
    EXPECT_LT(record.find(expected[0]), record.find(expected[1])) << record;
    for (const auto& line : expected) EXPECT_NE(record.find(line), std::string::npos) << line << "\n" << record;
    for (char c : record) lines += c == '\n';
    // Two fix runs give 2 lines and the folder's three files 3 more; with the header that makes 6.
    EXPECT_EQ(lines, 6u) << "the header and one line per fix; check adds none\n" << record;
}

TEST_F(CliTest, ARecordThatCannotBeWrittenStopsNoFix)
{
    // A plain file in the folder's place makes writing the record fail for root as well, which
    // taking away permissions would not.
    fs::remove_all(RecordFolder);
    WriteText(RecordFolder, "a file where the folder should be");
    const fs::path file = Dir / "a.t0";
    WriteBytes(file, s::MakeControllerConfigFile(s::MakeControllerImage()));
    const TRun r = Run({"fix", file.string()});
    // The failed record is only mentioned in the output; the exit code speaks for the fix itself.
    EXPECT_EQ(r.Exit, 0) << r.Out << r.Err;
    EXPECT_NE(r.Out.find("Готово."), std::string::npos);
    EXPECT_NE(r.Out.find("Не удалось дописать журнал исправлений"), std::string::npos) << r.Out;
}
