/*
 * Exercises a folder run in its two halves: collecting the files whose extensions belong to the
 * chosen kinds, and fixing the listed files one after another with a log, counts and hooks.
 * CollectFilesTest builds a tree of empty-handed names and looks only at which paths come back,
 * while FixFilesTest fills files with sample contents and checks bytes, backups, results and the
 * exact log. FixFolder joins the halves and adds the hint about subfolders. Long lists are worked
 * on in chunks by several threads, so the last tests compare such a run with a plain loop over
 * FixFile and stop one midway. Fixtures are rebuilt for each test, so nothing carries over between
 * them.
 */
#include "logic/FixFile.h"
#include "logic/FolderBatch.h"
#include "logic/FixRecord.h"
#include "logic/Settings.h"
#include "formats/FileFix.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"
#include "fsys/Write.h"
#include "formats/Samples.h"
#include "TempDir.h"

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>

#include <sys/stat.h>

using namespace tkv;
using tkv::test::ReadText;
using tkv::test::WriteBytes;
using tkv::test::WriteText;
namespace fs = std::filesystem;

namespace {

// AddStatus stores its text and then an empty line, Append the text alone. Tests that count from
// the end of Lines rely on this: after an AddStatus the last entry is "" and the text stands at
// size - 2, the status before it at size - 4.
class TRecordingLog : public IStatusLog {
public:
    void AddStatus(const std::string& text) override
    {
        Lines.push_back(text);
        Lines.push_back("");
    }
    void Append(const std::string& text) override { Lines.push_back(text); }
    std::vector<std::string> Lines;
};

std::vector<fs::path> Collect(const fs::path& Root, const TBatchKinds& Kinds, bool Recursive)
{
    std::vector<fs::path> files;
    CollectFiles(Root, BatchExtensions(Kinds), Recursive, files);
    return files;
}

// Paths become relative with forward slashes but keep the order of the scan; tests that do not
// care about order pass them through Sorted.
std::vector<std::string> Names(const std::vector<fs::path>& Files, const fs::path& Root)
{
    std::vector<std::string> names;
    for (const auto& f : Files) names.push_back(f.lexically_relative(Root).generic_string());
    return names;
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// Of the 21 files, 14 have a wanted extension: nine in the root and five in subfolders. The rest
// are near misses, such as "t0" without a dot, "e.t" cut short, or "x.t0.backup" where the
// extension is not the last one. Several tests rely on the number 14.
class CollectFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name :
             {"A.T0",      "b.t0",       "c.t1",       "d.t2",       "x.t0.backup", "e.t",
              "f.gr",      "noext",      "t0",         ".hidden.g0", ".g0",         "g.TKV",
              "h.grw",     "i.txt",      "j.G0.bak",   "Конфиг.T0",  "sub/k.g0",    "sub/deeper/l.t0",
              "sub/m.tkv", ".hid/n.grw", "Папка/о.grw"})
            WriteText(Root / name, "x");
    }
    // Must stay declared before Root, whose initialiser asks it for the path; members are
    // initialised in the order of declaration.
    test::TTempDir Dir;
    fs::path Root = Dir.Path() / "root";
};

TEST_F(CollectFilesTest, ExtensionsMatchExactlyWithCaseFolded)
{
    // A default TBatchKinds takes all kinds. ".g0" is expected although std::filesystem sees no
    // extension in a name that is just a dot and letters, so matching cannot rest on
    // path::extension() alone.
    EXPECT_EQ(Sorted(Names(Collect(Root, {}, false), Root)),
              Sorted({"A.T0", "b.t0", "c.t1", "d.t2", ".hidden.g0", ".g0", "g.TKV", "h.grw", "Конфиг.T0"}));
    // The flags stand in the order controller files (.t0, .t1 and .t2 together), .g0, .tkv, .grw.
    // The initialisers here are positional, so reordering the fields of TBatchKinds would silently
    // change what these tests ask for.
    EXPECT_EQ(Sorted(Names(Collect(Root, {true, false, false, false}, false), Root)),
              Sorted({"A.T0", "b.t0", "c.t1", "d.t2", "Конфиг.T0"}));
    EXPECT_EQ(Sorted(Names(Collect(Root, {false, true, false, true}, false), Root)),
              Sorted({".hidden.g0", ".g0", "h.grw"}));
    EXPECT_TRUE(Collect(Root, {false, false, false, false}, false).empty());
}

TEST_F(CollectFilesTest, RecursiveScanPutsSubfolderFilesWhereTheFolderIsMet)
{
    const auto files = Names(Collect(Root, {}, true), Root);
    EXPECT_EQ(Sorted(files), Sorted({"A.T0", "b.t0", "c.t1", "d.t2", ".hidden.g0", ".g0", "g.TKV", "h.grw", "Конфиг.T0",
                                     "sub/k.g0", "sub/deeper/l.t0", "sub/m.tkv", ".hid/n.grw", "Папка/о.grw"}));
    // Each folder's files stand together, at the place of the folder among its
    // siblings in the file system's own order.
    std::vector<std::string> expectedTop;
    // The order of a directory listing is not defined, so the expectation is read from the disk:
    // one entry for each file found and for each folder that holds at least one found file.
    // Folders and files without a match are left out.
    for (const auto& entry : fs::directory_iterator(Root)) {
        const std::string name = entry.path().filename().string();
        const bool dir = entry.is_directory();
        for (const auto& f : files)
            if ((dir && f.rfind(name + "/", 0) == 0) || (!dir && f == name)) {
                expectedTop.push_back(name);
                break;
            }
    }
    std::vector<std::string> top;
    for (const auto& f : files) {
        const std::string first = f.substr(0, f.find('/'));
        // Only neighbours with the same first part are merged. If a folder's files were split by a
        // sibling, as in sub/k.g0, b.t0, sub/m.tkv, "sub" would appear twice and the lists would
        // differ.
        if (top.empty() || top.back() != first) top.push_back(first);
    }
    EXPECT_EQ(top, expectedTop);
}

TEST_F(CollectFilesTest, TrailingDelimiterGivesTheSamePaths)
{
    EXPECT_EQ(Collect(Root, {}, true), Collect(Root.string() + "/", {}, true));
    EXPECT_EQ(Collect(Root, {}, true).front().parent_path().parent_path(), Root.parent_path());
}

TEST_F(CollectFilesTest, MissingFoldersAndSpecialEntriesContributeNothing)
{
    // A missing folder and a plain file given as the folder both end in an empty list, without an
    // exception reaching the caller.
    EXPECT_TRUE(Collect(Dir.Path() / "vanished", {}, true).empty());
    EXPECT_TRUE(Collect(Root / "A.T0", {}, true).empty());

    // A pipe would block the fix that opens it; a dangling link has nothing to fix.
    ASSERT_EQ(::mkfifo((Root / "pipe.t0").c_str(), 0600), 0);
    fs::create_symlink(Root / "missing.g0", Root / "dangling.g0");
    fs::create_symlink(Root / "b.t0", Root / "link.t1");
    const auto names = Names(Collect(Root, {}, false), Root);
    EXPECT_EQ(std::count(names.begin(), names.end(), "pipe.t0"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "dangling.g0"), 0);
    // A link to a regular file is taken under its own name, and its own extension decides: link.t1
    // counts although it points to b.t0.
    EXPECT_EQ(std::count(names.begin(), names.end(), "link.t1"), 1);
}

TEST_F(CollectFilesTest, LinkedFolderLoopsEndAndEachFolderIsScannedOnce)
{
    // One link leads from sub back to the root, an endless loop if followed blindly; the other
    // gives sub a second path. The total stays 14.
    fs::create_directory_symlink(Root, Root / "sub" / "up");
    fs::create_directory_symlink(Root / "sub", Root / "again");
    const auto names = Names(Collect(Root, {}, true), Root);
    EXPECT_EQ(names.size(), 14u);
    // Searched by part of the name because the order of the listing decides whether the folder is
    // entered as "sub" or as "again"; either way k.g0 may come up once.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.find("k.g0") != std::string::npos; }),
              1);
}

TEST(BatchKinds, FromSettings)
{
    // Folders that do not exist keep the settings of the machine's user out of the test. The
    // override is dropped as soon as the object is built, so later tests see the usual folders;
    // the two fields are then changed in memory only.
    OverrideSettingsFolders(TSettingsFolders{"/nonexistent-appdata", "/nonexistent-program"});
    TSTSettings st(TSTSettings::TMode::ReadOnly);
    OverrideSettingsFolders(std::nullopt);
    st.g0 = false;
    st.TKV = false;
    EXPECT_EQ(BatchExtensions(BatchKindsOf(st)), (std::vector<std::string>{".t0", ".t1", ".t2", ".grw"}));
}

// ---------------------------------------------------------------------------

class FixFilesTest : public ::testing::Test {
protected:
    // Writes the file and appends it to Files, so the order of the Add calls is the order of the
    // run and the index that AfterFile reports.
    fs::path Add(const std::string& Name, const samples::TBytes& Bytes)
    {
        WriteBytes(Root / Name, Bytes);
        Files.push_back(Root / Name);
        return Root / Name;
    }
    static samples::TBytes Fixable(std::uint32_t Seed)
    {
        return samples::MakeControllerConfigFile(samples::MakeControllerImage(1000, 64, 0, false, Seed));
    }
    std::size_t Count(const std::string& Line) const
    {
        return std::size_t(std::count(Log.Lines.begin(), Log.Lines.end(), Line));
    }

    // The order of members matters: Root takes its path from Dir, and Ui is built on Log, so both
    // must come after what they use.
    test::TTempDir Dir;
    fs::path Root = Dir.Path();
    std::vector<fs::path> Files;
    TRecordingLog Log;
    TFixUi Ui{Log, nullptr, nullptr};
};

TEST_F(FixFilesTest, CountsFixedOfFoundAndSeparatesEachFile)
{
    const auto fixable = Add("a.t0", Fixable(1));
    Add("b.g0", samples::MakeSignalConfigFile(64, "GRWs", true));
    Add("c.tkv", samples::TBytes(50, 0x33));
    const auto project = Add("d.grw", samples::MakeSignalProjectFile("GR2"));

    std::vector<std::size_t> after;
    int started = -1, finished = 0;
    TBatchHooks hooks;
    hooks.Started = [&](std::size_t found) { started = int(found); };
    hooks.AfterFile = [&](std::size_t i) { after.push_back(i); };
    hooks.Finished = [&] { ++finished; };
    const TBatchResult r = FixFiles(Ui, Files, true, hooks);

    EXPECT_EQ(r.Found, 4u);
    EXPECT_EQ(r.Fixed, 2u);
    EXPECT_EQ(r.NothingToDo, 1u);
    // Failed also covers files that were read well but are no configuration, here the 50 filler
    // bytes. The file with its flag already set is NothingToDo instead, so 2 + 1 + 1 makes up the
    // four found.
    EXPECT_EQ(r.Failed, 1u);
    EXPECT_FALSE(r.Stopped);
    EXPECT_EQ(started, 4);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(after, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(Count("-------------------"), 4u);
    // Three statuses of two entries each end the log: separator at size - 6, summary at size - 4,
    // counts at size - 2. The size is asserted first, since a shorter log would make these
    // unsigned indexes wrap round.
    ASSERT_GE(Log.Lines.size(), 6u);
    // The separator closes each file's lines, the summary and what the rest were close the run.
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 6], "-------------------");
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 4], "Исправлено 2 из 4 найденных.");
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 2], "Не исправлены: флаг уже установлен — 1, не файлы конфигурации — 1.");
    EXPECT_EQ(Log.Lines.back(), "");
    EXPECT_TRUE(fs::exists(fs::path(fixable.string() + ".backup")));
    EXPECT_TRUE(fs::exists(fs::path(project.string() + ".backup")));
    // A file that needs no change is not written, so it gets no backup either.
    EXPECT_FALSE(fs::exists(Root / "b.g0.backup"));
    EXPECT_NE(ReadText(fixable), ReadText(fixable.string() + ".backup"));
}

TEST_F(FixFilesTest, WithoutBackupNoCopiesAppear)
{
    Add("a.t0", Fixable(1));
    EXPECT_EQ(FixFiles(Ui, Files, false).Fixed, 1u);
    EXPECT_FALSE(fs::exists(Root / "a.t0.backup"));
}

TEST_F(FixFilesTest, StopFinishesTheCurrentFileThenSummarises)
{
    for (int i = 0; i < 5; ++i) Add("f" + std::to_string(i) + ".t0", Fixable(10 + i));
    const std::string untouched = ReadText(Files[2]);
    int asked = 0;
    TBatchHooks hooks;
    // The question comes before each file: the first two answers are no, the third is yes. So
    // files 0 and 1 are fixed, and file 2 is the first one left alone, along with 3 and 4.
    hooks.StopRequested = [&] { return ++asked > 2; };
    const TBatchResult r = FixFiles(Ui, Files, false, hooks);

    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.Fixed, 2u);
    EXPECT_EQ(r.Found, 5u);
    EXPECT_EQ(ReadText(Files[2]), untouched);
    ASSERT_GE(Log.Lines.size(), 8u);
    // The message about the stop adds one more status between the last separator and the summary,
    // which moves the separator from size - 6 to size - 8.
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 8], "-------------------");
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 6], "Операция прервана.");
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 4], "Исправлено 2 из 5 найденных.");
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 2], "Не исправлены: не обработаны (операция прервана) — 3.");
}

// A file that cannot be written is reported in the log and skipped; the run
// goes on and ends with its summary.
TEST_F(FixFilesTest, WriteFailureSkipsTheFileAndTheRunGoesOn)
{
    Add("a.t0", Fixable(1));
    const auto second = Add("b.t0", Fixable(2));
    const auto third = Add("c.t0", Fixable(3));
    fs::create_directory(second.string() + ".backup"); // the copy cannot be written
    const std::string thirdBefore = ReadText(third), secondBefore = ReadText(second);

    int finished = 0;
    std::vector<std::size_t> after;
    TBatchHooks hooks;
    hooks.AfterFile = [&](std::size_t i) { after.push_back(i); };
    hooks.Finished = [&] { ++finished; };
    const TBatchResult r = FixFiles(Ui, Files, true, hooks);

    EXPECT_EQ(r.Fixed, 2u);
    EXPECT_EQ(r.Failed, 1u);
    EXPECT_FALSE(r.Stopped);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(after, (std::vector<std::size_t>{0, 1, 2}));
    // The backup comes before the write, and without it the file must keep its bytes; a fix that
    // wrote first would leave no way back.
    EXPECT_EQ(ReadText(second), secondBefore);
    EXPECT_NE(ReadText(third), thirdBefore);
    // The failed file gets its separator and its AfterFile call like the others, so a front end
    // can keep step with the list.
    EXPECT_EQ(Count("-------------------"), 3u);
    EXPECT_EQ(Count("Ошибка при записи файла \"b.t0.backup\": это папка, а не файл"), 1u);
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 4], "Исправлено 2 из 3 найденных.");
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 2], "Не исправлены: не удалось прочитать или записать — 1.");
}

// A file swapped for something else after it was listed is refused, without
// blocking on a pipe, and the run goes on.
TEST_F(FixFilesTest, FilesThatChangedIntoOtherThingsAreRefused)
{
    const auto pipe = Add("pipe.t0", Fixable(1));
    const auto folder = Add("folder.g0", samples::MakeSignalConfigFile());
    const auto good = Add("good.t0", Fixable(2));
    // The paths are already in Files when the things behind them are swapped, as happens when the
    // disk changes between the scan and the fix. Opening a pipe for reading waits for a writer, so
    // a plain open would hang the test here.
    fs::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::remove(folder);
    fs::create_directory(folder);

    const TBatchResult r = FixFiles(Ui, Files, true);
    EXPECT_EQ(r.Fixed, 1u);
    EXPECT_EQ(r.Failed, 2u);
    EXPECT_EQ(Count("Ошибка при открытии: это не обычный файл, а устройство, канал или сокет"), 1u);
    EXPECT_EQ(Count("Ошибка при открытии: это папка, а не файл"), 1u);
    EXPECT_TRUE(fs::exists(good.string() + ".backup"));
}

// Temporary files of our own pattern that a crashed run left are removed by a
// later scan; younger ones (a run still going) and look-alikes stay.
TEST_F(CollectFilesTest, StaleTemporaryFilesOfCrashedRunsAreRemoved)
{
    const std::string stale = NewTempFileName(), young = NewTempFileName();
    ASSERT_TRUE(IsTempFileName(stale));
    WriteText(Root / "sub" / stale, "half");
    WriteText(Root / young, "in use");
    // Differs from the real pattern by its last letter: "g" is not a hex digit. A check of just
    // the prefix and ".tmp" would delete this file of the user's.
    WriteText(Root / ".tkv-0123456789abcdeg.tmp", "user's");
    WriteText(Root / ".b.t0.tmp", "user's");
    // The stale file lies in a subfolder, so the cleaning has to follow the recursive scan. The
    // young one is dated a minute ahead, which keeps a slow machine or a coarse file clock from
    // making it look old.
    fs::last_write_time(Root / "sub" / stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
    fs::last_write_time(Root / young, fs::file_time_type::clock::now() + std::chrono::minutes(1));

    EXPECT_EQ(Collect(Root, {}, true).size(), 14u);
    EXPECT_FALSE(fs::exists(Root / "sub" / stale));
    EXPECT_TRUE(fs::exists(Root / young));
    EXPECT_TRUE(fs::exists(Root / ".tkv-0123456789abcdeg.tmp"));
    EXPECT_TRUE(fs::exists(Root / ".b.t0.tmp"));
}

// The summary's two numbers say nothing of the files not fixed: the line after
// it counts them by what they were, only the states met, and only when some
// file was not fixed.
TEST_F(FixFilesTest, CountsLineTellsWhatTheFilesNotFixedWere)
{
    auto badHeader = Fixable(3);
    // One flipped bit makes the file damaged, not foreign: it is still recognised as a
    // configuration, unlike notes.t1 with its 3000 letters.
    badHeader[1024 + 40] ^= 0x01;
    Add("fix.t0", Fixable(1));
    Add("set1.g0", samples::MakeSignalConfigFile(64, "GRWs", true));
    Add("set2.grw", samples::MakeSignalProjectFile("GRW", true));
    Add("old.tkv", samples::MakeControllerProjectFile(90));
    Add("broken.t0", badHeader);
    Add("notes.t1", samples::TBytes(3000, 'x'));
    Add("blocked.t0", Fixable(2));
    fs::create_directory(Root / "blocked.t0.backup");
    const TBatchResult r = FixFiles(Ui, Files, true);
    EXPECT_EQ(r.Fixed, 1u);
    EXPECT_EQ(r.AlreadySet, 2u);
    EXPECT_EQ(r.NoOption, 1u);
    EXPECT_EQ(r.Damaged, 1u);
    EXPECT_EQ(r.NotConfiguration, 1u);
    // Failed is the sum of damaged, not a configuration and unreadable or unwritable, here 1 + 1 +
    // 1. The line below gives the last group by itself as 3 - 1 - 1 = 1. With one file fixed and
    // three that had nothing to do, that makes all seven.
    EXPECT_EQ(r.Failed, 3u);
    ASSERT_GE(Log.Lines.size(), 4u);
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 4], "Исправлено 1 из 7 найденных.");
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 2],
              "Не исправлены: флаг уже установлен — 2, проект без настройки перевода часов — 1, повреждены — 1, "
              "не файлы конфигурации — 1, не удалось прочитать или записать — 1.");

    // Every file fixed, or none found: the summary says it all.
    for (const std::size_t found : {0u, 3u}) {
        // The line is worked out from the counts alone, so no files are needed; equal Found and
        // Fixed leave nothing to explain.
        TBatchResult all;
        all.Found = all.Fixed = found;
        EXPECT_EQ(BatchCountsLine(all), "") << found;
    }
}

// Nothing in the folder itself while its subfolders, not searched, hold such
// files: a hint follows the summary, in the words the front end gives.
TEST_F(FixFilesTest, HintToSearchSubfoldersWhenOnlyTheyHoldFiles)
{
    struct TCase {
        const char* Name;
        std::vector<std::string> Files;
        TBatchKinds Kinds;
        bool Recursive;
        bool Hint;
    };
    // The hint needs all of these at once: subfolders not searched, no file of the chosen kinds in
    // the folder itself, and at least one of them further down, at whatever depth. Each row after
    // the first breaks one of the conditions.
    const TCase cases[] = {
        {"only in a subfolder", {"sub/deeper/a.t0"}, {}, false, true},
        {"subfolders searched", {"sub/a.t0"}, {}, true, false},
        {"one in the folder itself", {"a.g0", "sub/b.t0"}, {}, false, false},
        {"subfolders hold other kinds only", {"sub/a.t0", "b.txt"}, {false, true, false, false}, false, false},
        {"nothing anywhere", {"b.txt"}, {}, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The name of the case is also its folder, which keeps the cases apart; the check after
        // the loop goes back to the first one by that name.
        const fs::path root = Root / c.Name;
        fs::create_directories(root);
        for (const std::string& name : c.Files) WriteText(root / name, "x");
        Log.Lines.clear();
        TBatchHooks hooks;
        hooks.SubfolderHint = "подсказка";
        FixFolder(Ui, root, c.Kinds, c.Recursive, false, hooks);
        // The hint must be the last status of the run, after the summary. The count below also
        // rules out a second copy elsewhere in the log, which is why the log is emptied for each
        // case.
        EXPECT_EQ(Log.Lines.back() == "" && Log.Lines[Log.Lines.size() - 2] == "подсказка", c.Hint);
        EXPECT_EQ(Count("подсказка"), c.Hint ? 1u : 0u);
    }
    // Without words for it, nothing is said.
    Log.Lines.clear();
    FixFolder(Ui, Root / "only in a subfolder", {}, false, false);
    // With nothing found there is no separator and no line of counts, just the summary.
    EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Исправлено 0 из 0 найденных.", ""}));
}

TEST_F(FixFilesTest, EmptyFolderGivesOnlyTheSummary)
{
    int finished = 0;
    TBatchHooks hooks;
    hooks.Finished = [&] { ++finished; };
    // A folder that is not there ends like an empty one: no error, a summary of zeros, and
    // Finished still called once so that a front end can leave its busy state.
    const TBatchResult r = FixFolder(Ui, Root / "empty-or-vanished", {}, true, true, hooks);
    EXPECT_EQ(r.Found, 0u);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Исправлено 0 из 0 найденных.", ""}));
}

TEST_F(FixFilesTest, FixFolderTakesOnlyTheChosenKindsAndFolder)
{
    WriteBytes(Root / "a.T1", Fixable(1));
    WriteBytes(Root / "b.g0", samples::MakeSignalConfigFile());
    WriteBytes(Root / "sub" / "c.t0", Fixable(2));
    const TBatchResult flat = FixFolder(Ui, Root, {true, false, false, false}, false, false);
    EXPECT_EQ(flat.Found, 1u);
    EXPECT_EQ(flat.Fixed, 1u);
    // The first run has already fixed a.T1, so this one finds all three files but has work in just
    // two. Running over the same folder again is harmless to finished files.
    const TBatchResult deep = FixFolder(Ui, Root, {}, true, false);
    EXPECT_EQ(deep.Found, 3u);
    EXPECT_EQ(deep.Fixed, 2u); // a.T1 was fixed already
    EXPECT_EQ(deep.NothingToDo, 1u);
}

} // namespace

namespace {

// Backups are made as second names of the loaded files where possible; whatever
// way they come about, they hold the bytes as loaded and survive the fix.
TEST_F(FixFilesTest, BackupsHoldTheOriginalBytes)
{
    const auto plain = Add("plain.t0", Fixable(1));
    const auto stale = Add("stale.g0", samples::MakeSignalConfigFile(40));
    // A backup left by an earlier run must be replaced by the bytes just loaded; keeping it would
    // lose the present version of the file.
    WriteText(stale.string() + ".backup", "old copy");
    WriteBytes(Root / "real" / "target.grw", samples::MakeSignalProjectFile());
    fs::create_symlink(Root / "real" / "target.grw", Root / "linked.grw");
    Files.push_back(Root / "linked.grw");

    const std::string plainBefore = ReadText(plain), staleBefore = ReadText(stale),
                      linkedBefore = ReadText(Root / "linked.grw");
    EXPECT_EQ(FixFiles(Ui, Files, true).Fixed, 3u);

    // A second name shares its data with the original, so the backup keeps the old bytes only if
    // the fix puts a new file in place of the old one. Writing into the existing file would change
    // both.
    EXPECT_EQ(ReadText(plain.string() + ".backup"), plainBefore);
    EXPECT_EQ(ReadText(stale.string() + ".backup"), staleBefore);
    // The backup of a linked file has to be a file with the old bytes. A copy of the link would
    // lead to the target, which by now is fixed. The link itself stays a link and the fix lands in
    // its target.
    EXPECT_FALSE(fs::is_symlink(Root / "linked.grw.backup"));
    EXPECT_EQ(ReadText(Root / "linked.grw.backup"), linkedBefore);
    EXPECT_TRUE(fs::is_symlink(Root / "linked.grw"));
    EXPECT_NE(ReadText(Root / "real" / "target.grw"), linkedBefore);
    EXPECT_NE(ReadText(plain), plainBefore);
}

} // namespace

namespace {

// A tree of every kind of file, some fixable, some not, one that cannot be
// written, and other names (links) of files listed before them: close by, in
// the same chunk, and far off, in a later one.
std::vector<fs::path> MakeMixedTree(const fs::path& Root)
{
    std::vector<fs::path> files;
    for (int i = 0; i < 300; ++i) {
        // Fifty files to a folder, d0 to d5, and six kinds in turn. Contents depend on i alone, so
        // two trees built under different roots match byte for byte.
        const fs::path folder = Root / ("d" + std::to_string(i / 50));
        const std::string name = "f" + std::to_string(i);
        fs::path file;
        switch (i % 6) {
        case 0:
            WriteBytes(file = folder / (name + ".t0"), samples::MakeControllerConfigFile(samples::MakeControllerImage(
                                                           1000, 64, 0, false, std::uint32_t(i))));
            break;
        case 1:
            WriteBytes(file = folder / (name + ".g0"), samples::MakeSignalConfigFile(64, "GRWs", true));
            break;
        case 2:
            WriteBytes(file = folder / (name + ".tkv"), samples::TBytes(50, std::uint8_t(i)));
            break;
        case 3:
            WriteBytes(file = folder / (name + ".grw"), samples::MakeSignalProjectFile("GR2"));
            break;
        case 4:
            WriteBytes(file = folder / (name + ".g0"), samples::MakeSignalConfigFile(40 + i % 20));
            break;
        default:
            WriteBytes(file = folder / (name + ".tkv"), samples::MakeControllerProjectFile(200, false, 600));
            break;
        }
        files.push_back(file);
    }
    // Done before the insertions below, which shift the indexes: files[30] is f30.t0 here, a
    // fixable file (30 % 6 is 0), so its run gets as far as the backup and fails there.
    fs::create_directory(files[30].string() + ".backup"); // its backup cannot be written
#ifndef _WIN32
    fs::create_symlink("f0.t0", Root / "d0" / "near.t0");
    // The other names stand later in the list than f0, f6 and f12, all fixable. A run one by one
    // reaches them when the first name is done, so threads must not handle both names at the same
    // time or in the wrong order.
    files.insert(files.begin() + 3, Root / "d0" / "near.t0");
    fs::create_symlink("../d0/f6.t0", Root / "d4" / "far.t0");
    files.insert(files.begin() + 220, Root / "d4" / "far.t0");
    fs::create_hard_link(Root / "d0" / "f12.t0", Root / "d5" / "hard.t0");
    files.insert(files.begin() + 280, Root / "d5" / "hard.t0");
#endif
    return files;
}

// A record's lines without their times.
std::vector<std::string> RecordWithoutTimes(const fs::path& File)
{
    std::vector<std::string> lines;
    std::istringstream in(ReadText(File));
    // Cuts the first quoted field and its semicolon. The header begins with the UTF-8 mark, not
    // with a quote, so it stays whole and is compared too.
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::regex_replace(line, std::regex("^\"[^\"]*\";"), ""));
    return lines;
}

std::string Replaced(std::string Text, const std::string& From, const std::string& To)
{
    // The search goes on behind the inserted text, so a To that contains From is not replaced
    // again without end. From must not be empty: it would be found at each position and the loop
    // would never finish.
    for (std::size_t at = Text.find(From); at != std::string::npos; at = Text.find(From, at + To.size()))
        Text.replace(at, From.size(), To);
    return Text;
}

} // namespace

// Many files go in chunks on several threads: the log, the counts, the record
// and the files are as if the files had been fixed one by one.
TEST_F(FixFilesTest, ChunksOnThreadsEndAsOneByOneWould)
{
    const fs::path oneRoot = Root / "one", batchRoot = Root / "batch";
    const std::vector<fs::path> one = MakeMixedTree(oneRoot), batch = MakeMixedTree(batchRoot);

    TRecordingLog oneLog;
    TFixRecord oneRecord(Root / "one.csv");
    std::size_t fixed = 0;
    TBatchResult tally;
    tally.Found = one.size();
    TDeferredFlush flush;
    for (const fs::path& file : one) {
        // These starting values stand for a failure, so a file whose fix throws is tallied and
        // recorded as one without further steps.
        TFileState state = TFileState::Unreadable;
        TFixOutcome outcome = TFixOutcome::Failed;
        try {
            outcome = FixFile({oneLog, nullptr, nullptr}, file, true, false, false, &flush, &state);
        } catch (const EFileWriteError& e) {
            oneLog.AddStatus(e.what());
            // FixFile may have stored the state it found before the write failed. Setting it back
            // counts the file as one that could not be read or written, the way the batch run
            // reports it.
            state = TFileState::Unreadable;
        }
        fixed += outcome == TFixOutcome::Written;
        tally.Fixed = fixed;
        if (outcome == TFixOutcome::NothingToDo) {
            ++tally.NothingToDo;
            ++(state == TFileState::NoOption ? tally.NoOption : tally.AlreadySet);
        } else if (outcome != TFixOutcome::Written) {
            ++tally.Failed;
            tally.Damaged += state == TFileState::Damaged;
            tally.NotConfiguration += state == TFileState::NotConfiguration;
        }
        RecordFileFix(&oneRecord, oneLog, file, outcome, state);
        oneLog.AddStatus("-------------------");
    }
    oneLog.AddStatus("Исправлено " + std::to_string(fixed) + " из " + std::to_string(one.size()) + " найденных.");
    oneLog.AddStatus(BatchCountsLine(tally));

    TFixRecord batchRecord(Root / "batch.csv");
    std::vector<std::size_t> after;
    TBatchHooks hooks;
    hooks.Record = &batchRecord;
    // The hooks change plain variables without a lock, so they rely on being called one at a time
    // even though the files are worked on by several threads.
    hooks.AfterFile = [&](std::size_t i) { after.push_back(i); };
    const TBatchResult r = FixFiles(Ui, batch, true, hooks);

    // Keeps the comparison from passing on trees where hardly anything was fixed.
    EXPECT_GT(fixed, 100u);
    EXPECT_EQ(r.Fixed, fixed);
    EXPECT_EQ(r.Found, batch.size());
    EXPECT_FALSE(r.Stopped);
    ASSERT_EQ(after.size(), batch.size());
    // Threads may finish in any order, but the reports must come in the order of the list, with
    // none skipped or doubled.
    for (std::size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], i);
    const std::string from = oneRoot.string(), to = batchRoot.string();
    ASSERT_EQ(Log.Lines.size(), oneLog.Lines.size());
    for (std::size_t i = 0; i < Log.Lines.size(); ++i)
        EXPECT_EQ(Log.Lines[i], Replaced(oneLog.Lines[i], from, to)) << i;
    std::vector<std::string> oneRecordLines = RecordWithoutTimes(Root / "one.csv");
    for (std::string& line : oneRecordLines) line = Replaced(line, from, to);
    EXPECT_EQ(RecordWithoutTimes(Root / "batch.csv"), oneRecordLines);
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(ReadText(batch[i]), ReadText(one[i])) << batch[i];
        // The folder in the way of f30's backup is no regular file and is passed over here.
        // Backups of the linked names are left out as well.
        if (!fs::is_symlink(one[i]) && fs::is_regular_file(one[i].string() + ".backup")) {
            EXPECT_EQ(ReadText(batch[i].string() + ".backup"), ReadText(one[i].string() + ".backup")) << batch[i];
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(batchRoot))
        EXPECT_FALSE(IsTempFileName(entry.path().filename().string())) << entry.path();
}

// Stop is asked before each file, also when the files go in chunks: the run
// ends after the files handed out before it, the rest stay as they were.
TEST_F(FixFilesTest, StopAmidChunksLeavesTheRestUntouched)
{
    for (int i = 0; i < 100; ++i)
        Add("d" + std::to_string(i / 30) + "/f" + std::to_string(i) + ".t0", Fixable(100 + i));
    std::vector<std::string> before;
    for (const auto& file : Files) before.push_back(ReadText(file));
    int asked = 0;
    std::vector<std::size_t> after;
    TBatchHooks hooks;
    // The first 40 answers are no and the 41st is yes. Exactly 41 questions in the end mean that
    // one was put before each file handed out and none after the yes.
    hooks.StopRequested = [&] { return ++asked > 40; };
    hooks.AfterFile = [&](std::size_t i) { after.push_back(i); };
    const TBatchResult r = FixFiles(Ui, Files, true, hooks);

    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(r.Fixed, 40u);
    EXPECT_EQ(after.size(), 40u);
    EXPECT_EQ(asked, 41);
    for (std::size_t i = 0; i < Files.size(); ++i) {
        // Both sides are truth values: a file must be unchanged from index 40 on and changed
        // before it. The next check does the same for backups, so a file prepared ahead by a
        // thread must leave no trace once the run has stopped.
        EXPECT_EQ(ReadText(Files[i]) == before[i], i >= 40) << i;
        EXPECT_EQ(fs::exists(Files[i].string() + ".backup"), i < 40) << i;
    }
    EXPECT_EQ(Log.Lines[Log.Lines.size() - 6], "Операция прервана.");
}
