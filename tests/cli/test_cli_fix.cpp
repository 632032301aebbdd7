// The fix and fix-dir sub-commands, run as a user runs them.
#include "CliRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tkv::samples::TBytes;

namespace {

using namespace tkv::test;

// The seed is the sole value that varies here; tests that need several files pass different seeds.
TBytes Fixable(std::uint32_t Seed = 1)
{
    return tkv::samples::MakeControllerConfigFile(tkv::samples::MakeControllerImage(1000, 64, 0, false, Seed));
}

// One file goes through the command twice. The first run changes it and exits with 0, the second
// finds the flag set and exits with 3, so a script can tell "fixed" from "nothing to do".
TEST_F(CliTest, FixInPlaceWritesStatusLinesAndExitCodes)
{
    const fs::path file = Dir / "a.t0";
    WriteBytes(file, Fixable());
    const std::string before = ReadText(file);

    const TRun first = Run({"fix", file.string()});
    EXPECT_EQ(first.Exit, 0) << first.Err;
    // The whole output is compared, so an extra line or a lost blank one fails the test. The
    // opening line shows the path as given, the saving line just the file name.
    EXPECT_EQ(first.Out, "Открытие файла \"" + file.string() +
                             "\".\n\n"
                             "Исправление конфигурации и сохранение в файл \"a.t0\".\n\nГотово.\n\n");
    EXPECT_EQ(first.Err, "");
    EXPECT_NE(ReadText(file), before);
    EXPECT_FALSE(fs::exists(Dir / "a.t0.backup"));

    // The backup is asked for on purpose: as nothing is to be written, none may appear even then.
    const TRun second = Run({"fix", "--backup", file.string()});
    EXPECT_EQ(second.Exit, 3);
    EXPECT_NE(second.Out.find("Правка не требуется: флаг уже установлен."), std::string::npos);
    EXPECT_FALSE(fs::exists(Dir / "a.t0.backup"));
}

// The name is Cyrillic and the extension in capitals. ".backup" is appended to the full name, so
// "Проект.TKV" gives "Проект.TKV.backup" with the case kept.
TEST_F(CliTest, FixWithBackupKeepsTheOriginal)
{
    const fs::path file = Dir / "Проект.TKV";
    WriteBytes(file, tkv::samples::MakeControllerProjectFile());
    const std::string before = ReadText(file);
    const TRun r = Run({"fix", "--backup", file.string()});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Out.find("Создание резервной копии файла."), std::string::npos);
    // The backup must hold the bytes from before the fix, which shows that the copy is taken ahead
    // of the write.
    EXPECT_EQ(ReadText(Dir / "Проект.TKV.backup"), before);
    EXPECT_NE(ReadText(file), before);
}

TEST_F(CliTest, FixOutputLeavesTheSourceAndMakesNoBackup)
{
    const fs::path file = Dir / "s.g0";
    WriteBytes(file, tkv::samples::MakeSignalConfigFile());
    const std::string before = ReadText(file);
    // Both options together are accepted. With a separate output the source is not overwritten, so
    // the request for a backup has no effect.
    const TRun r = Run({"fix", "--backup", "--output", (Dir / "новый.g0").string(), file.string()});
    EXPECT_EQ(r.Exit, 0) << r.Err;
    EXPECT_NE(r.Out.find("сохранение в файл \"новый.g0\"."), std::string::npos);
    EXPECT_EQ(ReadText(file), before);
    EXPECT_FALSE(fs::exists(Dir / "s.g0.backup"));
    // The fix changes bytes but not the length, so the sizes match while the contents differ.
    EXPECT_EQ(ReadText(Dir / "новый.g0").size(), before.size());
    EXPECT_NE(ReadText(Dir / "новый.g0"), before);
    // The new file with its folder, and in the record as the file fixed; the
    // file given keeps the configuration as it was.
    EXPECT_NE(r.Out.find("Исправленная конфигурация сохранена в новом файле \"" + (Dir / "новый.g0").string() +
                         "\"; исходный файл не изменён.\n\nГотово.\n"),
              std::string::npos)
        << r.Out;
    // The search text spans four neighbouring fields of one record, so their order counts: the new
    // file comes first, the file given comes last.
    EXPECT_NE(ReadText(RecordFolder / "tkv_stime_record.csv")
                  .find(";\"файл\";\"" + (Dir / "новый.g0").string() + "\";\"исправлено\";\"" + file.string() + "\""),
              std::string::npos);
}

TEST_F(CliTest, FixFailures)
{
    // This file opens and reads normally, but its 1059 zero bytes are no configuration. The
    // failure therefore comes from the format check, not from opening.
    WriteBytes(Dir / "bad.t0", TBytes(1059, 0));
    const TRun damaged = Run({"fix", (Dir / "bad.t0").string()});
    EXPECT_EQ(damaged.Exit, 1);
    EXPECT_NE(damaged.Out.find("Ошибка при чтении конфигурации: файл поврежден или имеет неверный формат."),
              std::string::npos);
    EXPECT_EQ(damaged.Err, ""); // no error box on the console

    const TRun missing = Run({"fix", (Dir / "none.t0").string()});
    EXPECT_EQ(missing.Exit, 1);
    // Only the beginning of the line is compared; the reason that follows is left open.
    EXPECT_NE(missing.Out.find("Ошибка при открытии: "), std::string::npos);

    // The target cannot be written: the message goes to stderr, the source stays.
    WriteBytes(Dir / "a.t0", Fixable());
    const std::string before = ReadText(Dir / "a.t0");
    // The parent folder does not exist, so the output cannot be created although the source was
    // read without trouble.
    const TRun unwritable = Run({"fix", "--output", (Dir / "no-folder" / "x.t0").string(), (Dir / "a.t0").string()});
    EXPECT_EQ(unwritable.Exit, 1);
    EXPECT_NE(unwritable.Err, "");
    EXPECT_EQ(ReadText(Dir / "a.t0"), before);
}

// "--output" names the file itself (by the same name, a second name or a
// link): the help promises the file stays as it was, so nothing is written.
TEST_F(CliTest, FixOutputNeverWritesTheSourceItself)
{
    const fs::path file = Dir / "in.t0";
    WriteBytes(file, Fixable());
    const std::string before = ReadText(file);
    // A hard link is an equal second name of the same file, so comparing paths, even resolved
    // ones, would not reveal it. The symbolic link has a relative target, resolved from the folder
    // the link is in.
    fs::create_hard_link(file, Dir / "second.t0");
    fs::create_symlink("in.t0", Dir / "link.t0");
    for (const char* output : {"in.t0", "second.t0", "link.t0"}) {
        SCOPED_TRACE(output);
        const TRun r = Run({"fix", "--output", (Dir / output).string(), file.string()});
        EXPECT_EQ(r.Exit, 1);
        EXPECT_NE(r.Err.find("это сам исходный файл, а он должен остаться без изменений"), std::string::npos) << r.Err;
        EXPECT_EQ(ReadText(file), before);
        // Replacing the link by a new regular file would leave the source intact and pass the
        // check above, so the link itself is checked too.
        EXPECT_TRUE(fs::is_symlink(Dir / "link.t0"));
    }
}

TEST_F(CliTest, UsageErrors)
{
    // In order: no file, two files, an option without its value, an unknown option, no folder, a
    // folder that does not exist, a list with one good and one unknown kind, an empty list, and a
    // list option with nothing after it.
    const std::vector<std::vector<std::string>> cases = {
        {"fix"},
        {"fix", "a.t0", "b.t0"},
        {"fix", "--output"},
        {"fix", "--bogus", "a.t0"},
        {"fix-dir"},
        {"fix-dir", (Dir / "missing").string()},
        {"fix-dir", "--kinds", "t0,t9", Dir.string()},
        {"fix-dir", "--kinds", "", Dir.string()},
        {"fix-dir", "--kinds"},
    };
    // Wrong usage has its own exit code, 2, apart from the 1 of a failed fix. The explanation goes
    // to stderr and stdout stays empty, so redirected output never holds it.
    for (const auto& args : cases) {
        const TRun r = Run(args);
        EXPECT_EQ(r.Exit, 2) << args.back();
        EXPECT_EQ(r.Out, "") << args.back();
        EXPECT_NE(r.Err, "") << args.back();
    }
    // Every command's help names its exit codes.
    for (const char* command : {"fix", "fix-dir", "check", "device", "ports"}) {
        const TRun help = Run({command, "--help"});
        EXPECT_EQ(help.Exit, 0) << command;
        EXPECT_NE(help.Out.find("Коды выхода"), std::string::npos) << command;
    }
}

// Both command-line programs name the version that the window shows.
TEST_F(CliTest, VersionOfBothPrograms)
{
    const std::vector<std::pair<std::string, std::string>> programs = {
        {TKV_CLI_PATH, "tkv-stime-cli"},
        {TKV_DEVSIM_PATH, "tkv-devsim"},
    };
    // The output must be exactly the name, a space, the version and a line end, since a script may
    // read it.
    for (const auto& [path, name] : programs) {
        const TRun r = RunProgram(path, {"--version"});
        EXPECT_EQ(r.Exit, 0) << name;
        EXPECT_EQ(r.Out, name + " " + TKV_PROJECT_VERSION + "\n");
        EXPECT_EQ(r.Err, "") << name;
    }
}

// The four runs build on each other: each finds the files as the run before left them, so their
// order matters.
TEST_F(CliTest, FixDirWithCyrillicNamesAndExitCodes)
{
    const fs::path root = Dir / "Папка с конфигурациями";
    WriteBytes(root / "Перекрёсток.t1", Fixable(1));
    WriteBytes(root / "табло.G0", tkv::samples::MakeSignalConfigFile());
    WriteBytes(root / "Вложенная" / "глубже.grw", tkv::samples::MakeSignalProjectFile());
    WriteBytes(root / "заметки.txt", TBytes(10, 'x'));

    // The trailing slash must not matter. Two files count: extensions match in either case, while
    // the text file and the one in the nested folder are left out. Backups are made without being
    // asked for.
    const TRun flat = Run({"fix-dir", root.string() + "/"});
    EXPECT_EQ(flat.Exit, 0) << flat.Err;
    EXPECT_NE(flat.Out.find("Исправлено 2 из 2 найденных.\n\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(root / "Перекрёсток.t1.backup"));
    EXPECT_TRUE(fs::exists(root / "табло.G0.backup"));

    // Three are found, but the two fixed by the first run need nothing, so only the nested one is
    // changed. The ".backup" files that run left behind are not counted.
    const TRun deep = Run({"fix-dir", "--no-backup", "--recursive", root.string()});
    EXPECT_EQ(deep.Exit, 0) << deep.Err;
    EXPECT_NE(deep.Out.find("Исправлено 1 из 3 найденных."), std::string::npos);
    EXPECT_NE(deep.Out.find("\"глубже.grw\""), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "Вложенная" / "глубже.grw.backup"));

    // Kinds are accepted in capitals. Here "t0" also takes in the ".t1" file, which with the
    // ".grw" one makes two. Both are fixed already, hence exit code 3.
    const TRun again = Run({"fix-dir", "--recursive", "--kinds", "GRW,t0", root.string()});
    EXPECT_EQ(again.Exit, 3);
    EXPECT_NE(again.Out.find("Исправлено 0 из 2 найденных."), std::string::npos);

    WriteBytes(root / "битый.t0", TBytes(1100, 0xFF));
    WriteBytes(root / "новый.t2", Fixable(2));
    // The option also takes its value after "=". The ".t1", ".t0" and ".t2" files make three: one
    // already fixed, one damaged and one newly fixed. The damaged one decides the exit code, 1,
    // although another file was fixed.
    const TRun mixed = Run({"fix-dir", "--kinds=t0", root.string()});
    EXPECT_EQ(mixed.Exit, 1);
    EXPECT_NE(mixed.Out.find("Исправлено 1 из 3 найденных."), std::string::npos);

    // No settings written throughout: only the record of the fixes.
    EXPECT_TRUE(OnlyTheRecord());
}

// After the summary, what the files not fixed were; a folder whose files all
// lie below it says how to take them.
TEST_F(CliTest, FixDirTellsWhatTheRestWereAndWhereTheFilesLie)
{
    const fs::path root = Dir / "Объекты";
    WriteBytes(root / "Перекрёсток" / "1.t0", Fixable(1));
    const TRun flat = Run({"fix-dir", root.string()});
    // Finding no file at all ends like finding nothing to fix, with 3 and not with an error. The
    // whole output is compared, hint included.
    EXPECT_EQ(flat.Exit, 3);
    EXPECT_EQ(flat.Out, "Исправлено 0 из 0 найденных.\n\nВ самой папке таких файлов нет, но они есть во вложенных "
                        "папках. Чтобы исправить и их, запустите снова с параметром --recursive.\n\n");

    // The damaged file lies in the folder itself and the good one below it, so the recursive run
    // finds two, fixes one and names the reason for the other.
    WriteBytes(root / "битый.t0", TBytes(1100, 0xFF));
    const TRun deep = Run({"fix-dir", "--recursive", root.string()});
    EXPECT_EQ(deep.Exit, 1);
    EXPECT_NE(deep.Out.find("Исправлено 1 из 2 найденных.\n\nНе исправлены: не файлы конфигурации — 1.\n\n"),
              std::string::npos)
        << deep.Out;
}

// A file that cannot be written is a line of the log; the run goes on and
// ends with its summary.
TEST_F(CliTest, FixDirWriteFailureIsReportedAndTheRunGoesOn)
{
    WriteBytes(Dir / "d" / "a.t0", Fixable(1));
    WriteBytes(Dir / "d" / "b.t0", Fixable(2));
    // A folder occupies the name of the first file's backup, so that backup cannot be written.
    // This works for root as well, whom a permission bit would not stop.
    fs::create_directories(Dir / "d" / "a.t0.backup");
    const TRun r = Run({"fix-dir", (Dir / "d").string()});
    EXPECT_EQ(r.Exit, 1);
    // A failure of a single file belongs to the log on stdout, not to stderr.
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(r.Out.find("Ошибка при записи файла \"a.t0.backup\": это папка, а не файл\n"), std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("Исправлено 1 из 2 найденных.\n"), std::string::npos) << r.Out;
}

// Things under a configuration file's name that are not such files: each run
// ends at once with a line that says why.
TEST_F(CliTest, HostileInputsEndPromptlyWithTheirLine)
{
    // It holds 251 characters. With ".t0" the name has 254 and fits the usual limit of 255 bytes;
    // with ".backup" added it has 261 and does not. The path given to `fix` ends in a name of 259,
    // too long to open at all.
    const std::string name255(251, 'x');
    struct Case {
        const char* what;
        std::function<fs::path(const fs::path&)> make; // returns the path to fix
        std::string fixLine;                           // of `fix` on that path
        std::string dirLine;                           // of `fix-dir` on its folder ("" none)
        std::string summary;                           // of `fix-dir`
        int dirExit;
    };
    const std::string notFile = "Ошибка при открытии: это не обычный файл, а устройство, канал или сокет";
    const Case cases[] = {
        {"pipe",
         [](const fs::path& d) {
             // Opening a pipe for reading normally waits until someone opens it for writing, and
             // here nobody does, so a plain open would hang.
             EXPECT_EQ(::mkfifo((d / "x.t0").c_str(), 0600), 0);
             return d / "x.t0";
         },
         notFile, "", "Исправлено 1 из 1 найденных.", 0},
        {"device",
         [](const fs::path& d) {
             // Reading this device never reaches an end, so a program that reads until the end of
             // the file would not stop. The link makes it look like a configuration file.
             fs::create_symlink("/dev/zero", d / "x.t0");
             return d / "x.t0";
         },
         notFile, "", "Исправлено 1 из 1 найденных.", 0},
        {"huge sparse file",
         [](const fs::path& d) {
             // One byte is written and the file then stretched to 2,000,000,000 bytes, which takes
             // hardly any disk space. It is a regular file, so unlike the pipe and the device it
             // is counted by `fix-dir`: one of two fixed.
             std::ofstream(d / "x.t0").put('x');
             fs::resize_file(d / "x.t0", 2000000000);
             return d / "x.t0";
         },
         // The same verdict as check's: no configuration file.
         "Ошибка при чтении конфигурации: файл поврежден или имеет неверный формат.",
         "Ошибка при чтении конфигурации: файл поврежден или имеет неверный формат.", "Исправлено 1 из 2 найденных.",
         1},
        {"folder",
         [](const fs::path& d) {
             // A folder is not counted as a found file even under such a name, so `fix-dir` ends
             // with 0.
             fs::create_directory(d / "x.t0");
             return d / "x.t0";
         },
         "Ошибка при открытии: это папка, а не файл", "", "Исправлено 1 из 1 найденных.", 0},
        {"name too long",
         [&](const fs::path& d) {
             // The two commands meet different obstacles: `fix` gets a path that cannot be opened,
             // `fix-dir` finds this existing file and fails at its backup.
             WriteBytes(d / (name255 + ".t0"), Fixable(3)); // its ".backup" name is too long
             return d / (name255 + "55555.t0");
         },
         "Ошибка при открытии: слишком длинное имя файла",
         "Ошибка при записи файла \"" + name255 + ".t0.backup\": слишком длинное имя файла",
         "Исправлено 1 из 2 найденных.", 1},
        {"loop",
         [](const fs::path& d) {
             // The link points to itself, so following it never arrives anywhere.
             fs::create_symlink("x.t0", d / "x.t0");
             return d / "x.t0";
         },
         "Ошибка при открытии: символьные ссылки образуют петлю или их слишком много", "",
         "Исправлено 1 из 1 найденных.", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, so the counts of one are not disturbed by the files
        // of another.
        const fs::path folder = Dir / ("case" + std::to_string(n++));
        fs::create_directories(folder);
        const fs::path target = c.make(folder);

        const TRun fix = Run({"fix", target.string()}, true);
        EXPECT_EQ(fix.Exit, 1) << fix.Out << fix.Err;
        EXPECT_NE(fix.Out.find("\n\n" + c.fixLine + "\n\n"), std::string::npos) << fix.Out;

        // Added only after the `fix` run. It gives `fix-dir` one file that can be fixed, and its
        // backup shows that the odd neighbour did not keep the run from reaching it.
        WriteBytes(folder / "good.t0", Fixable(4));
        const TRun dir = Run({"fix-dir", folder.string()}, true);
        EXPECT_EQ(dir.Exit, c.dirExit) << dir.Out << dir.Err;
        // An empty line means only that nothing is looked for; the summary then shows that the
        // entry was not counted.
        if (!c.dirLine.empty()) {
            EXPECT_NE(dir.Out.find("\n" + c.dirLine + "\n"), std::string::npos) << dir.Out;
        }
        EXPECT_NE(dir.Out.find("\n" + c.summary + "\n\n"), std::string::npos) << dir.Out;
        EXPECT_TRUE(fs::exists(folder / "good.t0.backup"));
    }
}

// Links that lead out of the chosen folder are never followed: neither to a
// file nor into a folder. The log says so, and the run ends with exit code 1.
TEST_F(CliTest, FixDirNeverLeavesTheFolderThroughALink)
{
    WriteBytes(Dir / "outside" / "o.t0", Fixable(1));
    WriteBytes(Dir / "chosen" / "in.t0", Fixable(2));
    WriteBytes(Dir / "chosen" / "deep" / "d.t0", Fixable(3));
    // Three links are set: to a file outside, to a folder outside, and to a folder within the
    // chosen one. The first two must be refused, the third may be followed.
    fs::create_symlink("../outside/o.t0", Dir / "chosen" / "out.t0");
    fs::create_symlink("../outside", Dir / "chosen" / "away");
    fs::create_symlink("deep", Dir / "chosen" / "near");
    const std::string outside = ReadText(Dir / "outside" / "o.t0"), deep = ReadText(Dir / "chosen" / "deep" / "d.t0");

    const TRun check = Run({"check", "--recursive", (Dir / "chosen").string()});
    EXPECT_EQ(check.Exit, 1);
    EXPECT_NE(check.Out.find("(ссылка ведёт за пределы выбранной папки)"), std::string::npos) << check.Out;
    EXPECT_NE(check.Out.find("(ссылка за пределы папки, не просмотрена)"), std::string::npos) << check.Out;

    // Three files are found: "in.t0", "d.t0" and the link "out.t0", which is refused. "d.t0"
    // counts once although "deep" and "near" both lead to it, and the file behind "away" does not
    // count.
    const TRun r = Run({"fix-dir", "--recursive", "--no-backup", (Dir / "chosen").string()});
    EXPECT_EQ(r.Exit, 1) << r.Out;
    EXPECT_EQ(ReadText(Dir / "outside" / "o.t0"), outside);
    EXPECT_NE(r.Out.find("Ошибка при открытии: ссылка ведёт за пределы выбранной папки"), std::string::npos) << r.Out;
    EXPECT_NE(r.Out.find("Папка \"" + (Dir / "chosen" / "away").string() +
                         "\" пропущена: это ссылка за пределы выбранной папки."),
              std::string::npos)
        << r.Out;
    // Within the folder a link is followed as before.
    EXPECT_NE(r.Out.find("Исправлено 2 из 3 найденных."), std::string::npos) << r.Out;
    EXPECT_NE(ReadText(Dir / "chosen" / "deep" / "d.t0"), deep);
}

// A folder whose path is longer than the system allows is not skipped in silence.
TEST_F(CliTest, FixDirReportsFoldersTooDeepToOpen)
{
    WriteBytes(Dir / "deep" / "a.t0", Fixable(1));
    // Twenty levels of 250 characters: past the longest path, made step by step.
    const std::string level(250, 'd');
    // Each level is made relative to an open descriptor, so every call gets a name of 250
    // characters only. The full path would grow by 251 a level, 5020 in all, past Linux's 4096.
    int fd = ::open((Dir / "deep").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        // The next level is opened before the current one is closed, because the call needs the
        // current descriptor.
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(fd = next, 0);
    }
    ::close(fd);
    const TRun r = Run({"fix-dir", "--recursive", (Dir / "deep").string()}, true);
    EXPECT_EQ(r.Exit, 1) << r.Out;
    EXPECT_NE(r.Out.find("пропущена: её путь длиннее допустимого.\n"), std::string::npos) << r.Out;
    // The file at the top is still fixed; the branch that is too deep costs the run its exit code,
    // not its work.
    EXPECT_NE(r.Out.find("Исправлено 1 из 1 найденных.\n"), std::string::npos) << r.Out;
    // The tree is removed here and the result checked, so that the overlong path is not left for
    // the fixture to deal with.
    EXPECT_EQ(std::system(("rm -rf " + Quote((Dir / "deep").string())).c_str()), 0);
}

// A disk that fails (here one that is full) stops the run after its line,
// and the summary still closes it. Needs a private mount: run as root.
TEST_F(CliTest, FixDirStopsWhenTheDiskIsFull)
{
    // Being root is not enough, as a container may still forbid new mount namespaces, so one is
    // tried first.
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and mount namespaces for a small file system of its own";
    const fs::path disk = Dir / "disk";
    fs::create_directories(disk);
    // The mount is made inside the namespace of `unshare`, so the rest of the system does not see
    // it and it goes away with the shell.
    std::string script = "mount -t tmpfs -o size=64k tmpfs " + Quote(disk.string()) + " && cd " + Quote(disk.string());
    for (int i = 0; i < 3; ++i) {
        const fs::path sample = Dir / ("s" + std::to_string(i) + ".t0");
        // The samples are written beside the mount point and copied in by the script, since only
        // the script sees the small disk.
        WriteBytes(sample, Fixable(std::uint32_t(10 + i)));
        script += " && cp " + Quote(sample.string()) + " f" + std::to_string(i) + ".t0";
    }
    // The filler asks for far more than 64 KiB, so its command fails once the disk is full; "true"
    // keeps the chain going. The program is started by the shell, so its configuration folder is
    // set here. Output and exit code go to files outside the full disk.
    script += " && (head -c 1000000 /dev/zero > filler 2>/dev/null; true) && cd / && XDG_CONFIG_HOME=" +
              Quote(ConfigHome.string()) + " " + Quote(TKV_CLI_PATH) + " fix-dir --no-backup " + Quote(disk.string()) +
              " > " + Quote((Dir / "out.txt").string()) + "; echo $? > " + Quote((Dir / "rc.txt").string());
    // The script ends with "echo", so the shell returns 0 even when the program fails; the
    // program's own code is read from the file.
    ASSERT_EQ(std::system(("unshare -m sh -c " + Quote(script)).c_str()), 0);
    const std::string out = ReadText(Dir / "out.txt");
    EXPECT_EQ(ReadText(Dir / "rc.txt"), "1\n");
    EXPECT_NE(out.find("\": нет места на диске\n\n-------------------\n\nОперация прервана.\n\n"
                       "Исправлено 0 из 3 найденных.\n"),
              std::string::npos)
        << out;
    std::size_t opened = 0;
    // Each file tried writes one opening line, so counting these lines tells how many were tried.
    // The summary alone would read the same if all three had failed in turn.
    for (std::size_t at = out.find("Открытие файла"); at != std::string::npos; at = out.find("Открытие файла", at + 1))
        ++opened;
    EXPECT_EQ(opened, 1u) << "one file tried, not three";
}

} // namespace
