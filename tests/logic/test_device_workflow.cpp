// The cable workflow over the real engine and a scripted device on virtual
// time: what it writes, what it keeps on disk while writing, and how a write
// cut short is finished by the next run.
#include "TempDir.h"

#include "formats/DeviceImageFix.h"
#include "fsys/Paths.h"
#include "fsys/Source.h"
#include "formats/Samples.h"
#include "link/test_engine_support.h"
#include "logic/DeviceWorkflow.h"
#include "logic/PendingWrite.h"
#include "logic/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

using namespace tkv;
using namespace tkv::test;

namespace {

const std::string kInterruptedFound = "Обнаружена прерванная запись конфигурации. Запись будет завершена.";
const std::string kWillFinish =
    "Запись конфигурации прервана, устройство записано не полностью. Запись будет завершена при следующем подключении.";
const std::string kHalfWritten =
    "Конфигурация устройства повреждена: контрольная сумма не сходится. Возможно, прошлая запись была прервана.";

// One run of the cable page against a device whose memory outlives the run.
struct TCableRun {
    TCableRun(Bytes& Memory, int Type = 2, int SizeCode = 1, int StopAfterBlocks = -1) : memory(Memory)
    {
        auto p = std::make_unique<TFakePort>(&loop);
        port = p.get();
        device = std::make_unique<TFakeDevice>(*port);
        device->Type = Type;
        device->SizeCode = SizeCode;
        device->Memory = Memory;
        pd = std::make_unique<TPD>(loop, log, 2000, std::move(p));
        workflow = std::make_unique<TDeviceWorkflow>(*pd, log);
        pd->OnConnect = [this] { workflow->LinkConnected(); };
        pd->OnConfigRead = [this] { workflow->ConfigRead(TFixUi{log}, false); };
        pd->OnConfigWritten = [this] { workflow->ConfigWritten(); };
        pd->OnDisconnect = [this] { workflow->LinkDisconnected(); };
        pd->OnProgress = [this, StopAfterBlocks](int, int) {
            // Stop pressed once so many blocks are confirmed.
            if (StopAfterBlocks >= 0 && device->Writes > 0 &&
                pd->Device().BlocksWritten == static_cast<std::size_t>(StopAfterBlocks) && pd->Active())
                pd->Disconnect();
        };
    }
    ~TCableRun() { pd.reset(); }

    void Run()
    {
        ASSERT_TRUE(pd->Connect("COM3"));
        for (int i = 0; i < 4000 && pd->Active(); ++i) {
            device->Step();
            loop.AdvanceBy(20);
        }
        memory = device->Memory;
    }

    Bytes& memory;
    TManualLoop loop;
    TLogLines log;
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
    std::copy(image.begin(), image.end(), out.begin());
    return out;
}

class DeviceWorkflow : public ::testing::Test {
protected:
    void SetUp() override { OverrideSettingsFolders(TSettingsFolders{Temp.Path() / "appdata", Temp.Path() / "bin"}); }
    void TearDown() override { OverrideSettingsFolders(std::nullopt); }
    bool Kept() const { return std::filesystem::exists(PendingWritePath("COM3")); }

    TTempDir Temp;
};

} // namespace

TEST_F(DeviceWorkflow, AWriteStoppedHalfWayIsFinishedByTheNextRun)
{
    // T = 1000 with a trailer of 32: 65 blocks are written.
    const Bytes original = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    const Bytes reference = ReferenceFix(original);
    for (int stopAfter : {1, 32, 64}) {
        Bytes memory = original;
        {
            TCableRun cut(memory, 2, 1, stopAfter);
            cut.Run();
            EXPECT_EQ(cut.device->Writes, stopAfter);
            EXPECT_FALSE(cut.workflow->Written()) << stopAfter;
            EXPECT_TRUE(cut.log.Has(kWillFinish)) << stopAfter;
            EXPECT_EQ(cut.device->Leaves, 2) << stopAfter;
        }
        ASSERT_TRUE(Kept()) << stopAfter;

        TCableRun next(memory);
        next.Run();
        EXPECT_TRUE(next.log.Has(kInterruptedFound)) << stopAfter;
        EXPECT_TRUE(next.workflow->Written()) << stopAfter;
        EXPECT_TRUE(next.log.Has("Конфигурация записана и проверена.")) << stopAfter;
        EXPECT_EQ(memory, reference) << stopAfter;
        EXPECT_FALSE(Kept()) << stopAfter;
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
        EXPECT_TRUE(run.log.Has("Правка не требуется: флаг уже установлен."));
        EXPECT_EQ(run.device->Writes, 0);
    }
    EXPECT_EQ(fixed, before);
    EXPECT_FALSE(Kept());

    // Flag set, body broken, no write of ours kept: damaged, nothing written.
    Bytes half = before;
    half[700] ^= 0x10;
    TCableRun run(half);
    run.Run();
    EXPECT_FALSE(run.workflow->NoChangeNeeded());
    EXPECT_FALSE(run.workflow->Written());
    EXPECT_TRUE(run.log.Has(kHalfWritten));
    EXPECT_FALSE(run.log.Has("Правка не требуется: флаг уже установлен."));
    EXPECT_EQ(run.device->Writes, 0);
}

TEST_F(DeviceWorkflow, AKeptWriteIsAppliedOnlyToTheDeviceItWasFor)
{
    const Bytes original = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    struct Case {
        const char* name;
        int type, sizeCode;
    };
    for (const Case& c : {Case{"another device type", 3, 1}, Case{"another memory size", 2, 2}}) {
        Bytes memory = original;
        {
            TCableRun cut(memory, 2, 1, 10);
            cut.Run();
        }
        ASSERT_TRUE(Kept()) << c.name;
        const Bytes half = memory;
        if (c.sizeCode == 2) memory.resize(4096, 0xFF);
        TCableRun other(memory, c.type, c.sizeCode);
        other.Run();
        EXPECT_FALSE(other.log.Has(kInterruptedFound)) << c.name;
        EXPECT_TRUE(other.log.Has(kHalfWritten)) << c.name;
        EXPECT_EQ(other.device->Writes, 0) << c.name;
        EXPECT_EQ(Bytes(memory.begin(), memory.begin() + 2048), half) << c.name;
        EXPECT_TRUE(Kept()) << c.name;
        RemovePendingWrite(*LoadPendingWrite("COM3"));
    }
}

TEST_F(DeviceWorkflow, AMemoryThatIsNeitherImageIsLeftAloneAndTheOldImageNamed)
{
    const Bytes original = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    Bytes memory = original;
    {
        TCableRun cut(memory, 2, 1, 10);
        cut.Run();
    }
    ASSERT_TRUE(Kept());
    const auto kept = LoadPendingWrite("COM3");
    ASSERT_TRUE(kept);
    // Something else changed a block behind the ones written.
    memory[16 * 40 + 3] ^= 0x55;
    const Bytes damaged = memory;
    TCableRun run(memory);
    run.Run();
    EXPECT_TRUE(run.log.Has(kHalfWritten));
    EXPECT_TRUE(run.log.Has("Конфигурация, прочитанная до прерванной записи, сохранена в файле \"" +
                            PathToUtf8(PendingBeforePath(*kept)) + "\"."));
    EXPECT_EQ(run.device->Writes, 0);
    EXPECT_EQ(memory, damaged);
    EXPECT_TRUE(Kept());
    // The file holds the configuration as it was, for the maker's tools.
    EXPECT_TRUE(std::filesystem::exists(PendingBeforePath(*kept)));
    EXPECT_EQ(kept->Before,
              Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(kept->Before.size())));
}

TEST_F(DeviceWorkflow, AReadBackThatDiffersIsAFailure)
{
    Bytes memory = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    TCableRun run(memory);
    run.device->CorruptBlock = 40;
    run.Run();
    EXPECT_FALSE(run.workflow->Written());
    EXPECT_TRUE(run.log.Has("Ошибка проверки: блок 40 в памяти устройства отличается от записанного."));
    EXPECT_FALSE(run.log.Has("Конфигурация записана и проверена."));
    EXPECT_FALSE(run.log.Has(kWillFinish));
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
    for (const auto& [stopAfter, state] : cuts) {
        Bytes memory = original;
        TCableRun cut(memory, 2, 1, stopAfter);
        cut.Run();
        cases.push_back({"cut after " + std::to_string(stopAfter), memory, state});
    }
    ASSERT_TRUE(Kept());
    const auto keptFiles = [&] {
        std::vector<std::pair<std::string, Bytes>> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(Temp.Path()))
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

    for (const Case& c : cases) {
        Bytes memory = c.memory;
        TCableRun run(memory);
        run.workflow->SetCheckOnly(true);
        run.Run();
        EXPECT_EQ(run.workflow->CheckedState(), c.state) << c.name;
        EXPECT_EQ(run.device->Writes, 0) << c.name;
        EXPECT_EQ(memory, c.memory) << c.name;
        EXPECT_FALSE(run.log.Has(kInterruptedFound)) << c.name;
        EXPECT_EQ(keptFiles(), keptBefore) << c.name;
    }
}

// The line after "Связь прервана." tells that the clock change is now off, and
// only a run that wrote the image and had it confirmed earns it.
TEST_F(DeviceWorkflow, OnlyAConfirmedWriteEndsWithTheClockChangeOffLine)
{
    const std::string kOff = "Автоматический переход на летнее/зимнее время в устройстве отключён.";
    const std::vector<std::string> kWrittenEnd{"Связь прервана.", "", kOff, ""};
    const std::vector<std::string> kPlainEnd{"Связь прервана.", ""};
    struct TCase {
        const char* Name;
        Bytes Memory;
        int StopAfterBlocks;
        int CorruptBlock;
        bool Verify;
        bool Off;
    };
    const Bytes fresh = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32);
    const TCase cases[] = {
        {"written and verified", fresh, -1, -1, true, true},
        {"written, device confirmed each block", fresh, -1, -1, false, true},
        {"flag already set", samples::MakeControllerDeviceMemory(2048, 1000, 64, 0, true), -1, -1, true, false},
        {"stopped half way", fresh, 10, -1, true, false},
        {"read-back differs", fresh, -1, 40, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes memory = c.Memory;
        TCableRun run(memory, 2, 1, c.StopAfterBlocks);
        run.pd->VerifyAfterWrite = c.Verify;
        run.device->CorruptBlock = c.CorruptBlock;
        run.Run();
        ASSERT_GE(run.log.lines.size(), 4u);
        const std::vector<std::string> end(run.log.lines.end() - (c.Off ? 4 : 2), run.log.lines.end());
        EXPECT_EQ(end, c.Off ? kWrittenEnd : kPlainEnd);
        EXPECT_EQ(std::count(run.log.lines.begin(), run.log.lines.end(), kOff), c.Off ? 1 : 0);
        std::filesystem::remove(PendingWritePath("COM3"));
    }

    // The next link through the same page, stopped before the device answers,
    // wrote nothing: its end has no such line.
    Bytes memory = fresh;
    TCableRun run(memory);
    run.Run();
    ASSERT_TRUE(run.log.Has(kOff));
    run.log.lines.clear();
    ASSERT_TRUE(run.pd->Connect("COM3"));
    run.pd->Disconnect();
    EXPECT_EQ(run.log.lines.back(), "");
    EXPECT_FALSE(run.log.Has(kOff));
}

TEST(PendingWriteMatch, NewUpToABlockAndOldFromThere)
{
    TPendingWrite w;
    w.Before.assign(64, 0xAA);
    w.After.assign(48, 0xBB);
    auto memory = [&](int newBlocks) {
        Bytes m = w.Before;
        std::fill(m.begin(), m.begin() + 16 * newBlocks, 0xBB);
        return m;
    };
    for (int k = 0; k <= 3; ++k) EXPECT_EQ(InterruptedAtBlock(w, memory(k).data(), 64), k) << k;
    Bytes mixed = memory(1);
    mixed[40] = 0xBB; // new again after an old block
    EXPECT_EQ(InterruptedAtBlock(w, mixed.data(), 64), -1);
    EXPECT_EQ(InterruptedAtBlock(w, memory(3).data(), 32), -1); // not read far enough
}

TEST(PreviousConfigName, PortTypeAndLocalDateSafeForAFileName)
{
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
