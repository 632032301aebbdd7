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
#include <future>

#include <sys/stat.h>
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
                if (contents.at(name) != original) {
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

} // namespace
