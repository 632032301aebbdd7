// The engine when its reader falls behind the device: polls that pile up
// while the program starts late or stands still, and replies that come twice.
#include "test_engine_support.h"

#include "formats/Samples.h"

using namespace tkv;
using namespace tkv::test;

namespace {

const std::string kNoStatus = "Контроллер не отвечает на команду запроса статуса, а значит не поддерживает "
                              "сезонный перевод часов - перепрораммирование не требуется.";

// Fixes the image as the window would and writes it back.
void FixAndWrite(TRig& Rig)
{
    Rig.onRead = [](TPD& pd) {
        pd.Image().resize(1024);
        pd.Image()[35] |= 0x08;
        pd.Image()[1023] = 0x42;
        EXPECT_TRUE(pd.StartWrite());
    };
    Rig.onWritten = [](TPD& pd) { pd.Disconnect(); };
}

// Steps until the device has seen Count commands of Code.
void RunUntil(TRig& Rig, std::uint8_t Code, int Count)
{
    for (int i = 0; i < 2000 && Rig.pd->Active() && static_cast<int>(Rig.Sent(Code).size()) < Count; ++i) {
        Rig.device->Step();
        Rig.loop.AdvanceBy(20);
    }
}

} // namespace

TEST(EngineDelays, PollsThatPiledUpGetOneAnswer)
{
    // The reader stands still at these points while the device goes on
    // polling at its own pace; each of the piled-up polls answered would be a
    // copy of the command that the device answers a turn late.
    struct Case {
        const char* name;
        std::uint8_t code; // pause once this many commands of code were sent
        int count;
        int polls;
    };
    const Case cases[] = {
        {"start late", 0x80, 0, 12}, {"asking the status", 0x8B, 1, 30}, {"reading", 0x81, 20, 50},
        {"writing", 0x82, 10, 50},   {"writing, longer", 0x82, 40, 200},
    };
    for (const Case& c : cases) {
        TRig rig;
        rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
        FixAndWrite(rig);
        ASSERT_TRUE(rig.Connect());
        if (c.code == 0x8B) rig.device->AnswerStatus = false;
        RunUntil(rig, c.code, c.count);
        const auto before = rig.port->Writes.size();
        rig.device->Hold = true;
        for (int i = 0; i < c.polls; ++i) rig.device->Step();
        rig.loop.AdvanceBy(100);
        rig.device->Release();
        EXPECT_LE(rig.port->Writes.size(), before + 1) << c.name;
        rig.device->AnswerStatus = true;
        rig.Run();
        EXPECT_EQ(rig.Count("written"), 1) << c.name;
        EXPECT_FALSE(rig.log.Has(kNoStatus)) << c.name;
        EXPECT_FALSE(rig.log.Has("Ошибки чтения!")) << c.name;
        EXPECT_FALSE(rig.log.Has("Ошибки записи!")) << c.name;
        EXPECT_EQ(Bytes(rig.device->Memory.begin(), rig.device->Memory.begin() + 1024), rig.pd->Image()) << c.name;
    }
}

TEST(EngineDelays, TheStatusRequestIsGivenUpOnlyAfterRealChances)
{
    struct Case {
        const char* name;
        int stepMs;   // the device's poll period
        bool gives;   // the engine gives up
        int withinMs; // and by then
    };
    // Eleven chances, and a second since the first request at least.
    const Case cases[] = {
        {"device polling every 20 ms", 20, true, 1100},
        {"device polling every 5 ms", 5, true, 1100},
        {"device polling every 100 ms", 100, true, 1300},
    };
    for (const Case& c : cases) {
        TRig rig;
        rig.device->AnswerStatus = false;
        ASSERT_TRUE(rig.Connect());
        rig.Run(2000, c.stepMs);
        EXPECT_TRUE(rig.log.Has(kNoStatus)) << c.name;
        EXPECT_LE(rig.LeftAt(), c.withinMs) << c.name;
        EXPECT_TRUE(rig.pd->NoChangeNeeded()) << c.name;
    }

    // Polls that piled up while the request was out are one chance, however many.
    TRig held;
    held.device->AnswerStatus = false;
    ASSERT_TRUE(held.Connect());
    RunUntil(held, 0x8B, 1);
    const int counted = held.pd->StatusRequests();
    for (int pause = 0; pause < 20; ++pause) {
        held.device->Hold = true;
        for (int i = 0; i < 15; ++i) held.device->Step();
        held.device->Release();
    }
    EXPECT_TRUE(held.pd->Active());
    EXPECT_LE(held.pd->StatusRequests(), counted + 1);
    EXPECT_FALSE(held.log.Has(kNoStatus));
}

TEST(EngineDelays, ALateCopyOfTheConfirmedBlockIsNotABadReply)
{
    struct Case {
        const char* name;
        std::uint8_t code;
        bool as83;
    };
    for (const Case c : {Case{"read", 0x81, false}, Case{"write", 0x82, false}, Case{"write 0x83", 0x82, true}}) {
        TRig rig;
        rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
        rig.device->WriteReplyAs83 = c.as83;
        FixAndWrite(rig);
        ASSERT_TRUE(rig.Connect());
        // Each block is read twice, written once.
        RunUntil(rig, c.code, c.code == 0x81 ? 19 : 10);
        // Block 8 is confirmed and 9 is in flight: twelve copies of 8 come back.
        ASSERT_EQ(rig.pd->BlockIndex(), 9) << c.name;
        Bytes reply{8};
        reply.insert(reply.end(), rig.pd->Image().begin() + 128, rig.pd->Image().begin() + 144);
        const Bytes copy = DevFrame(0xD3, c.as83 ? 0x83 : c.code, reply);
        for (int i = 0; i < 12; ++i) rig.port->Deliver(copy);
        rig.Run();
        EXPECT_EQ(rig.Count("written"), 1) << c.name;
        EXPECT_FALSE(rig.log.Has("Ошибки чтения!")) << c.name;
        EXPECT_FALSE(rig.log.Has("Ошибки записи!")) << c.name;
    }

    // Copies alone do not keep the link alive.
    TRig rig(2000);
    rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
    ASSERT_TRUE(rig.Connect());
    RunUntil(rig, 0x81, 9);
    Bytes reply{3};
    reply.insert(reply.end(), rig.device->Memory.begin() + 48, rig.device->Memory.begin() + 64);
    const auto from = rig.loop.NowMs();
    for (int i = 0; i < 1000 && rig.pd->Active(); ++i) {
        rig.port->Deliver(DevFrame(0xD3, 0x81, reply));
        rig.loop.AdvanceBy(10);
    }
    EXPECT_FALSE(rig.pd->Active());
    EXPECT_LE(rig.LeftAt() - from, 2000);
}
