// The whole cable fix from the command line against the device simulator,
// through a real pseudo-terminal reached as COMn via a link folder.
#include "formats/Image.h"
#include "formats/Samples.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tkvtest::TChildProcess;

namespace {

// Runs the built command-line program as a child process against a simulated device on a
// pseudo-terminal and judges it by exit code, printed lines, files left on disk and the
// simulator's own memory and frame log. The fixture gives each test a folder that holds the port
// link, the memory dump, the log and the program's settings. A test starts the simulator, runs the
// program, then stops the simulator before trusting its dump. Several tests feed that dump to a
// second simulator, so a later run meets exactly the device the earlier one left. The tests cover
// the fix, its refusals, interrupted writes, argument errors and the read-only check.
const std::string kBin = TKV_BIN_DIR;

// Returns an empty vector for a file that cannot be opened as well as for an empty one, so callers
// that index into the result check its size first.
std::vector<std::uint8_t> ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits on line feeds; the final one ends the last line and adds no empty entry. "a\n" gives
// {"a"}, while "a\n\n" gives {"a", ""}, so an expected list ending in "" means that the output
// closes with a blank line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Owns the scratch folder and the simulator of one test. Everything both processes read or write
// is directed into Dir, so tests share neither ports nor settings with each other or with the
// user's account.
class CliDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping returns from SetUp with Dir still empty, and GoogleTest runs TearDown all the
        // same; that is why TearDown checks Dir before it removes anything.
        if (!fs::exists(kBin + "/tkv-devsim") || !fs::exists(kBin + "/tkv-stime-cli"))
            GTEST_SKIP() << "tkv-devsim or tkv-stime-cli not built";
        // The process id and the test's name keep test programs that run side by side out of each
        // other's folders.
        Dir = fs::temp_directory_path() / ("tkv-cli-device-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        // Where the program keeps its own files (a write under way among them).
        fs::create_directories(Dir / "Velmorit LTD" / "TKV");
    }
    void TearDown() override
    {
        // The simulator has its link, dump and log inside Dir, so it has to end before the folder
        // goes.
        Sim.reset();
        if (!Dir.empty()) fs::remove_all(Dir);
    }

    // Starts the simulator as COM5 with its memory dumped to dump.bin.
    void StartSim(std::vector<std::string> options)
    {
        // The one before ends first: it takes its link along as it goes.
        Sim.reset();
        // exec puts the simulator in the shell's place, so the child's process id is the
        // simulator's own and signals reach it, not a shell in between.
        std::string cmd = "exec '" + kBin + "/tkv-devsim' --link '" + (Dir / "com5").string() + "' --dump '" +
                          (Dir / "dump.bin").string() + "' --exit-after-ms 60000 --verbose";
        // Options are joined unquoted and the shell splits them at blanks: an option and its value
        // are passed as two entries, and a value must hold no blanks or shell characters.
        for (const auto& o : options) cmd += " " + o;
        // The redirection empties sim.err at every start, so SimLog speaks of the latest simulator
        // alone, and a count of frames never includes an earlier run.
        cmd += " 2>'" + (Dir / "sim.err").string() + "'";
        Sim = std::make_unique<TChildProcess>(std::vector<std::string>{"/bin/sh", "-c", cmd});
        // The first line of output is the sign that the simulator is up. Waiting for it, up to 5
        // seconds, keeps the program from looking for the port before the link exists.
        ASSERT_FALSE(Sim->ReadLine(5000).empty()) << "simulator did not start";
        ASSERT_TRUE(fs::is_symlink(Dir / "com5"));
    }

    // Frames the simulator received, as it logs them.
    std::string SimLog() const
    {
        // May be read while the simulator still runs, and then shows what has been written so far.
        // Tests that count frames stop the simulator first.
        std::ifstream err(Dir / "sim.err");
        return {std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>()};
    }
    // Counts plain substrings and moves on by one character after each hit, so overlapping hits
    // count too: "aa" occurs twice in "aaa". A frame's first bytes are enough to count all frames
    // that begin with them.
    static std::size_t Occurrences(const std::string& text, const std::string& what)
    {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    // Memory of the simulator once it has ended.
    std::vector<std::uint8_t> SimMemory()
    {
        // The dump belongs to a simulator that has ended, so this stops it: the device is gone
        // afterwards, and a further run needs StartSim again.
        Sim->Stop();
        return ReadFile(Dir / "dump.bin");
    }

    // What a finished run shows to the outside: its exit code and its captured output cut into
    // lines.
    struct Result {
        int code;
        std::vector<std::string> lines;
    };

    // Returns at once with the program still running, for tests that stop or interrupt it halfway;
    // RunCli is the form that waits.
    TChildProcess StartCli(const std::vector<std::string>& args)
    {
        // env sets both variables for this child alone. The first makes the folder's com5 link
        // answer to COM5, the second moves the program's settings, record and kept writes under
        // Dir, where SetUp has made their folder.
        std::vector<std::string> argv{"/usr/bin/env", "TKV_STIME_PORT_DIR=" + Dir.string(),
                                      "XDG_CONFIG_HOME=" + Dir.string(), kBin + "/tkv-stime-cli", "device"};
        argv.insert(argv.end(), args.begin(), args.end());
        return TChildProcess(argv);
    }

    // Waits for the exit first and collects the output afterwards, reading until the descriptor
    // reports its end or an error. The code and lines therefore belong to a completed run.
    static Result Finish(TChildProcess& cli, int timeoutMs = 30000)
    {
        const int code = cli.Wait(timeoutMs);
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = read(cli.Out, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        return {code, Lines(out)};
    }

    Result RunCli(const std::vector<std::string>& args)
    {
        TChildProcess cli = StartCli(args);
        return Finish(cli);
    }

    // Writes kept for finishing, one file each.
    std::size_t KeptWrites() const
    {
        // A missing folder sets ec and yields an empty range, so it counts as no kept writes
        // instead of throwing. rfind with position 0 matches at the start of the name alone, and
        // each match adds 1.
        std::size_t n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Dir / "Velmorit LTD" / "TKV", ec))
            n += e.path().filename().string().rfind("write-in-progress-", 0) == 0;
        return n;
    }

    // Empty until SetUp has found both programs, which is how TearDown tells a skipped test.
    fs::path Dir;
    // Null until the first StartSim. It stays set after Stop, so the log and dump can still be
    // read; StartSim and TearDown let go of it.
    std::unique_ptr<TChildProcess> Sim;
};

// The whole output of a fix that wrote and verified, compared line by line, blank lines included.
// OutcomesAndExitCodes also takes its last two entries as the closing words of a written run, so
// lines added at the end must keep that pair last.
const std::vector<std::string> kWrittenRun{
    "Подключение устройства.",
    "Связь установлена.",
    "",
    "Получен ответ на команду статуса.",
    "Чтение конфигурации.",
    "Конфигурация прочитана",
    "",
    "Запись исправленной конфигурации.",
    "",
    "Проверка записанной конфигурации.",
    "Конфигурация записана и проверена.",
    "",
    "Отключение устройства.",
    "",
    "Связь прервана.",
    "",
    "Автоматический переход на летнее/зимнее время в устройстве отключён.",
    "",
};

// Matches a whole line, not a part of one: "Конфигурация записана." is not found in a run that
// printed "Конфигурация записана и проверена.".
bool Has(const std::vector<std::string>& Lines, const std::string& Line)
{
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

} // namespace

// Follows one controller through two runs: the first writes, saves the old configuration and
// records the fix; the second starts from the resulting memory and must leave it byte for byte the
// same.
TEST_F(CliDevice, FixesAControllerAndKeepsThePreviousConfiguration)
{
    StartSim({"--family", "controller"});
    // A name with a blank and Cyrillic letters, so that the argument, the printed message and the
    // record all have to carry it unharmed.
    const fs::path previous = Dir / "до правки.t0";
    const Result r = RunCli({"--save-previous", previous.string(), "COM5"});
    EXPECT_EQ(r.code, 0);
    // The run names the file of the previous configuration before it writes.
    std::vector<std::string> expected = kWrittenRun;
    // Two past the match skips the line itself and the blank after it. The match is entry 5 of
    // kWrittenRun, so the insertion goes before entry 7, the line that announces the write.
    const auto read = std::find(expected.begin(), expected.end(), "Конфигурация прочитана") + 2;
    expected.insert(
        read, {"Прежняя конфигурация устройства сохранена в файле \"" + fs::absolute(previous).string() + "\".", ""});
    EXPECT_EQ(r.lines, expected);

    const auto memory = SimMemory();
    ASSERT_GE(memory.size(), 64u);
    const int size = static_cast<int>(memory.size());
    ASSERT_EQ(tkv::DetectImageKind(memory.data(), size), tkv::ikController);
    EXPECT_TRUE(tkv::IsControllerImageValid(memory.data(), size));
    EXPECT_TRUE(tkv::IsFlagSet(memory.data(), tkv::ikController));
    // The previous configuration went to the file, flag still clear.
    const auto saved = ReadFile(previous);
    // In the saved file the flag byte lies 1024 bytes further on than in the bare image, so the
    // size is checked before that offset is read.
    ASSERT_GT(saved.size(), 1024u);
    EXPECT_FALSE(saved[1024 + tkv::kControllerFlagByte] & tkv::kControllerFlagMask);

    // A second run finds nothing to do and writes nothing.
    StartSim({"--memory", (Dir / "dump.bin").string()});
    // No --save-previous this time, and nothing is written, which is why the last field of this
    // run's row in the record is expected to be empty.
    const Result again = RunCli({"COM5"});
    // Exit code 3 sets "nothing needed changing" apart from 0, a fix that was written, and 1, a
    // failure.
    EXPECT_EQ(again.code, 3);
    EXPECT_NE(std::find(again.lines.begin(), again.lines.end(), "Правка не требуется: флаг уже установлен."),
              again.lines.end());
    EXPECT_EQ(SimMemory(), memory);

    // Both runs are in the record of fixes, the first with where the old configuration went.
    const auto record = ReadFile(Dir / "Velmorit LTD" / "TKV" / "tkv_stime_record.csv");
    // The searches include the separators, quotes and line end around each value, so they pin the
    // layout of the record as well: quoted fields parted by semicolons, rows closed by CR LF.
    const std::string text(record.begin(), record.end());
    EXPECT_NE(text.find(";\"устройство\";\"COM5, тип устройства "), std::string::npos) << text;
    EXPECT_NE(text.find("\";\"исправлено и проверено\";\"" + previous.string() + "\"\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\";\"флаг уже установлен\";\"\"\r\n"), std::string::npos) << text;
}

// The link is resolved and its target given as the port, so the program opens the terminal by its
// /dev path without the COM name. The output must be the same as for COM5.
TEST_F(CliDevice, TakesTheDevicePathOfThePort)
{
    StartSim({"--family", "controller"});
    const std::string path = fs::read_symlink(Dir / "com5").string();
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;
    const Result r = RunCli({path});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lines, kWrittenRun);
    EXPECT_TRUE(tkv::IsFlagSet(SimMemory().data(), tkv::ikController));
}

// The same run against the other device family. The printed lines do not differ, so the image
// kind, its own validity check and its own flag are what show that the right layout was fixed.
TEST_F(CliDevice, FixesASignalDevice)
{
    StartSim({"--family", "signal"});
    const Result r = RunCli({"COM5"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.lines, kWrittenRun);
    const auto memory = SimMemory();
    const int size = static_cast<int>(memory.size());
    ASSERT_EQ(tkv::DetectImageKind(memory.data(), size), tkv::ikSignalDevice);
    EXPECT_TRUE(tkv::IsSignalImageValid(memory.data(), size));
    EXPECT_TRUE(tkv::IsFlagSet(memory.data(), tkv::ikSignalDevice));
}

// Each row plays one kind of device and pins the exit code, the telling line and the very end of
// the output. Codes 1 and 3 also promise that the device received no write.
TEST_F(CliDevice, OutcomesAndExitCodes)
{
    const std::string noAnswer = "Что делать: проверьте, что кабель вставлен в устройство и в компьютер, устройство "
                                 "включено и выбран его порт, и запустите снова. Подробнее — в руководстве "
                                 "пользователя, раздел «Нет связи, устройство не отвечает».";
    const std::string unknown = "Что делать: в устройство ничего не записано. Проверьте, что к порту подключён "
                                "контроллер ТКВ-3 или устройство ГРВ, ДЛНМ, ФЯ-2. Подробнее — в руководстве "
                                "пользователя, раздел «Нет связи, устройство не отвечает».";
    const std::string lost = "Что делать: проверьте кабель и питание устройства и запустите снова. Подробнее — в "
                             "руководстве пользователя, раздел «Нет связи, устройство не отвечает».";
    const std::string silent = "Что делать: этот вывод сделан только по молчанию устройства. Если оно должно "
                               "переводить часы, проверьте кабель, выключите и включите устройство и запустите "
                               "снова. Подробнее — в руководстве пользователя, раздел «Устройство не поддерживает "
                               "перевод часов».";
    // One simulator setup with the outcome expected from it. The options in cli go before the port
    // name, which the loop adds.
    struct Case {
        std::vector<std::string> sim;
        std::vector<std::string> cli;
        int code;
        std::string line; // must appear in the output
        std::string next; // the run's last line: what to do next ("" for none)
    };
    // The row with --no-status comes twice, the second time with polls every 10 ms: a device that
    // talks constantly but does not answer the status request must lead to the same conclusion as
    // a quiet one.
    const Case cases[] = {
        {{"--flag-set"}, {}, 3, "Правка не требуется: флаг уже установлен.", ""},
        {{"--family", "signal", "--flag-set"}, {}, 3, "Правка не требуется: флаг уже установлен.", ""},
        {{"--first-marker-02"}, {}, 3, "Устройство не поддерживает перевод часов, изменения не требуются.", ""},
        {{"--no-status"},
         {},
         3,
         "Контроллер не отвечает на команду запроса статуса, а значит не поддерживает сезонный перевод часов - "
         "перепрораммирование не требуется.",
         silent},
        {{"--no-status", "--poll-ms", "10"},
         {},
         3,
         "Контроллер не отвечает на команду запроса статуса, а значит не поддерживает сезонный перевод часов - "
         "перепрораммирование не требуется.",
         silent},
        {{"--type", "7"},
         {},
         3,
         "Устройство не поддерживает сезонный перевод часов. Перепрограммирование не требуется.",
         ""},
        {{"--type", "0"}, {}, 1, "Устройство не опознано. Перепрограммирование проводиться не будет.", unknown},
        {{"--size-code", "3"}, {}, 1, "Слишком большой размер памяти устройства, устройство не опознано.", unknown},
        {{"--bad-replies", "10"}, {}, 1, "Ошибки чтения!", lost},
        {{"--silent"}, {"--timeout", "2000"}, 1, "Нет связи. Истекло время ожидания.", noAnswer},
        {{"--marker-03", "--noise", "--write-reply-83"}, {}, 0, "Конфигурация записана и проверена.", ""},
        {{}, {"--no-verify"}, 0, "Конфигурация записана.", ""},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const auto& s : c.sim) name += s + " ";
        StartSim(c.sim);
        auto args = c.cli;
        args.push_back("COM5");
        const Result r = RunCli(args);
        EXPECT_EQ(r.code, c.code) << name;
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), c.line), r.lines.end()) << name;
        // The run ends with the link's last line; after a written run the
        // closing line, after a timeout the engine's reason; then what to do next.
        std::vector<std::string> tail{"Связь прервана.", ""};
        // Builds the expected ending step by step. A written run gives 2 + 2 = 4 lines; the silent
        // device gives 2, then its timeout reason, then the advice and a blank, 5 in all; a plain
        // "flag already set" keeps just the first 2.
        if (c.code == 0) tail.insert(tail.end(), kWrittenRun.end() - 2, kWrittenRun.end());
        if (c.code == 1 && c.line.rfind("Нет связи", 0) == 0) tail.push_back(c.line);
        if (!c.next.empty()) tail.insert(tail.end(), {c.next, ""});
        // Without this check the iterator arithmetic on the next line would step before the
        // beginning of a short output.
        ASSERT_GE(r.lines.size(), tail.size()) << name;
        EXPECT_EQ(std::vector<std::string>(r.lines.end() - std::ptrdiff_t(tail.size()), r.lines.end()), tail) << name;
        // The closing line that reports the clock change as switched off must be there for code 0
        // and absent otherwise: a refused or failed run must not claim success.
        EXPECT_EQ(Has(r.lines, kWrittenRun[kWrittenRun.size() - 2]), c.code == 0) << name;
        // Stopped before the log is read, so that the count covers everything the simulator
        // logged.
        Sim->Stop();
        if (c.code != 0) {
            EXPECT_EQ(Occurrences(SimLog(), "< D3 12 82 "), 0u) << name;
        }
    }
}

// Cuts the line after a chosen number of stored blocks, runs the program again and expects the
// memory of an undisturbed fix each time. What the first run keeps on disk decides how the second
// one goes on.
TEST_F(CliDevice, AWriteCutShortIsFinishedOnTheNextRun)
{
    // What an undisturbed run leaves in the device (65 blocks are written, of
    // which the fix changes blocks 2, 3 and 62).
    StartSim({});
    ASSERT_EQ(RunCli({"COM5"}).code, 0);
    // Taken from a real complete run, so that the finished writes below are compared with all the
    // bytes the program produces, not with the flag alone.
    const auto reference = SimMemory();
    EXPECT_EQ(KeptWrites(), 0u);

    // The cable is pulled after the first block, a middle one and the last but one.
    struct TCase {
        const char* Stored;
        std::string CutLine;
        std::size_t Kept;
        int NextCode;
        std::vector<std::string> NextLines;
    };
    // After 1 write none of the changed blocks 2, 3 and 62 is stored, so nothing is kept and the
    // next run is an ordinary fix. After 32, block 62 is still old: the write is kept and
    // finished, code 0. After 64 all three are in place, so the next run just confirms them and
    // ends with code 3.
    const TCase cases[] = {
        {"1",
         "Запись конфигурации прервана до первого изменённого блока: память устройства не изменена.",
         0,
         0,
         {"Конфигурация записана и проверена."}},
        {"32",
         "Запись конфигурации прервана, устройство записано не полностью. Запись будет завершена при следующем "
         "подключении.",
         1,
         0,
         {"Обнаружена прерванная запись конфигурации. Запись будет завершена.", "Конфигурация записана и проверена."}},
        {"64",
         "Связь прервана до конца проверки: устройство подтвердило все изменённые блоки. Проверка будет выполнена "
         "при следующем подключении.",
         1,
         3,
         {"Прерванная ранее запись конфигурации подтверждена: память устройства содержит исправленную конфигурацию.",
          "Правка не требуется: флаг уже установлен."}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Stored);
        StartSim({"--drop-after-writes", c.Stored});
        // 2000 ms is the shortest timeout the program accepts; it keeps the wait on the dead line
        // brief.
        const Result cut = RunCli({"--timeout", "2000", "COM5"});
        EXPECT_EQ(cut.code, 1);
        EXPECT_TRUE(Has(cut.lines, c.CutLine));
        EXPECT_EQ(KeptWrites(), c.Kept);

        // The same simulator, the line opened anew.
        const Result next = RunCli({"COM5"});
        EXPECT_EQ(next.code, c.NextCode);
        for (const std::string& line : c.NextLines) EXPECT_TRUE(Has(next.lines, line)) << line;
        EXPECT_EQ(SimMemory(), reference);
        // A finished or confirmed write must also be forgotten, or the run after it would try to
        // finish it again.
        EXPECT_EQ(KeptWrites(), 0u);
    }
}

// Lets unread polls pile up at three moments and expects a complete, verified fix each time: old
// polls waiting in the line must not be taken for replies.
TEST_F(CliDevice, AProgramThatFallsBehindTheDevicesPollsStillFixesIt)
{
    // The device polls every 10 ms whatever the program reads; the program
    // starts late, or stands still (a stopped process) while reading or writing.
    struct Case {
        // awaitInLog chooses the kind of delay: empty means a late start, and stopMs then plays no
        // part; otherwise the program is frozen for stopMs once that frame shows up in the
        // simulator's log.
        const char* name;
        std::string awaitInLog; // empty: the program starts 300 ms after the polls began
        int stopMs;
    };
    const Case cases[] = {
        {"start late", "", 0},
        {"stopped while reading", "< D3 02 81 0A", 1000},
        {"stopped while writing", "< D3 12 82 0A", 1000},
    };
    for (const Case& c : cases) {
        StartSim({"--poll-ms", "10"});
        int early = -1;
        if (c.awaitInLog.empty()) {
            // Someone has the line open already: the device polls into it.
            early = open((Dir / "com5").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            ASSERT_GE(early, 0) << c.name;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        TChildProcess cli = StartCli({"COM5"});
        if (!c.awaitInLog.empty()) {
            // Looks at the log every 10 ms, at most 400 times, so about 4 seconds. The awaited
            // frame shows that the program has got as far as the phase to be disturbed.
            for (int i = 0; i < 400 && SimLog().find(c.awaitInLog) == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // SIGSTOP cannot be caught, so the program truly stands still while the device goes
            // on: 1000 ms leaves about 100 polls unread before SIGCONT.
            kill(cli.Pid, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.stopMs));
            kill(cli.Pid, SIGCONT);
        }
        const Result r = Finish(cli);
        // Held open until the program has finished, so the terminal does not lose its last user
        // while the run is being set up.
        if (early >= 0) close(early);
        EXPECT_EQ(r.code, 0) << c.name;
        EXPECT_TRUE(Has(r.lines, "Конфигурация записана и проверена.")) << c.name;
        const auto memory = SimMemory();
        const int size = static_cast<int>(memory.size());
        EXPECT_TRUE(tkv::IsControllerImageValid(memory.data(), size)) << c.name;
        EXPECT_TRUE(tkv::IsFlagSet(memory.data(), tkv::ikController)) << c.name;
    }
}

// Two ways a configuration can be wrong despite a good sign: a block confirmed but stored
// differently, and a flag that is set over a body whose checksum fails. Both must end with code 1,
// not with a success line.
TEST_F(CliDevice, WritesThatCannotBeTrustedFail)
{
    // A device that confirms a block it did not store.
    StartSim({"--corrupt-block", "5"});
    const Result bad = RunCli({"COM5"});
    EXPECT_EQ(bad.code, 1);
    // The device's confirmation is no proof; the difference comes out when the memory is read
    // back, and the message names the very block given to --corrupt-block.
    EXPECT_TRUE(Has(bad.lines, "Ошибка проверки: блок 5 в памяти устройства отличается от записанного."));
    EXPECT_FALSE(Has(bad.lines, "Конфигурация записана и проверена."));

    // The header says fixed, the body does not add up, and no write of ours
    // is kept: damaged, and nothing is written.
    auto memory = tkv::samples::MakeControllerDeviceMemory(2048, 1000, 64, 32, true);
    // Flipping a single bit in the body leaves the flag set but breaks the checksum.
    memory[500] ^= 0x01;
    {
        std::ofstream f(Dir / "half.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    }
    StartSim({"--memory", (Dir / "half.bin").string()});
    const Result half = RunCli({"COM5"});
    EXPECT_EQ(half.code, 1);
    EXPECT_TRUE(Has(half.lines, "Конфигурация устройства повреждена: контрольная сумма не сходится. Возможно, "
                                "прошлая запись была прервана."));
    // The flag alone must not settle the matter: reporting "already set" here would pass a damaged
    // device off as fixed.
    EXPECT_FALSE(Has(half.lines, "Правка не требуется: флаг уже установлен."));
    Sim->Stop();
    EXPECT_EQ(Occurrences(SimLog(), "< D3 12 82 "), 0u);
}

// No simulator runs in this test. A missing port is a failure at run time, code 1, while a command
// line that makes no sense gives 2.
TEST_F(CliDevice, PortAndArgumentErrors)
{
    // Nothing behind COM99 in the link folder nor on the machine.
    const Result missing = RunCli({"COM99"});
    EXPECT_EQ(missing.code, 1);
    // The whole output is compared: even when the port never opened, the run prints its closing
    // lines and then the advice.
    EXPECT_EQ(missing.lines, (std::vector<std::string>{"Ошибка открытия порта. Возможно, устройство не поддерживается",
                                                       "Порт COM99 не найден: устройство не подключено.",
                                                       "Отключение устройства.", "", "Связь прервана.", "",
                                                       "Что делать: устраните причину, названную выше, или выберите "
                                                       "другой порт, и запустите снова. Подробнее — в руководстве "
                                                       "пользователя, раздел «Порт занят, не найден, нет доступа».",
                                                       ""}));
    EXPECT_EQ(RunCli({}).code, 2);
    EXPECT_EQ(RunCli({"ПОРТ"}).code, 2);
    // 100 is below the accepted range of 2000 to 25000, so it is refused, not raised to the
    // nearest allowed value.
    EXPECT_EQ(RunCli({"--timeout", "100", "COM5"}).code, 2);
    EXPECT_EQ(RunCli({"--timeout"}).code, 2);
    EXPECT_EQ(RunCli({"COM5", "COM6"}).code, 2);
    EXPECT_EQ(RunCli({"--help"}).code, 0);
}

// Exit code 2 alone does not say what was wrong, so each faulty command line must have its own
// cause as the very first line of output.
TEST_F(CliDevice, ArgumentErrorsNameTheirCause)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string firstLine;
    };
    // The last two rows guard the rule for device paths: one lies outside /dev, the other begins
    // with /dev/ but climbs out of it through "..", so a look at the prefix alone would let it
    // pass.
    const Case cases[] = {
        {"no port", {}, "Не задан порт"},
        {"second port", {"COM5", "COM6"}, "Лишний параметр: COM6"},
        {"timeout without value", {"COM5", "--timeout"}, "Не задано значение параметра --timeout"},
        {"file without value", {"COM5", "--save-previous"}, "Не задано значение параметра --save-previous"},
        {"timeout out of range", {"--timeout", "100", "COM5"}, "Неверное значение --timeout: 100 (от 2000 до 25000)"},
        {"unknown option", {"--fast", "COM5"}, "Неизвестный параметр: --fast"},
        {"not a port", {"ПОРТ"}, "Неверное имя порта: ПОРТ"},
        {"check with a file",
         {"--check", "--save-previous", "a.t0", "COM5"},
         "Параметр --save-previous несовместим с --check"},
        {"check without verify", {"--no-verify", "--check", "COM5"}, "Параметр --no-verify несовместим с --check"},
        {"json without check", {"--json", "COM5"}, "Параметр --json действует только вместе с --check"},
        {"a path outside /dev", {"/tmp/ttyUSB0"}, "Неверное имя порта: /tmp/ttyUSB0"},
        {"a path that leaves /dev", {"/dev/../tmp/x"}, "Неверное имя порта: /dev/../tmp/x"},
    };
    for (const Case& c : cases) {
        // Standard error onto the captured output.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" device \"$@\" 2>&1", kBin + "/tkv-stime-cli"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        TChildProcess cli(argv);
        const Result r = Finish(cli);
        EXPECT_EQ(r.code, 2) << c.name;
        ASSERT_FALSE(r.lines.empty()) << c.name;
        EXPECT_EQ(r.lines.front(), c.firstLine) << c.name;
    }
}

// Ctrl+C in the middle of reading must still lead to an orderly end: the device is told to leave
// programming mode, the port is closed, and the last lines say that nothing was written.
TEST_F(CliDevice, InterruptLeavesProgrammingModeBeforeClosing)
{
    // At the line's own pace a read takes seconds: time to interrupt it.
    StartSim({"--pace"});
    TChildProcess cli = StartCli({"COM5"});
    // Wait until reading has begun.
    for (int i = 0; i < 100; ++i) {
        if (SimLog().find("< D3 02 81 ") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(cli.Pid, SIGINT);
    const Result r = Finish(cli, 10000);
    EXPECT_EQ(r.code, 1);
    // Six lines are compared from the end, so there must be at least six to step back over.
    ASSERT_GE(r.lines.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(r.lines.end() - 6, r.lines.end()),
              (std::vector<std::string>{"Отключение устройства.", "", "Связь прервана.", "",
                                        "Остановлено пользователем. В устройство ничего не записано.", ""}));
    Sim->Stop();
    const std::string log = SimLog();
    EXPECT_EQ(Occurrences(log, "< D3 12 82 "), 0u);
    // The frame must be in the log exactly twice. A run that closed the port without its farewell
    // to the device would fall short of that.
    EXPECT_EQ(Occurrences(log, "< D3 02 8F 00 64"), 2u);
}

namespace {

// Writes the bytes as they are and replaces an existing file. The stream closes on return, so a
// simulator started next finds the complete file.
void WriteBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file below Dir, for "nothing was left behind".
std::vector<std::string> FilesBelow(const fs::path& Dir)
{
    // Folders are left out, so the empty ones made by SetUp do not count as something left behind.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(Dir))
        if (e.is_regular_file()) out.push_back(e.path().lexically_relative(Dir).string());
    // Directory iteration has no fixed order; sorted, two listings can be compared directly.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// --check may look but not touch. Each row gives the simulator a whole memory and expects the
// verdict, the same memory afterwards, no write frames and no file of the program's own.
TEST_F(CliDevice, CheckTellsTheStateAndLeavesTheDeviceAsItWas)
{
    using tkv::samples::MakeControllerDeviceMemory;
    auto damaged = MakeControllerDeviceMemory(2048, 1000, 64, 32);
    damaged[500] ^= 0x01;
    // Differs from damaged in the flag alone: the same bit is flipped in both. With the flag set
    // the message speaks of a write that may have been cut short, without it of a spoilt
    // configuration.
    auto halfWritten = MakeControllerDeviceMemory(2048, 1000, 64, 32, true);
    halfWritten[500] ^= 0x01;
    auto noLayout = std::vector<std::uint8_t>(2048, 0xFF);

    // Codes here are those of --check, not of a fix: 0 when nothing needs doing, 4 when a fix is
    // needed, 1 when the device is damaged or its state cannot be told.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> memory; // the simulator's whole memory
        std::vector<std::string> sim;
        int code;
        std::string state;  // the run's last line, after the port
        std::string detail; // a line before it; empty: none expected
    };
    const std::string port = "Устройство на порту COM5: ";
    const Case cases[] = {
        {"flag set",
         MakeControllerDeviceMemory(2048, 1000, 64, 32, true),
         {},
         0,
         "флаг уже установлен, конфигурация цела.",
         ""},
        {"fix needed", MakeControllerDeviceMemory(2048, 1000, 64, 32), {}, 4, "требуется правка.", ""},
        {"fix needed, signal device",
         tkv::samples::MakeSignalDeviceMemory(256),
         {"--family", "signal"},
         4,
         "требуется правка.",
         ""},
        {"damaged", damaged, {}, 1, "конфигурация повреждена.", "Конфигурация испорчена, требуется замена."},
        {"half written, not ours",
         halfWritten,
         {},
         1,
         "конфигурация повреждена.",
         "Конфигурация устройства повреждена: контрольная сумма не сходится. Возможно, прошлая запись была "
         "прервана."},
        {"no layout",
         noLayout,
         {},
         1,
         "конфигурация повреждена.",
         "Конфигурация испорчена или имеет неизвестный формат."},
        {"unsupported type",
         MakeControllerDeviceMemory(2048),
         {"--type", "7"},
         0,
         "сезонный перевод часов не поддерживается, правка не требуется.",
         "Устройство не поддерживает сезонный перевод часов. Перепрограммирование не требуется."},
        {"unsupported, marker 0x02",
         MakeControllerDeviceMemory(2048),
         {"--first-marker-02"},
         0,
         "сезонный перевод часов не поддерживается, правка не требуется.",
         "Устройство не поддерживает перевод часов, изменения не требуются."},
        {"not identified",
         MakeControllerDeviceMemory(2048),
         {"--type", "0"},
         1,
         "состояние определить не удалось.",
         "Устройство не опознано. Перепрограммирование проводиться не будет."},
    };
    for (const Case& c : cases) {
        WriteBytes(Dir / "memory.bin", c.memory);
        auto sim = c.sim;
        // Added to each row's own options, so the bytes in the row are what the device starts with
        // and can be compared with the dump later.
        sim.insert(sim.end(), {"--memory", (Dir / "memory.bin").string()});
        StartSim(sim);
        const Result r = RunCli({"--check", "COM5"});
        EXPECT_EQ(r.code, c.code) << c.name;
        ASSERT_GE(r.lines.size(), 2u) << c.name;
        // The output ends with a blank line, so the verdict stands second from the end.
        EXPECT_EQ(r.lines[r.lines.size() - 2], port + c.state) << c.name;
        EXPECT_EQ(r.lines.back(), "") << c.name;
        if (!c.detail.empty()) {
            EXPECT_TRUE(Has(r.lines, c.detail)) << c.name;
        }
        // SimMemory stops the simulator first, so the log read next is complete.
        EXPECT_EQ(SimMemory(), c.memory) << c.name;
        const std::string log = SimLog();
        EXPECT_EQ(Occurrences(log, "< D3 12 82 ") + Occurrences(log, "< D3 12 86 "), 0u) << c.name;
        // Out of programming mode, where the device went into it.
        if (Occurrences(log, "< D3 02 80 ")) {
            EXPECT_EQ(Occurrences(log, "< D3 02 8F 00"), 2u) << c.name;
        }
        // No record, no kept write, no settings.
        EXPECT_EQ(FilesBelow(Dir / "Velmorit LTD"), std::vector<std::string>{}) << c.name;
    }
}

// A check that meets an interrupted write of the program's own reports it but neither finishes it
// nor drops what was kept. The fix that follows proves that the kept data is still usable.
TEST_F(CliDevice, CheckFindsAWriteOfOursCutShortAndLeavesItToTheFix)
{
    StartSim({"--drop-after-writes", "32"});
    ASSERT_EQ(RunCli({"--timeout", "2000", "COM5"}).code, 1);
    ASSERT_EQ(KeptWrites(), 1u);
    // Stopping the simulator here also writes the dump from which the next two simulators start,
    // this time without the option that cuts the line.
    const auto memory = SimMemory();
    const auto keptFiles = FilesBelow(Dir / "Velmorit LTD");
    std::vector<std::vector<std::uint8_t>> keptBytes;
    // Contents are remembered along with names, so a check that rewrote a kept file in place would
    // be noticed too.
    for (const auto& f : keptFiles) keptBytes.push_back(ReadFile(Dir / "Velmorit LTD" / f));

    StartSim({"--memory", (Dir / "dump.bin").string()});
    const Result r = RunCli({"--check", "COM5"});
    EXPECT_EQ(r.code, 1);
    ASSERT_GE(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[r.lines.size() - 2], "Устройство на порту COM5: обнаружена прерванная запись конфигурации, её "
                                           "завершит следующее исправление.");
    EXPECT_EQ(SimMemory(), memory);
    Sim->Stop();
    EXPECT_EQ(Occurrences(SimLog(), "< D3 12 82 "), 0u);
    // What the fix keeps for finishing the write is still there, unchanged.
    ASSERT_EQ(FilesBelow(Dir / "Velmorit LTD"), keptFiles);
    // The lists were just found equal, so one index serves both the names and the remembered
    // contents.
    for (std::size_t i = 0; i < keptFiles.size(); ++i)
        EXPECT_EQ(ReadFile(Dir / "Velmorit LTD" / keptFiles[i]), keptBytes[i]) << keptFiles[i];

    // And the fix still finishes it.
    StartSim({"--memory", (Dir / "dump.bin").string()});
    const Result fix = RunCli({"COM5"});
    EXPECT_EQ(fix.code, 0);
    EXPECT_TRUE(Has(fix.lines, "Обнаружена прерванная запись конфигурации. Запись будет завершена."));
}

// Pins the JSON text line by line, indentation and commas included, for a device that needs the
// fix and for a port that does not exist. Exit codes are the same as for the plain check.
TEST_F(CliDevice, CheckAsJson)
{
    StartSim({});
    const Result r = RunCli({"--check", "--json", "COM5"});
    EXPECT_EQ(r.code, 4);
    const std::vector<std::string> head{"{",
                                        "  \"port\": \"COM5\",",
                                        "  \"state\": \"fix-needed\",",
                                        "  \"type\": 2,",
                                        "  \"memory\": 2048,",
                                        "  \"lines\": ["};
    // More than 8 lines, so the 6 of the head and the last 3 checked below cannot overlap.
    ASSERT_GT(r.lines.size(), head.size() + 2);
    EXPECT_EQ(std::vector<std::string>(r.lines.begin(), r.lines.begin() + head.size()), head);
    // The verdict is the last element of the array and so has no comma after it, unlike the
    // message looked for in the run without a port, which other lines follow.
    EXPECT_EQ(r.lines[r.lines.size() - 3], "    \"Устройство на порту COM5: требуется правка.\"");
    EXPECT_EQ(r.lines[r.lines.size() - 2], "  ]");
    EXPECT_EQ(r.lines.back(), "}");

    // Nothing behind the port: the state is unknown, and the lines say why.
    const Result missing = RunCli({"--check", "--json", "COM99"});
    EXPECT_EQ(missing.code, 1);
    // A failed opening still yields a JSON answer with a state, so a caller can read the result
    // the same way in both cases.
    EXPECT_TRUE(Has(missing.lines, "  \"state\": \"unreadable\","));
    EXPECT_TRUE(Has(missing.lines, "    \"Ошибка открытия порта. Возможно, устройство не поддерживается\","));
}
