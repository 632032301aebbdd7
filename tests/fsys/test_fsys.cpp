// The file-system layer: reading with care on the real disk, and on the
// simulated one what no real disk shows on demand: another program's save in
// the middle of a replace, a process cut off at any call, an owner that
// cannot be kept.
#include "SimFileSystem.h"

#include "formats/FileFix.h"
#include "formats/Samples.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"
#include "fsys/Source.h"
#include "fsys/Write.h"
#include "logic/FixFile.h"
#include "logic/FolderBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tkv;
using namespace tkv::sim;
namespace fs = std::filesystem;

namespace {

class TLog : public IStatusLog {
public:
    void AddStatus(const std::string& Text) override { Lines.push_back(Text); }
    void Append(const std::string& Text) override { Lines.push_back(Text); }
    bool Has(const std::string& Line) const { return std::find(Lines.begin(), Lines.end(), Line) != Lines.end(); }
    std::vector<std::string> Lines;
};

std::string Fixable(std::uint32_t Seed = 1)
{
    const auto bytes = samples::MakeControllerConfigFile(samples::MakeControllerImage(1000, 64, 0, false, Seed));
    return std::string(bytes.begin(), bytes.end());
}

class TScratch {
public:
    TScratch()
    {
        FPath = fs::temp_directory_path() / ("tkv-fsys-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TScratch()
    {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    fs::path operator/(const std::string& Name) const { return FPath / Name; }
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// Every file the program reads is read by the same rules: nothing but a
// regular file, never blocking, never without end, links only where allowed.
TEST(ReadFileCarefully, RefusesWhatIsNoFileToRead)
{
    TScratch dir;
    std::ofstream(dir / "plain.ini") << "[Connect]\n";
    fs::create_directory(dir / "inner");
    std::ofstream(dir / "inner" / "deep.ini") << "x";
    fs::create_directory(dir / "folder.ini");
    ASSERT_EQ(::mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.ini");
    std::ofstream(dir / "sparse.ini").put('x');
    fs::resize_file(dir / "sparse.ini", std::uintmax_t(4) << 30);
    fs::create_symlink("inner/deep.ini", dir / "near.ini");
    fs::create_symlink("/etc/hostname", dir / "away.ini");

    TReadRules within;
    within.Within = fs::canonical(dir.Path());
    TReadRules noLinks;
    noLinks.FollowLinks = false;
    struct TCase {
        const char* Name;
        TReadRules Rules;
        TFsFault Fault;
    };
    const TCase cases[] = {
        {"plain.ini", {}, TFsFault::None},
        {"folder.ini", {}, TFsFault::Folder},
        {"pipe.ini", {}, TFsFault::NotRegular},
        {"zero.ini", {}, TFsFault::NotRegular},
        {"sparse.ini", {}, TFsFault::TooLarge},
        {"near.ini", within, TFsFault::None},
        {"away.ini", within, TFsFault::LeavesFolder},
        {"near.ini", noLinks, TFsFault::Link},
        {"missing.ini", {}, TFsFault::System},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint8_t> data;
        // A pipe without a writer would block a plain read forever.
        auto reading = std::async(std::launch::async, [&] { return ReadFileCarefully(dir / c.Name, c.Rules, data); });
        ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const TFsError error = reading.get();
        EXPECT_EQ(error.Fault, c.Fault) << FsErrorText(error);
        EXPECT_EQ(data.empty(), c.Fault != TFsFault::None);
    }
}

// Another program saves the file while the batch replaces it: in place, or
// through a new file that takes the name; before the last check, between it
// and the swap, or into the file it had open, right after the swap. Its save
// is never lost, and the file is reported as not fixed.
TEST(LostUpdate, AnotherProgramsSaveSurvivesTheReplace)
{
    const std::string v2 = Fixable(99);
    struct TMoment {
        const char* Name;
        TCall Call; // the save comes right before the first call of this kind ...
        bool After; // ... or right after it
        bool InPlace;
    };
    // Staged files are flushed before their turns begin; the swap is an exchange.
    const TMoment moments[] = {
        {"in place, before the checks", TCall::FlushFileSystem, false, true},
        {"in place, between the check and the swap", TCall::Exchange, false, true},
        {"in place, into the file read, right after the swap", TCall::Exchange, true, true},
        {"a new file, before the checks", TCall::FlushFileSystem, false, false},
        {"a new file, between the check and the swap", TCall::Exchange, false, false},
    };
    for (const bool backup : {false, true})
        for (const TMoment& m : moments) {
            SCOPED_TRACE(std::string(m.Name) + (backup ? ", with a backup" : ""));
            TSimFileSystem disk;
            disk.WriteFile("/w/f220.t0", Fixable(1));
            disk.WriteFile("/w/other.t0", Fixable(2));
            const TFileSystemOverride use(disk);
            std::uint64_t original = 0;
            bool saved = false, due = false;
            disk.Before = [&](TCall Call, int) {
                if (!original) original = disk.IndexOf("/w/f220.t0");
                if (saved) return;
                if (Call == m.Call && m.After && !due) {
                    due = true;
                    return;
                }
                if (!due && Call != m.Call) return;
                saved = true;
                if (!m.InPlace)
                    disk.SaveAs("/w/f220.t0", v2);
                else
                    disk.WriteInode(original, v2);
            };
            TLog log;
            TBatchHooks hooks;
            hooks.Tuning.StageAhead = false;
            const TBatchResult result = FixFiles({log, nullptr, nullptr}, {"/w/f220.t0", "/w/other.t0"}, backup, hooks);
            ASSERT_TRUE(saved);
            EXPECT_EQ(disk.ReadFile("/w/f220.t0"), v2);
            EXPECT_EQ(result.Fixed, 1u);
            EXPECT_EQ(result.Failed, 1u);
            const bool told = std::any_of(log.Lines.begin(), log.Lines.end(), [](const std::string& Line) {
                return Line.find("после чтения") != std::string::npos;
            });
            EXPECT_TRUE(told);
            for (const std::string& name : disk.Names()) EXPECT_FALSE(IsTempFileName(FileNameOnly(name))) << name;
        }
}

// Another program saves the file by renaming its new file over it, at every
// moment of a batch's run, on every file system played. Its save is never
// lost: it lands before the file is read (and is fixed), is refused with a
// line (the file not fixed), or comes after the fixed file took the name.
// Where a taken name cannot be refused in the same step (FAT and exFAT
// through FUSE: no exchange, no second names), the look at the free name and
// the rename that takes it are two calls, and a save that lands between them
// is lost: that one moment is the whole window left, and no other loses it.
TEST(LostUpdate, ASaveByRenameSurvivesAtEveryMoment)
{
    const std::string v1 = Fixable(1), v2 = Fixable(99);
    for (const TProfile& profile : Profiles()) {
        const bool window = !profile.Exchange && !profile.Replace && !profile.NoReplace && !profile.HardLinks;
        for (const bool backup : {false, true}) {
            SCOPED_TRACE(std::string(profile.Name) + (backup ? ", with a backup" : ""));
            auto run = [&](int Moment, bool& Saved, bool& InWindow) {
                TSimFileSystem disk(profile);
                disk.WriteFile("/w/f220.t0", v1);
                disk.WriteFile("/w/other.t0", Fixable(2));
                const TFileSystemOverride use(disk);
                int calls = 0;
                TCall last = TCall::Count;
                disk.Before = [&](TCall Call, int) {
                    if (++calls == Moment) {
                        Saved = true;
                        InWindow = Call == TCall::Rename && last == TCall::FactsAt;
                        disk.SaveAs("/w/f220.t0", v2);
                    }
                    last = Call;
                };
                TLog log;
                TBatchHooks hooks;
                hooks.Tuning.StageAhead = false;
                FixFiles({log, nullptr, nullptr}, {"/w/f220.t0", "/w/other.t0"}, backup, hooks);
                for (const std::string& name : disk.Names()) {
                    const std::string only = FileNameOnly(name);
                    EXPECT_FALSE(IsTempFileName(only) || !AsideTarget(only).empty()) << Moment << ": " << name;
                }
                return std::pair{*disk.ReadFile("/w/f220.t0"), calls};
            };
            bool saved = false, inWindow = false;
            const auto [fixedV1, calls] = run(0, saved, inWindow);
            ASSERT_NE(fixedV1, v1);
            int lost = 0;
            for (int moment = 1; moment <= calls; ++moment) {
                saved = inWindow = false;
                const std::string now = run(moment, saved, inWindow).first;
                ASSERT_TRUE(saved);
                if (now != fixedV1) continue;
                ++lost;
                EXPECT_TRUE(window && inWindow) << "the save before call " << moment << " is lost";
            }
            EXPECT_EQ(lost, window ? 1 : 0);
        }
    }
}

// A process killed at any moment (what it wrote is in the system's cache
// and stays) never leaves a backup with the fixed bytes, nor a file without
// its original somewhere.
TEST(KilledAnywhere, TheBackupIsAlwaysTheOriginal)
{
    for (const TProfile& profile : Profiles()) {
        SCOPED_TRACE(profile.Name);
        TSimFileSystem disk(profile);
        const std::string original = Fixable(3);
        disk.WriteFile("/w/a.t0", original);
        disk.WriteFile("/w/b.t0", original);
        disk.WriteFile("/w/b.t0.backup", "older");
        const TState before = disk.State();
        {
            const TFileSystemOverride use(disk);
            TLog log;
            TBatchHooks hooks;
            hooks.Tuning.StageAhead = false;
            ASSERT_EQ(FixFiles({log, nullptr, nullptr}, {"/w/a.t0", "/w/b.t0"}, true, hooks).Fixed, 2u);
        }
        const std::vector<TRecord>& trace = disk.Trace();
        for (std::size_t k = 0; k <= trace.size(); ++k) {
            // Killed, not powered off: every call made is kept.
            const std::vector<bool> all(trace.size(), true);
            const auto contents = Contents(CrashState(before, trace, k, trace.size(), all));
            for (const std::string name : {"/w/a.t0", "/w/b.t0"}) {
                const auto backup = contents.find(name + ".backup");
                if (backup != contents.end() && backup->second != "older") {
                    EXPECT_EQ(backup->second, original) << k;
                }
                // Without the exchange of names the file steps aside for a moment: its aside holds it then.
                const auto file = contents.count(name) ? contents.find(name)
                                                       : contents.find("/w/" + AsideFileName(FileNameOnly(name)));
                ASSERT_NE(file, contents.end()) << k;
                if (file->second != original) {
                    ASSERT_NE(backup, contents.end()) << k;
                    EXPECT_EQ(backup->second, original) << k;
                }
            }
        }
    }
}

// A file of another owner is replaced by a new file of this process's user:
// the owner cannot be given back without the administrator's rights, the
// group can when the user belongs to it. What could not be kept is said.
TEST(Owners, WhatCannotBeKeptIsSaid)
{
    const std::string owner = "Владелец файла не сохранён: файл теперь принадлежит пользователю, который его исправил.";
    const std::string group = "Группа файла не сохранена: файл теперь в группе пользователя, который его исправил.";
    struct TCase {
        const char* Name;
        std::uint32_t Mode;
        std::set<std::uint32_t> Groups; // of the user besides its own (1000)
        bool OwnerKept, GroupKept;
    };
    const TCase cases[] = {
        {"a member of the file's group", 0664, {50}, false, true},
        {"a stranger to both", 0666, {}, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSimFileSystem disk;
        disk.WriteFile("/w/a.t0", Fixable(), c.Mode, 0, 50);
        TProcessFacts user;
        user.Owner = user.Group = 1000;
        user.Umask = 022;
        disk.SetProcess(user, c.Groups);
        const TFileSystemOverride use(disk);
        TLog log;
        ASSERT_EQ(FixFile({log, nullptr, nullptr}, "/w/a.t0", false, false, false), TFixOutcome::Written);
        const TFileFacts facts = [&] {
            TFileFacts f;
            disk.FactsAt("/w/a.t0", false, f);
            return f;
        }();
        EXPECT_EQ(facts.Owner, 1000u);
        EXPECT_EQ(facts.Group, c.GroupKept ? 50u : 1000u);
        EXPECT_EQ(facts.Mode, c.Mode);
        EXPECT_EQ(log.Has(owner), !c.OwnerKept);
        EXPECT_EQ(log.Has(group), !c.GroupKept);
        EXPECT_EQ(log.Lines.back(), "Готово.");
    }
    // The administrator keeps both, without a word.
    TSimFileSystem disk;
    disk.WriteFile("/w/a.t0", Fixable(), 0664, 0, 50);
    const TFileSystemOverride use(disk);
    TLog log;
    ASSERT_EQ(FixFile({log, nullptr, nullptr}, "/w/a.t0", true, false, false), TFixOutcome::Written);
    EXPECT_FALSE(log.Has(owner) || log.Has(group));
}

// A replace that the system refuses after the checks leaves nothing behind:
// no backup that is a second name of the file (it would follow the file's
// later changes), no copy, the file as it was. Played on the real disk as it
// happens: a colleague's group-writable file in a shared folder (setgid and
// sticky: only the file's or the folder's owner may replace it), and a file
// made immutable.
class TRealDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: files of other users, immutable files";
    }
    // Runs Fix in a child process as Uid with the groups given; its exit code.
    static int AsUser(uid_t Uid, gid_t Gid, std::vector<gid_t> Groups, const std::function<int()>& Fix)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgroups(Groups.size(), Groups.data()) != 0 || ::setresgid(Gid, Gid, Gid) != 0 ||
                ::setresuid(Uid, Uid, Uid) != 0)
                ::_exit(90);
            ::_exit(Fix());
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
    }
};

TEST_F(TRealDisk, ARefusedReplaceLeavesNoBackup)
{
    TScratch dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), 0, 4200), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 03777), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const fs::path file = shared / "colleague.t0";
    const std::string original = Fixable(5);
    std::ofstream(file, std::ios::binary) << original;
    ASSERT_EQ(::chown(file.c_str(), 4101, 4200), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "fix-dir" : "fix");
        const int code = AsUser(4100, 4100, {4100, 4200}, [&] {
            TLog log;
            try {
                if (batch) {
                    TBatchHooks hooks;
                    return FixFiles({log, nullptr, nullptr}, {file}, true, hooks).Fixed == 0 ? 0 : 1;
                }
                return FixFile({log, nullptr, nullptr}, file, true, false, false) == TFixOutcome::Written ? 1 : 2;
            } catch (const EFileWriteError&) {
                return 0;
            }
        });
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(fs::exists(shared / "colleague.t0.backup"));
        std::ifstream in(file, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);
        EXPECT_EQ(fs::hard_link_count(file), 1u);
        for (const auto& entry : fs::directory_iterator(shared))
            EXPECT_EQ(entry.path().filename(), "colleague.t0") << "left: " << entry.path();
    }
}

TEST_F(TRealDisk, AnImmutableFileGetsNoStrayCopy)
{
    TScratch dir;
    const fs::path file = dir / "locked.t0";
    const std::string original = Fixable(6);
    std::ofstream(file, std::ios::binary) << original;
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(fd);
        GTEST_SKIP() << "this file system keeps no immutable flag";
    }
    flags |= FS_IMMUTABLE_FL;
    const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    if (!set) GTEST_SKIP() << "the immutable flag cannot be set here";
    TLog log;
    bool refused = false;
    try {
        refused = FixFile({log, nullptr, nullptr}, file, true, false, false) != TFixOutcome::Written;
    } catch (const EFileWriteError& e) {
        refused = true;
        log.AddStatus(e.what());
    }
    const int clear = ::open(file.c_str(), O_RDONLY);
    flags &= ~FS_IMMUTABLE_FL;
    ::ioctl(clear, FS_IOC_SETFLAGS, &flags);
    ::close(clear);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(log.Has("Создание резервной копии файла."));
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename(), "locked.t0") << "left: " << entry.path();
}

} // namespace
