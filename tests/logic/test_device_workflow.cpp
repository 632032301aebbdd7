// The cable workflow over the real engine and a scripted device on virtual
// time: what it writes, what it keeps on disk while writing, and how a write
// cut short is finished by the next run on that device, whatever its port.
#include "TempDir.h"

#include "formats/Checksums.h"
#include "formats/DeviceImageFix.h"
#include "fsys/Paths.h"
#include "fsys/Source.h"
#include "formats/Samples.h"
#include "link/test_engine_support.h"
#include "logic/DeviceWorkflow.h"
#include "logic/KeptWrites.h"
#include "logic/Messages.h"
#include "logic/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace tkv;
using namespace tkv::test;

namespace {

namespace fs = std::filesystem;

const std::string kInterruptedFound = "Обнаружена прерванная запись конфигурации. Запись будет завершена.";
const std::string kWillFinish =
    "Запись конфигурации прервана, устройство записано не полностью. Запись будет завершена при следующем подключении.";
const std::string kUnchanged =
    "Запись конфигурации прервана до первого изменённого блока: память устройства не изменена.";
const std::string kUnverified = "Связь прервана до конца проверки: устройство подтвердило все изменённые блоки. "
                                "Проверка будет выполнена при следующем подключении.";
const std::string kConfirmed =
    "Прерванная ранее запись конфигурации подтверждена: память устройства содержит исправленную конфигурацию.";
const std::string kWillRewrite = "Конфигурация будет записана заново при следующем подключении этого устройства.";
const std::string kHalfWritten =
    "Конфигурация устройства повреждена: контрольная сумма не сходится. Возможно, прошлая запись была прервана.";
const std::string kDamaged = "Конфигурация испорчена, требуется замена.";
const std::string kAlreadySet = "Правка не требуется: флаг уже установлен.";
const std::string kVerified = "Конфигурация записана и проверена.";
// Matched with HasPrefix, because the name of the kept file follows it in the line.
const std::string kBeforeKeptPrefix = "Конфигурация, прочитанная до прерванной записи, сохранена в файле \"";

struct TView final : ICableView {
    int Ended = 0;
    void CableEnded() override { ++Ended; }
};

// One run of the cable page against a device whose memory outlives the run.
struct TCableRun {
    // Memory stays with the caller: the device works on a copy, and Run stores the result back. A
    // second TCableRun over the same vector is therefore the same device at its next connection.
    // The port belongs to pd after the move; port and device only refer to it, so neither may use
    // it once pd is gone.
    TCableRun(Bytes& Memory, int Type = 2, int SizeCode = 1, int StopAfterBlocks = -1) : memory(Memory)
    {
        auto p = std::make_unique<TFakePort>(&loop);
        port = p.get();
        device = std::make_unique<TFakeDevice>(*port);
        device->Type = Type;
        device->SizeCode = SizeCode;
        device->Memory = Memory;
        pd = std::make_unique<TPD>(loop, log, 2000, std::move(p));
        workflow = std::make_unique<TDeviceWorkflow>(*pd, log, loop, nullptr, view);
        // Stop pressed once so many blocks are confirmed.
        pd->OnProgress = [this, StopAfterBlocks](int, int) {
            // Progress may be reported more than once for the same count, and Active keeps Stop
            // from being called again after the link has ended. Asking for Writes > 0 leaves out
            // progress made before the first write. The default of -1 never stops the run.
            if (StopAfterBlocks >= 0 && device->Writes > 0 &&
                pd->Device().BlocksWritten == static_cast<std::size_t>(StopAfterBlocks) && pd->Active())
                workflow->Stop();
        };
    }
    ~TCableRun()
    {
        // The workflow refers to pd, so it goes first. The loop, log and view are declared earlier
        // and outlive both.
        workflow.reset();
        pd.reset();
    }

    void Run(const std::string& Port = "COM3", bool Check = false)
    {
        TCableRequest request;
        request.Port = Port;
        request.CheckOnly = Check;
        // ASSERT leaves only Run, not the test that called it, and memory is then not updated.
        ASSERT_EQ(workflow->Start(request), TCableStart::Started);
        // Device and loop advance in turn, without real waiting. A run that hangs ends after 4000
        // turns, or 80000 of virtual time, and fails the check below instead of blocking the test
        // program.
        for (int i = 0; i < 4000 && workflow->Running(); ++i) {
            device->Step();
            loop.AdvanceBy(20);
        }
        EXPECT_FALSE(workflow->Running());
        // CableEnded must come exactly once per run. The count is not reset here, so a second run
        // through the same object has to set it to 0 first.
        EXPECT_EQ(view.Ended, 1);
        memory = device->Memory;
    }

    bool Has(const std::string& Line) const { return log.Has(Line); }
    bool HasPrefix(const std::string& Prefix) const
    {
        return std::any_of(log.lines.begin(), log.lines.end(),
                           [&](const std::string& l) { return l.rfind(Prefix, 0) == 0; });
    }

    Bytes& memory;
    TManualLoop loop;
    TLogLines log;
    TView view;
    TFakePort* port = nullptr;
    std::unique_ptr<TFakeDevice> device;
    std::unique_ptr<TPD> pd;
    std::unique_ptr<TDeviceWorkflow> workflow;
};

// What an undisturbed fix leaves in the memory.
Bytes ReferenceFix(const Bytes& Memory)
{
    TLogLines quiet;
    Bytes image = Memory;
    EXPECT_EQ(FixDeviceImage(TFixUi{quiet}, image, false), TFixOutcome::Written);
    Bytes out = Memory;
    // Only the part covered by the image is replaced. The memory behind it stays as it was, so the
    // result can be compared with a device's whole memory.
    std::copy(image.begin(), image.end(), out.begin());
    return out;
}

// Points the settings folders into the test's own temporary folder, so kept writes are real files
// but never those of the user running the tests. Runs within one test share that folder, which is
// how a later run finds what an earlier one left. Temp is a member, so it exists before SetUp and
// is removed after TearDown.
class DeviceWorkflow : public ::testing::Test {
protected:
    void SetUp() override
    {
        OverrideSettingsFolders(TSettingsFolders{Temp.Path() / "appdata", Temp.Path() / "bin"});
        fs::create_directories(Temp.Path() / "bin");
    }
    void TearDown() override { OverrideSettingsFolders(std::nullopt); }
    std::size_t Kept() const { return LoadKeptWrites().Writes.size(); }
    void RemoveAllKept() const
    {
        for (const TKeptWrite& w : LoadKeptWrites().Writes) RemoveKeptWrite(w);
    }
    // Only the folder is wanted; the name x is a filler and no such file is made.
    fs::path KeptFolder() const { return ProgramDataFilePath("x").parent_path(); }

    TTempDir Temp;
};

} // namespace

TEST_F(DeviceWorkflow, AWriteStoppedHalfWayIsFinishedByTheNextRun)
{
    // T = 1000 with a trailer of 32: 65 blocks are written, of which the fix
    // changes blocks 2, 3 and 62 only.
    const Bytes original = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    const Bytes reference = ReferenceFix(original);
    struct TCase {
        int StopAfter;
        std::string CutLine;
        bool Kept;
        std::vector<std::string> NextLines;
        bool NextWrites;
    };
    // Blocks go out in order from 0. After 1 block only block 0 was sent, and the fix does not
    // change it. After 3, block 2 is new while 3 and 62 are old, so the memory is a mix and the
    // write must be kept. After 64 only block 64 is missing, which is the same in both images: the
    // next run finds the fix complete, confirms it and writes nothing.
    const TCase cases[] = {
        // Nothing the write changes had gone out: the device is as it was.
        {1, kUnchanged, false, {}, true},
        {3, kWillFinish, true, {kInterruptedFound, kVerified}, true},
        {32, kWillFinish, true, {kInterruptedFound, kVerified}, true},
        // Every changed block confirmed: the next read is the read-back.
        {64, kUnverified, true, {kConfirmed, kAlreadySet}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.StopAfter);
        Bytes memory = original;
        {
            TCableRun cut(memory, 2, 1, c.StopAfter);
            cut.Run();
            EXPECT_EQ(cut.device->Writes, c.StopAfter);
            EXPECT_FALSE(cut.workflow->Written());
            EXPECT_TRUE(cut.Has(c.CutLine));
            EXPECT_EQ(cut.device->Leaves, 2);
        }
        EXPECT_EQ(Kept(), c.Kept ? 1u : 0u);

        TCableRun next(memory);
        next.Run();
        for (const std::string& line : c.NextLines) EXPECT_TRUE(next.Has(line)) << line;
        EXPECT_EQ(next.workflow->Written(), c.NextWrites);
        // All four cases must end in the memory of an undisturbed fix, whether the next run wrote
        // again or only confirmed.
        EXPECT_EQ(memory, reference);
        EXPECT_EQ(Kept(), 0u);
    }
}

TEST_F(DeviceWorkflow, WhatTheFlagInTheHeaderMeans)
{
    // Fixed and whole: nothing to do, nothing written.
    Bytes fixed = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32, true);
    const Bytes before = fixed;
    {
        TCableRun run(fixed);
        run.Run();
        EXPECT_TRUE(run.workflow->NoChangeNeeded());
        EXPECT_FALSE(run.workflow->Written());
        EXPECT_TRUE(run.Has(kAlreadySet));
        EXPECT_EQ(run.device->Writes, 0);
    }
    EXPECT_EQ(fixed, before);
    EXPECT_EQ(Kept(), 0u);

    // Flag set, body broken, no write of ours kept: damaged, nothing written.
    Bytes half = before;
    // Byte 700 lies in block 43, far from the flag. The flag alone must not pass for a finished
    // fix when the checksum disagrees.
    half[700] ^= 0x10;
    TCableRun run(half);
    run.Run();
    EXPECT_FALSE(run.workflow->NoChangeNeeded());
    EXPECT_FALSE(run.workflow->Written());
    EXPECT_TRUE(run.Has(kHalfWritten));
    EXPECT_FALSE(run.Has(kAlreadySet));
    EXPECT_EQ(run.device->Writes, 0);
}

TEST_F(DeviceWorkflow, AKeptWriteBelongsToItsDeviceWhateverThePort)
{
    // Device A is cut short on COM3; device B is then fixed through COM3 and
    // a device damaged its own way is tried there; A comes back as COM7.
    const Bytes a = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    const Bytes b = samples::MakeControllerDeviceMemory(2048, 900, 48, 0);
    Bytes memoryA = a, memoryB = b;
    {
        TCableRun cut(memoryA, 2, 1, 10);
        cut.Run("COM3");
    }
    ASSERT_EQ(Kept(), 1u);
    // A copy, since the record and its file are gone by the end of the test, where the path is
    // still needed to check that.
    const TKeptWrite keptA = LoadKeptWrites().Writes.front();
    EXPECT_EQ(keptA.Port, "COM3");
    {
        TCableRun other(memoryB, 2, 1, 5);
        // Same port as A, but other contents. The kept write is matched by the memory that was
        // read, so A's must not be offered here.
        other.Run("COM3");
        EXPECT_FALSE(other.Has(kInterruptedFound));
        ASSERT_EQ(Kept(), 2u) << "B's write is kept beside A's, not instead of it";
    }
    {
        TCableRun other(memoryB);
        other.Run("COM3");
        EXPECT_TRUE(other.Has(kInterruptedFound));
        EXPECT_TRUE(other.Has(kVerified));
        EXPECT_EQ(memoryB, ReferenceFix(b));
    }
    ASSERT_EQ(Kept(), 1u) << "B's success leaves A's write alone";
    EXPECT_TRUE(fs::exists(KeptBeforePath(keptA)));

    // Damaged its own way, same type and size as A: the lines any damaged
    // device gets, and no word of A's file.
    Bytes damaged = samples::MakeControllerDeviceMemory(2048, 700, 64, 0);
    // One flipped bit breaks the image, and the memory fits no kept write. Nothing on disk can
    // then say what to write, so the device must be left alone.
    damaged[300] ^= 0x01;
    const Bytes damagedBefore = damaged;
    {
        TCableRun run(damaged);
        run.Run("COM3");
        EXPECT_TRUE(run.Has(kDamaged));
        EXPECT_FALSE(run.HasPrefix(kBeforeKeptPrefix));
        EXPECT_FALSE(run.Has(kInterruptedFound));
        EXPECT_EQ(run.device->Writes, 0);
    }
    EXPECT_EQ(damaged, damagedBefore);

    // A under another name: the start names the write waiting, then the run finishes it.
    TCableRun back(memoryA);
    // Lists the waiting writes before any device is connected; the line still names COM3, the port
    // of the interrupted run.
    back.workflow->ListKeptWrites();
    const std::string waiting = "Ожидает завершения прерванная запись конфигурации: порт COM3, тип устройства 2, ";
    EXPECT_TRUE(back.HasPrefix(waiting));
    EXPECT_TRUE(back.Has(kBeforeKeptPrefix + DisplayName(KeptBeforePath(keptA)) + "\"."));
#ifdef _WIN32
    back.Run("COM7"); // the adapter came back under another number
#else
    back.Run("/dev/ttyUSB1");
#endif
    EXPECT_TRUE(back.Has(kInterruptedFound));
    EXPECT_TRUE(back.Has(kVerified));
    EXPECT_EQ(memoryA, ReferenceFix(a));
    EXPECT_EQ(Kept(), 0u);
    EXPECT_FALSE(fs::exists(KeptBeforePath(keptA)));
}

// The cuts come after 10 and 20 blocks, but the fix changes only blocks 2, 3 and 62, so both
// memories end up identical. Nothing read from a device can tell which write is its own. What
// counts is that there are two records and that each finished device uses up one.
TEST_F(DeviceWorkflow, TwoDevicesThatHeldTheSameConfigurationKeepAWriteEach)
{
    const Bytes original = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    Bytes a = original, b = original;
    {
        TCableRun cut(a, 2, 1, 10);
        cut.Run("COM3");
    }
    {
        TCableRun cut(b, 2, 1, 20);
        cut.Run("COM4");
    }
    ASSERT_EQ(Kept(), 2u);
    // Either finishes with either write; each takes one.
    for (Bytes* m : {&b, &a}) {
        TCableRun run(*m);
        run.Run("COM5");
        EXPECT_TRUE(run.Has(kInterruptedFound));
        EXPECT_EQ(*m, ReferenceFix(original));
    }
    EXPECT_EQ(Kept(), 0u);

    // A third one never cut, fixed while a twin's write waits, leaves it waiting.
    Bytes c = original, d = original;
    {
        TCableRun cut(c, 2, 1, 10);
        cut.Run();
    }
    {
        TCableRun run(d);
        run.Run();
        // This memory is still wholly the old image, so it is no interrupted write, even though
        // the twin's record was made from the same configuration. The run makes its own write and
        // must not remove the other record on success.
        EXPECT_FALSE(run.Has(kInterruptedFound));
        EXPECT_TRUE(run.Has(kVerified));
    }
    EXPECT_EQ(Kept(), 1u);
}

TEST_F(DeviceWorkflow, AReadBackThatDiffersIsWrittenAgainByTheNextRun)
{
    const Bytes original = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    Bytes memory = original;
    {
        TCableRun run(memory);
        // The device ends up with other bytes in block 40 than were sent, so every block is
        // confirmed and only the read-back notices.
        run.device->CorruptBlock = 40;
        run.Run();
        EXPECT_FALSE(run.workflow->Written());
        EXPECT_TRUE(run.Has("Ошибка проверки: блок 40 в памяти устройства отличается от записанного."));
        EXPECT_TRUE(run.Has(kWillRewrite));
        EXPECT_FALSE(run.Has(kVerified));
        EXPECT_FALSE(run.Has(kWillFinish));
    }
    ASSERT_EQ(Kept(), 1u);
    // The bytes read back wrong are kept with the write. Block 40 now matches neither the old nor
    // the new image, and without this note the next run could not recognise the memory as its own.
    EXPECT_EQ(LoadKeptWrites().Writes.front().Wrong.size(), 1u);
    {
        // A check reports the interrupted state and stops there; the ordinary run below is the one
        // that finishes the write.
        TCableRun check(memory);
        check.Run("COM3", true);
        EXPECT_EQ(check.workflow->CheckedState(), TDeviceState::Interrupted);
    }
    TCableRun next(memory);
    next.Run();
    EXPECT_TRUE(next.Has(kInterruptedFound));
    EXPECT_TRUE(next.Has(kVerified));
    EXPECT_EQ(memory, ReferenceFix(original));
    EXPECT_EQ(Kept(), 0u);
}

TEST_F(DeviceWorkflow, ACheckTellsAWriteCutShortFromMemoryThatHoldsTogether)
{
    const Bytes original = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    struct Case {
        std::string name;
        Bytes memory;
        TDeviceState state;
    };
    std::vector<Case> cases;
    // Cut short after so many of 65 blocks, of which the fix changes blocks 2,
    // 3 and 62 only. Memory that is wholly the old image or wholly the new one
    // is judged as it is; a mix is a write cut short.
    const std::pair<int, TDeviceState> cuts[] = {
        {1, TDeviceState::FixNeeded},
        {3, TDeviceState::Interrupted},
        {32, TDeviceState::Interrupted},
        {63, TDeviceState::FlagSet},
    };
    // A cut after 63 has sent blocks 0 to 62, which includes the last changed one, so the memory
    // equals the whole new image. A cut after 1 has sent only block 0, and the memory equals the
    // old one. After 3 and 32 block 62 is still old.
    for (const auto& [stopAfter, state] : cuts) {
        Bytes memory = original;
        TCableRun cut(memory, 2, 1, stopAfter);
        cut.Run();
        cases.push_back({"cut after " + std::to_string(stopAfter), memory, state});
    }
    ASSERT_GT(Kept(), 0u);
    // Takes the path and contents of every regular file under the test's folder, so that a check
    // which adds, removes or rewrites any of them is noticed.
    const auto keptFiles = [&] {
        std::vector<std::pair<std::string, Bytes>> out;
        for (const auto& e : fs::recursive_directory_iterator(Temp.Path()))
            if (e.is_regular_file()) {
                std::vector<std::uint8_t> data;
                std::string error;
                TSourceFile file;
                EXPECT_EQ(file.Read(e.path(), 1 << 20, data, error), TReadResult::Ok);
                out.emplace_back(e.path().string(), data);
            }
        return out;
    };
    const auto keptBefore = keptFiles();

    // A check must change neither the device nor the disk. That also keeps the cases independent,
    // since they all run over the same kept files.
    for (const Case& c : cases) {
        Bytes memory = c.memory;
        TCableRun run(memory);
        run.Run("COM3", true);
        EXPECT_EQ(run.workflow->CheckedState(), c.state) << c.name;
        EXPECT_EQ(run.device->Writes, 0) << c.name;
        EXPECT_EQ(memory, c.memory) << c.name;
        EXPECT_FALSE(run.Has(kInterruptedFound)) << c.name;
        EXPECT_EQ(keptFiles(), keptBefore) << c.name;
    }
}

TEST_F(DeviceWorkflow, KeptFilesThatDoNotHoldTogetherAreRefusedByName)
{
    const Bytes original = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    Bytes memory = original;
    {
        TCableRun cut(memory, 2, 1, 10);
        cut.Run();
    }
    ASSERT_EQ(Kept(), 1u);
    const TKeptWrite kept = LoadKeptWrites().Writes.front();
    const Bytes good = [&] {
        std::ifstream in(kept.File, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }();
    // The device's memory after the cut. Each bad file is tried against a copy of it, and the last
    // run finishes the original.
    const Bytes half = memory;

    // An image to write that is not the fix of the image read, with its sum
    // made right, as an earlier version kept it.
    Bytes forged(std::begin("TKVWRIT1"), std::end("TKVWRIT1") - 1);
    // Least significant byte first: 2048 is 800 hex and becomes 00 08 00 00.
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) forged.push_back(static_cast<std::uint8_t>(v >> 8 * i));
    };
    // The length goes first, then the bytes, so "COM3" takes 4 + 4 bytes.
    auto putBytes = [&](const Bytes& b) {
        put32(static_cast<std::uint32_t>(b.size()));
        forged.insert(forged.end(), b.begin(), b.end());
    };
    // The order is the file's layout: port, device type, memory size, image read, image to write,
    // and a two-byte sum at the end.
    putBytes(Bytes{'C', 'O', 'M', '3'});
    put32(2);
    put32(2048);
    putBytes(kept.Before);
    Bytes zeroed = kept.After;
    // Blocks 0 to 4 keep the new contents and all from byte 80 on is zero. With a right sum the
    // file looks whole, so only a comparison with the fix of the image read can refuse it.
    std::fill(zeroed.begin() + 16 * 5, zeroed.end(), 0);
    putBytes(zeroed);
    // Makes room for the sum, which SetCrc16 then fills in.
    forged.resize(forged.size() + 2);
    SetCrc16(forged.data(), static_cast<int>(forged.size()));

    struct TCase {
        const char* Name;
        std::function<void(const fs::path&)> Make;
        std::string Reason;
    };
    // An empty Reason checks only that the file is refused by name. Opening a pipe without a
    // writer can block, and /dev/zero has no end, so these cases also show that the run does not
    // get stuck on a file that is not a regular one.
    const TCase cases[] = {
        {"truncated", [&](const fs::path& f) { WriteBytes(f, Bytes(good.begin(), good.end() - 9)); },
         "содержимое повреждено"},
        {"a byte flipped",
         [&](const fs::path& f) {
             Bytes b = good;
             b[100] ^= 0x20;
             WriteBytes(f, b);
         },
         "содержимое повреждено"},
        {"a forged image to write", [&](const fs::path& f) { WriteBytes(f, forged); }, "содержимое повреждено"},
        {"a folder", [](const fs::path& f) { fs::create_directories(f); }, ""},
#ifndef _WIN32
        {"a named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, ""},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, ""},
#endif
        {"two gigabytes",
         [](const fs::path& f) {
             std::ofstream(f, std::ios::binary).put('T');
             // Sets the size without writing the contents, so where the file system supports
             // sparse files this takes almost no space.
             fs::resize_file(f, std::uintmax_t(2) << 30);
         },
         "файл слишком большой"},
    };
    // The good record has to go first; otherwise it would match the device and the run would
    // finish the write despite the bad file.
    fs::remove(kept.File);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path file = KeptFolder() / "write-in-progress-COM3.bin";
        c.Make(file);
        Bytes device = half;
        TCableRun run(device);
        run.Run();
        const std::string refused = "Файл прерванной записи \"" + DisplayName(file) + "\" не используется: ";
        EXPECT_TRUE(run.HasPrefix(refused + c.Reason));
        EXPECT_FALSE(run.Has(kInterruptedFound));
        EXPECT_EQ(run.device->Writes, 0);
        EXPECT_EQ(device, half);
        // symlink_status looks at the link itself instead of following it to its target. A refused
        // file must stay on disk, so the test removes it before the next case; remove_all copes
        // with the folder as well and deletes a link without its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "left where it is";
        fs::remove_all(file);
    }

    // The good file back: the device is finished.
    WriteBytes(kept.File, good);
    TCableRun run(memory);
    run.Run();
    EXPECT_TRUE(run.Has(kInterruptedFound));
    EXPECT_EQ(memory, ReferenceFix(original));
}

TEST_F(DeviceWorkflow, NoWriteWithoutItsSafetyCopy)
{
    // The folder for kept writes cannot be made: a file stands where it would be.
    WriteText(Temp.Path() / "appdata" / "Velmorit LTD" / "TKV", "not a folder");
    const Bytes original = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    Bytes memory = original;
    TCableRun run(memory);
    run.Run();
    // The record has to be on disk before the first block goes out, since it is all a later run
    // could finish from. When it cannot be saved, the run ends with no block written and the
    // memory as it was.
    EXPECT_TRUE(run.HasPrefix("Не удалось сохранить сведения о записи ("));
    EXPECT_EQ(run.device->Writes, 0);
    EXPECT_EQ(run.device->Leaves, 2) << "out of programming mode at once";
    EXPECT_FALSE(run.workflow->Written());
    EXPECT_EQ(memory, original);
}

// The line after "Связь прервана." tells that the clock change is now off, and
// only a run that wrote the image and had it confirmed earns it; a run that
// did not ends with what to do next.
TEST_F(DeviceWorkflow, OnlyAConfirmedWriteEndsWithTheClockChangeOffLine)
{
    const std::string kOff = "Автоматический переход на летнее/зимнее время в устройстве отключён.";
    struct TCase {
        const char* Name;
        Bytes Memory;
        int StopAfterBlocks;
        int CorruptBlock;
        bool Verify;
        bool Off;
        const char* Next; // the run's last line, or none
    };
    const Bytes fresh = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    // In the second row the read-back is switched off and the device's confirmation of each block
    // is enough for the line. A stop after 10 blocks leaves block 62 old. The corrupted block 40
    // passes every confirmation and fails only at the read-back.
    const TCase cases[] = {
        {"written and verified", fresh, -1, -1, true, true, nullptr},
        {"written, device confirmed each block", fresh, -1, -1, false, true, nullptr},
        {"flag already set", samples::MakeControllerDeviceMemory(2048, 1000, 64, 0, true), -1, -1, true, false,
         nullptr},
        {"stopped half way", fresh, 10, -1, true, false, tkv::msg::kNextFinishWrite},
        {"read-back differs", fresh, -1, 40, true, false, tkv::msg::kNextVerify},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes memory = c.Memory;
        TCableRun run(memory, 2, 1, c.StopAfterBlocks);
        run.pd->VerifyAfterWrite = c.Verify;
        run.device->CorruptBlock = c.CorruptBlock;
        run.Run();
        // Each message is followed by an empty line. The expected end is put together in the order
        // of the log: link closed, clock change off, stopped by the user, what to do next. The
        // stopped case thus expects six lines.
        std::vector<std::string> want{"Связь прервана.", ""};
        if (c.Off) want.insert(want.end(), {kOff, ""});
        if (c.StopAfterBlocks >= 0) want.insert(want.end(), {tkv::msg::kStoppedDuringWrite, ""});
        if (c.Next) want.insert(want.end(), {c.Next, ""});
        ASSERT_GE(run.log.lines.size(), want.size());
        // The tail is compared as a whole, so an extra line after the expected ones fails too. The
        // size check above keeps the subtraction within the log.
        const std::vector<std::string> end(run.log.lines.end() - std::ptrdiff_t(want.size()), run.log.lines.end());
        EXPECT_EQ(end, want);
        EXPECT_EQ(std::count(run.log.lines.begin(), run.log.lines.end(), kOff), c.Off ? 1 : 0);
        // The stopped and the differing case leave a record behind, and the next case must start
        // without one.
        RemoveAllKept();
    }

    // The next link through the same page, stopped before the device answers,
    // wrote nothing: its end has no such line.
    Bytes memory = fresh;
    TCableRun run(memory);
    run.Run();
    ASSERT_TRUE(run.Has(kOff));
    // The same workflow object is used again, so a result remembered from the first run would show
    // up in the second. The log and the counter are cleared to see only what the second run adds.
    run.log.lines.clear();
    run.view.Ended = 0;
    TCableRequest request;
    request.Port = "COM3";
    ASSERT_EQ(run.workflow->Start(request), TCableStart::Started);
    // The device has not been stepped since Start, so it cannot have answered.
    run.workflow->Stop();
    EXPECT_EQ(run.log.lines.back(), "");
    EXPECT_FALSE(run.Has(kOff));
    EXPECT_EQ(run.view.Ended, 1);
}

TEST(KeptWriteMatch, WhatAMemoryIsToAKeptWrite)
{
    // Three blocks of memory; the fix changes blocks 0 and 2.
    TKeptWrite w;
    w.Type = 2;
    w.MemorySize = 64;
    // 48 bytes are three blocks of 16. Byte 3 lies in block 0 and byte 40 in block 2; block 1 is
    // the same in both images and so says nothing about how far a write got.
    w.Before.assign(48, 0xAA);
    w.After = w.Before;
    w.After[3] = 0xBB;
    w.After[40] = 0xBB;
    // Contents a block was once read back with, other than what was written. A memory holding
    // exactly these bytes in that block still belongs to this write.
    TKeptBlock wrong;
    wrong.Index = 2;
    wrong.Bytes.fill(0x77);
    w.Wrong.push_back(wrong);
    TKeptBlock wrongFirst;
    wrongFirst.Index = 0;
    wrongFirst.Bytes.fill(0x55);
    w.Wrong.push_back(wrongFirst);
    // Builds the old image, fills the memory behind it up to 64 bytes, then puts in the new
    // contents of the given blocks.
    auto memory = [&](std::initializer_list<int> NewBlocks) {
        Bytes m = w.Before;
        m.resize(64, 0xFF);
        for (int b : NewBlocks) std::copy(w.After.begin() + 16 * b, w.After.begin() + 16 * b + 16, m.begin() + 16 * b);
        return m;
    };
    Bytes wrongAt2 = memory({0, 1});
    std::fill(wrongAt2.begin() + 32, wrongAt2.begin() + 48, 0x77);
    Bytes otherAt2 = wrongAt2;
    otherAt2[33] = 0x78;
    Bytes wrongThenOld = memory({});
    std::fill(wrongThenOld.begin(), wrongThenOld.begin() + 16, 0x55);
    Bytes oldAfterNew = memory({0, 2});
    oldAfterNew[20] = 0x11; // block 1 neither
    struct TCase {
        const char* Name;
        Bytes Memory;
        int Type;
        std::size_t Have;
        TKeptMatch Match;
    };
    // Blocks are written in order, so a cut leaves new ones in front and old ones behind. An old
    // block 0 with a new block 2 cannot come from a cut and is no match. A remembered wrong block
    // counts as written, but only byte for byte: 78 instead of 77 at byte 33 is enough to refuse
    // it. A read of 48 bytes covers the image and suffices, one of 32 does not.
    const TCase cases[] = {
        {"the old image", memory({}), 2, 64, TKeptMatch::Untouched},
        {"the new image", memory({0, 1, 2}), 2, 64, TKeptMatch::Finished},
        {"new up to block 1, old behind", memory({0}), 2, 64, TKeptMatch::Interrupted},
        {"new up to block 2, old behind", memory({0, 1}), 2, 48, TKeptMatch::Interrupted},
        {"new again after an old block", memory({2}), 2, 64, TKeptMatch::None},
        {"new but a block read back wrong", wrongAt2, 2, 64, TKeptMatch::Interrupted},
        {"that block wrong another way", otherAt2, 2, 64, TKeptMatch::None},
        {"a block confirmed wrong, old behind it", wrongThenOld, 2, 64, TKeptMatch::Interrupted},
        {"a block of neither", oldAfterNew, 2, 64, TKeptMatch::None},
        {"another device type", memory({0}), 3, 64, TKeptMatch::None},
        {"not read far enough", memory({0}), 2, 32, TKeptMatch::None},
    };
    for (const TCase& c : cases) EXPECT_EQ(MatchKeptWrite(w, c.Type, 64, c.Memory.data(), c.Have), c.Match) << c.Name;
    EXPECT_EQ(MatchKeptWrite(w, 2, 128, memory({0}).data(), 64), TKeptMatch::None) << "another memory size";
}

TEST(PreviousConfigName, PortTypeAndLocalDateSafeForAFileName)
{
    // Local noon on 15 December 2026; months count from 0, so 11 is December. mktime reads the
    // fields as local time and the name uses the local date, so the result does not depend on the
    // time zone of the machine. With -1 mktime works out itself whether summer time applies.
    std::tm noon{};
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = 11;
    noon.tm_mday = 15;
    noon.tm_hour = 12;
    noon.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&noon));
    struct TCase {
        const char* Port;
        int Type;
        const char* Ext;
        const char* Expected;
    };
    // The name is port, type and date joined by underscores. Only the last part of a path is used,
    // and an empty port leaves out its underscore as well. An extension given without its dot gets
    // one. Characters such as : | ? * < > quotes and tabs each become an underscore, while spaces
    // and Cyrillic letters stay.
    const TCase cases[] = {
        {"COM5", 3, ".t0", "COM5_3_2026-12-15.t0"},
        {"COM12", 17, "g0", "COM12_17_2026-12-15.g0"},
        {"/dev/ttyUSB0", 3, ".t0", "ttyUSB0_3_2026-12-15.t0"},
        {"\\\\.\\COM12", 3, ".g0", "COM12_3_2026-12-15.g0"},
        {"", 2, ".t0", "2_2026-12-15.t0"},
        {"a:b|c?d*e<f>g\"h\ti", 1, ".t0", "a_b_c_d_e_f_g_h_i_1_2026-12-15.t0"},
        {"порт 1", 4, ".g0", "порт 1_4_2026-12-15.g0"},
    };
    for (const TCase& c : cases) EXPECT_EQ(PreviousConfigName(c.Port, c.Type, c.Ext, when), c.Expected) << c.Port;
}
