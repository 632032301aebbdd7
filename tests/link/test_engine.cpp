/*
 * Runs whole sessions of the TPD engine against a simulated device, port and clock, and checks
 * what goes out on the line, what the user is told and how the link ends. A test sets up the
 * device's memory and faults on a TRig, installs the onRead and onWritten hooks, connects, then
 * runs the loop or steps device and clock by hand. The hooks steer the session: StartWrite inside
 * onRead leads on to writing, Disconnect ends the link. The verdict comes from the recorded
 * frames, the device's counters, the log lines and the event list.
 */
#include "test_engine_support.h"

#include "formats/Samples.h"

using namespace tkv;
using namespace tkv::test;

namespace {

// Frame layout: marker, number of bytes in code and payload together, code, payload, then the low
// byte of the sum of everything before it. Here 0xD3 + 0x02 + 0x80 + 0x00 = 0x155, so the last
// byte is 0x55.
const Bytes kEnter{0xD3, 0x02, 0x80, 0x00, 0x55};
const Bytes kStatus{0xD3, 0x02, 0x8B, 0x00, 0x60};
const Bytes kReadFlash0{0xD3, 0x02, 0x81, 0x00, 0x56};
const Bytes kLeave{0xD3, 0x02, 0x8F, 0x00, 0x64};

const std::string kConnecting = "Подключение устройства.";
const std::string kStatusLine = "Получен ответ на команду статуса.";
const std::string kReading = "Чтение конфигурации.";
const std::string kDisconnecting = "Отключение устройства.";
const std::string kWindowClosed = "Связь прервана.";

// Gives the bar's events for positions 0 to count - 1: Progress(64, 2) is "progress 64 0" and
// "progress 64 1". A transfer of 64 blocks is expected with a count of 63, since its last block
// brings the reset to 0 instead.
std::vector<std::string> Progress(int max, int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("progress " + std::to_string(max) + " " + std::to_string(i));
    return out;
}

} // namespace

TEST(Engine, ReadsFixesAndWritesBackAController)
{
    TRig rig;
    rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64, 0, false);
    const Bytes original = rig.device->Memory;
    rig.onRead = [](TPD& pd) {
        // Cut to 1024 bytes, the image gives 1024 / 16 = 64 blocks to write, and the device's
        // memory from 1024 on must stay as it was. The changes at 35 and 1023 touch the first part
        // and the very last byte, so a lost final block would show.
        pd.Image().resize(1024);
        pd.Image()[35] |= 0x08;
        pd.Image()[1023] = 0x42;
        EXPECT_TRUE(pd.StartWrite());
    };
    rig.onWritten = [](TPD& pd) { pd.Disconnect(); };

    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(rig.port->OpenedPath, "//./COM3");
    EXPECT_EQ(rig.port->OpenedBaud, 10417u);
    // Opening raises RTS and then drops DTR; comparing the whole vector pins the order and rules
    // out further line changes.
    EXPECT_EQ(rig.port->Escapes, (std::vector<int>{SETRTS, CLRDTR}));
    EXPECT_TRUE(rig.pd->IsWaitingForDevice());
    rig.Run();

    // The exchange opens with these frames, in this order.
    ASSERT_GE(rig.port->Writes.size(), 3u);
    EXPECT_EQ(rig.port->Writes[0].bytes, kEnter);
    EXPECT_EQ(rig.port->Writes[1].bytes, kStatus);
    EXPECT_EQ(rig.port->Writes[2].bytes, kReadFlash0);

    // The image ends at 1000 with erased memory behind it: 64 blocks are read,
    // each until two reads agree.
    EXPECT_EQ(rig.device->Reads, 2 * 64);
    EXPECT_EQ(rig.device->Writes, 64);
    EXPECT_EQ(rig.device->Leaves, 2);
    EXPECT_EQ(Bytes(rig.device->Memory.begin(), rig.device->Memory.begin() + 1024), rig.pd->Image());
    EXPECT_EQ(Bytes(rig.device->Memory.begin() + 1024, rig.device->Memory.end()),
              Bytes(original.begin() + 1024, original.end()));

    std::vector<std::string> expected{"connect"};
    // While reading, the bar's maximum is the whole memory, 2048 / 16 = 128 blocks, although the
    // read stops after 64. Writing has the image's own length as its maximum, 1024 / 16 = 64. The
    // reset to 0 carries 128 after both.
    for (auto& e : Progress(128, 63)) expected.push_back(e);
    expected.insert(expected.end(), {"progress 128 0", "read"});
    for (auto& e : Progress(64, 63)) expected.push_back(e);
    expected.insert(expected.end(), {"progress 128 0", "written", "disconnect"});
    EXPECT_EQ(rig.events, expected);

    EXPECT_EQ(rig.log.lines,
              (std::vector<std::string>{kConnecting, kStatusLine, kReading, kDisconnecting, "", kWindowClosed, ""}));
    EXPECT_FALSE(rig.pd->Active());
    EXPECT_FALSE(rig.port->Opened());
    EXPECT_FALSE(rig.pd->NoChangeNeeded());
}

TEST(Engine, LeavesProgrammingModeWithTwoFramesBeforeClosing)
{
    TRig rig;
    rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64, 0, false);
    rig.onRead = [](TPD& pd) { pd.Disconnect(); };
    ASSERT_TRUE(rig.Connect());
    rig.Run();

    const auto& w = rig.port->Writes;
    // Guards the indexing below: with fewer than two frames the unsigned w.size() - 2 would wrap
    // round.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[w.size() - 2].bytes, kLeave);
    EXPECT_EQ(w.back().bytes, kLeave);
    EXPECT_EQ(w.back().at - w[w.size() - 2].at, 150);
    // Laid in separate slots: the first may not have left when the second is laid.
    EXPECT_NE(w.back().address, w[w.size() - 2].address);
    // Both were handed to the port before it was closed.
    EXPECT_EQ(rig.port->ClosedAfterWrites, w.size());
    EXPECT_FALSE(rig.port->Opened());
}

TEST(Engine, DisconnectOutsideProgrammingModeSendsNothing)
{
    TRig rig;
    ASSERT_TRUE(rig.Connect());
    // The device stays in normal mode, so the link counts as connected but has no programming mode
    // to leave. Enter requests may have gone out by then, so the number of writes is compared with
    // its value before the call, not with zero.
    rig.device->EnterProgramming = false;
    rig.Run(3);
    ASSERT_TRUE(rig.pd->Connected());
    const auto before = rig.port->Writes.size();
    rig.pd->Disconnect();
    EXPECT_EQ(rig.port->Writes.size(), before);
    EXPECT_TRUE(rig.loop.Sleeps.empty());
    EXPECT_FALSE(rig.port->Opened());

    // Nothing open at all, or closed already: one end per Connect, so nothing.
    TRig idle;
    idle.pd->Disconnect();
    EXPECT_TRUE(idle.log.lines.empty());
    EXPECT_TRUE(idle.events.empty());
    rig.pd->Disconnect();
    EXPECT_EQ(std::count(rig.events.begin(), rig.events.end(), "disconnect"), 1);
}

TEST(Engine, AFlagAlreadySetDoesNotStopTheRead)
{
    // Whether the image is whole is known only at its end; the read goes on
    // there and leaves the verdict to the image fix.
    TRig rig;
    rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 40, 0, true);
    rig.onRead = [](TPD& pd) { pd.Disconnect(); };
    ASSERT_TRUE(rig.Connect());
    rig.Run();
    EXPECT_EQ(rig.device->Reads, 2 * 64);
    EXPECT_EQ(rig.device->Writes, 0);
    EXPECT_EQ(rig.Count("read"), 1);
    EXPECT_EQ(rig.log.lines,
              (std::vector<std::string>{kConnecting, kStatusLine, kReading, kDisconnecting, "", kWindowClosed, ""}));
    EXPECT_FALSE(rig.pd->NoChangeNeeded());
    // 64 blocks of 16 bytes: a block read twice counts once here, while Reads counts both
    // requests.
    EXPECT_EQ(rig.pd->Device().BytesRead, 1024u);
}

TEST(Engine, ReadEndsWhereTheImageEnds)
{
    struct Case {
        const char* name;
        int type;
        Bytes memory;
        int reads;
    };
    Bytes damaged = samples::MakeControllerDeviceMemory(2048, 1000, 64, 0, false);
    damaged[500] ^= 0x01; // body sum no longer holds
    // With a trailer the count is its end rounded up to whole blocks: 1048 needs 66 blocks, 1056
    // bytes. Without one the block at 1008 is still read, which makes 64. Where the end cannot be
    // confirmed, and for types 6 and 9, the read runs through all 2048 / 16 = 128 blocks.
    const Case cases[] = {
        {"no trailer: first block boundary behind T", 2, samples::MakeControllerDeviceMemory(2048, 1000, 64), 64},
        {"trailer of 40 at 1008 ends at 1048", 3, samples::MakeControllerDeviceMemory(2048, 1000, 64, 40), 66},
        {"damaged body: whole memory", 4, damaged, 128},
        {"no room for an end marker: whole memory", 2, samples::MakeControllerDeviceMemory(2048, 2040, 64), 128},
        {"type 6 is read whole", 6, samples::MakeControllerDeviceMemory(2048, 1000, 64), 128},
        {"type 9 is read whole", 9, samples::MakeSignalDeviceMemory(2048, 64), 128},
    };
    for (const Case& c : cases) {
        TRig rig;
        rig.device->Type = c.type;
        rig.device->Memory = c.memory;
        rig.onRead = [](TPD& pd) { pd.Disconnect(); };
        ASSERT_TRUE(rig.Connect());
        rig.Run();
        EXPECT_EQ(rig.device->Reads, 2 * c.reads) << c.name; // twice each
        EXPECT_EQ(rig.Count("read"), 1) << c.name;
        EXPECT_EQ(Bytes(rig.pd->Image().begin(), rig.pd->Image().begin() + 16 * c.reads),
                  Bytes(c.memory.begin(), c.memory.begin() + 16 * c.reads))
            << c.name;
    }
}

TEST(Engine, DeviceTypesDecideWhetherToGoOn)
{
    const std::string unknown = "Устройство не опознано. Перепрограммирование проводиться не будет.";
    const std::string noSeason =
        "Устройство не поддерживает сезонный перевод часов. Перепрограммирование не требуется.";
    struct Case {
        int type;
        std::string line; // empty: reading starts
        bool noChange;
    };
    // Three outcomes: types 2, 3, 4, 6 and 9 go on to reading; 1, 5, 7 and 8 are known but need no
    // change; 0, 10 and 15 are not recognised. Only the middle group sets NoChangeNeeded, so a
    // caller can tell "nothing to do" from "unknown device". The type travels in four bits of the
    // status reply, which makes 15 the largest.
    const Case cases[] = {{0, unknown, false}, {1, noSeason, true}, {2, "", false},       {3, "", false},
                          {4, "", false},      {5, noSeason, true}, {6, "", false},       {7, noSeason, true},
                          {8, noSeason, true}, {9, "", false},      {10, unknown, false}, {15, unknown, false}};
    for (const Case& c : cases) {
        TRig rig;
        rig.device->Type = c.type;
        rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
        rig.onRead = [](TPD& pd) { pd.Disconnect(); };
        ASSERT_TRUE(rig.Connect());
        rig.Run();
        if (c.line.empty()) {
            EXPECT_TRUE(rig.log.Has(kReading)) << c.type;
            EXPECT_GT(rig.device->Reads, 0) << c.type;
        } else {
            // The status is asked in programming mode, so even a refusal before the first read has
            // to send the two leave frames.
            EXPECT_EQ(rig.log.lines, (std::vector<std::string>{kConnecting, kStatusLine, c.line, kDisconnecting, "",
                                                               kWindowClosed, ""}))
                << c.type;
            EXPECT_EQ(rig.device->Reads, 0) << c.type;
            EXPECT_EQ(rig.device->Leaves, 2) << c.type;
        }
        EXPECT_EQ(rig.pd->NoChangeNeeded(), c.noChange) << c.type;
    }
}

TEST(Engine, MemoryKindAndSizeCodeGiveTheMemoryOrARefusal)
{
    const std::string tooLarge = "Слишком большой размер памяти устройства, устройство не опознано.";
    struct Case {
        int kind, code;
        std::uint32_t size; // 0: refused
        std::string line;   // the refusal's own line, if any
        std::uint8_t readCode;
    };
    // Kinds 0 and 2 are flash, with a size of 1024 << code: code 2 gives 4096. Kind 1 is EEPROM,
    // with 16 << code: code 1 gives 32 and code 8 gives 4096, while code 0 means no memory at all.
    // 4096 bytes is the largest size accepted; flash code 3 and EEPROM code 9 would both be 8192
    // and are refused as too large. Codes above 8 for flash and above 9 for EEPROM are unknown, as
    // are other kinds.
    const Case cases[] = {
        {0, 0, 1024, "", 0x81},
        {2, 2, 4096, "", 0x81},
        {0, 3, 0, tooLarge, 0x81},
        {0, 8, 0, tooLarge, 0x81},
        {0, 9, 0, "Неизвестный тип размера Flash - 9", 0x81},
        {2, 15, 0, "Неизвестный тип размера Flash - 15", 0x81},
        {1, 0, 0, "EEPROM имеет нулевой размер.", 0x85},
        {1, 1, 32, "", 0x85},
        {1, 8, 4096, "", 0x85},
        {1, 9, 0, tooLarge, 0x85},
        {1, 10, 0, "Неизвестный тип размера EEPROM - 10", 0x85},
        {3, 1, 0, "Неизвестный тип памяти устройства - 3", 0x81},
        {15, 0, 0, "Неизвестный тип памяти устройства - 15", 0x81},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.kind) + "/" + std::to_string(c.code);
        TRig rig;
        rig.device->Type = 6; // read whole: the read covers the memory exactly
        rig.device->MemoryKind = c.kind;
        rig.device->SizeCode = c.code;
        rig.onRead = [](TPD& pd) { pd.Disconnect(); };
        ASSERT_TRUE(rig.Connect());
        // The largest memory has 4096 / 16 = 256 blocks, each read twice, so at least 512
        // exchanges must fit into the run.
        rig.Run(20000, 5);
        if (c.size) {
            EXPECT_EQ(rig.pd->MemorySize(), c.size) << name;
            EXPECT_EQ(rig.device->Reads, 2 * static_cast<int>(c.size / 16)) << name; // twice each
            EXPECT_EQ(rig.pd->Image().size(), c.size) << name;
            ASSERT_FALSE(rig.Sent(c.readCode).empty()) << name;
            EXPECT_EQ(rig.Sent(c.readCode)[0],
                      (Bytes{0xD3, 0x02, c.readCode, 0x00, static_cast<std::uint8_t>(0xD3 + 0x02 + c.readCode)}))
                << name;
        } else {
            std::vector<std::string> expected{kConnecting, kStatusLine};
            if (!c.line.empty()) expected.push_back(c.line);
            expected.insert(expected.end(), {kDisconnecting, "", kWindowClosed, ""});
            EXPECT_EQ(rig.log.lines, expected) << name;
            EXPECT_EQ(rig.device->Reads, 0) << name;
        }
    }
}

TEST(Engine, WritesToEepromWithItsOwnCodesAndAcceptsTheWrittenReply)
{
    TRig rig;
    rig.device->Type = 9;
    rig.device->MemoryKind = 1;
    rig.device->SizeCode = 4; // 256 bytes
    rig.device->Memory = samples::MakeSignalDeviceMemory(256, 64);
    // The device confirms writes with code 0x83 instead of echoing the write command's own code.
    // The engine has to take that as success, otherwise the transfer would not get through its 256
    // / 16 = 16 blocks with one write each.
    rig.device->WriteReplyAs83 = true;
    rig.onRead = [](TPD& pd) {
        pd.Image()[5] |= 0x01;
        pd.StartWrite();
    };
    rig.onWritten = [](TPD& pd) { pd.Disconnect(); };
    ASSERT_TRUE(rig.Connect());
    rig.Run();
    EXPECT_EQ(rig.device->Reads, 2 * 16);
    EXPECT_EQ(rig.device->Writes, 16);
    EXPECT_EQ(rig.Sent(0x86).size(), 16u);
    EXPECT_TRUE(rig.Sent(0x82).empty());
    EXPECT_EQ(rig.device->Memory, rig.pd->Image());
    EXPECT_EQ(rig.Count("written"), 1);
}

TEST(Engine, TenBadRepliesInARowEndTheTransfer)
{
    struct Case {
        bool write;
        int bad;
        bool survives;
    };
    // Nine and ten sit on either side of the limit: after nine bad replies a good one still lets
    // the transfer finish, while the tenth ends it.
    for (const Case c : {Case{false, 9, true}, Case{false, 10, false}, Case{true, 9, true}, Case{true, 10, false}}) {
        const std::string name = std::string(c.write ? "write " : "read ") + std::to_string(c.bad);
        TRig rig;
        rig.device->Type = 6;
        rig.device->SizeCode = 0; // 1024 bytes
        rig.device->Memory = samples::MakeControllerDeviceMemory(1024, 1000, 64);
        if (!c.write) rig.device->BadReads = c.bad;
        rig.onRead = [&](TPD& pd) {
            // Write faults are armed only once the read is over; read faults are set before
            // connecting and are used up by the first block.
            rig.device->BadWrites = c.write ? c.bad : 0;
            pd.StartWrite();
        };
        rig.onWritten = [](TPD& pd) { pd.Disconnect(); };
        ASSERT_TRUE(rig.Connect());
        rig.Run();
        const std::string line = c.write ? "Ошибки записи!" : "Ошибки чтения!";
        EXPECT_EQ(rig.log.Has(line), !c.survives) << name;
        EXPECT_EQ(rig.Count("written"), c.survives ? 1 : 0) << name;
        if (c.survives) {
            EXPECT_EQ(rig.device->Memory, rig.pd->Image()) << name;
        } else {
            // Each bad reply is followed by the same block once more.
            const auto sent = rig.Sent(c.write ? 0x82 : 0x81);
            // Ten requests for ten bad replies, with no eleventh. Equal first and last frames show
            // that the engine stayed on the same block.
            ASSERT_EQ(sent.size(), 10u) << name;
            EXPECT_EQ(sent.front(), sent.back()) << name;
        }
    }
}

TEST(Engine, StatusRequestIsGivenUpAfterElevenUnansweredTurnsAndASecond)
{
    // Both conditions must hold before the engine gives up. At 20 ms a step, eleven requests are
    // through long before a second has passed, so the time decides and more requests go out. At
    // 100 ms, the eleventh comes 10 * 100 = 1000 ms after the first, so exactly eleven are
    // expected.
    for (const int stepMs : {20, 100}) {
        TRig rig;
        rig.device->AnswerStatus = false;
        ASSERT_TRUE(rig.Connect());
        std::int64_t firstAt = -1;
        // The capture copies the handler already installed before this one replaces it. Passing
        // each frame on to it keeps the simulated device informed; without that call the device
        // would see no commands.
        rig.port->OnWrite = [&, inner = rig.port->OnWrite](const Bytes& f) {
            if (f[2] == 0x8B && firstAt < 0) firstAt = rig.loop.NowMs();
            inner(f);
        };
        std::int64_t closedAt = -1;
        rig.pd->OnDisconnect = [&] { closedAt = rig.loop.NowMs(); };
        rig.Run(2000, stepMs);
        // Eleven at least, and a second since the first.
        EXPECT_GE(rig.device->StatusRequests, 11) << stepMs;
        EXPECT_GE(closedAt - firstAt, 1000) << stepMs;
        // The upper bound leaves room for four steps of the clock and for the two waits of leaving
        // programming mode, which come before the disconnect event.
        EXPECT_LE(closedAt - firstAt, 1000 + 4 * stepMs + 2 * TPD::kLeaveDelayMs) << stepMs;
        if (stepMs == 100) {
            EXPECT_EQ(rig.device->StatusRequests, 11);
        }
    }
    TRig rig;
    rig.device->AnswerStatus = false;
    ASSERT_TRUE(rig.Connect());
    rig.Run();
    EXPECT_EQ(rig.log.lines,
              (std::vector<std::string>{kConnecting,
                                        "Контроллер не отвечает на команду запроса статуса, а значит не поддерживает "
                                        "сезонный перевод часов - перепрораммирование не требуется.",
                                        kDisconnecting, "", kWindowClosed, ""}));
    EXPECT_TRUE(rig.pd->NoChangeNeeded());

    // A short status reply closes without a line of its own.
    TRig shortReply;
    // A reply that is too short still counts as an answer: the status line is logged and the
    // request is not repeated, but the link ends there.
    shortReply.device->StatusLength = 6;
    ASSERT_TRUE(shortReply.Connect());
    shortReply.Run();
    EXPECT_EQ(shortReply.log.lines,
              (std::vector<std::string>{kConnecting, kStatusLine, kDisconnecting, "", kWindowClosed, ""}));
}

TEST(Engine, FirstFrameMarkerDecidesTheStart)
{
    // The device says so twice in a row.
    TRig no;
    no.device->FirstMarker = 0x02;
    no.device->FirstFrames = 2;
    ASSERT_TRUE(no.Connect());
    no.Run();
    // The refusal comes before the link ever counts as connected, so there is a disconnect event
    // without a connect. Nothing was sent either, not even leave frames.
    EXPECT_EQ(no.events, (std::vector<std::string>{"disconnect"}));
    EXPECT_EQ(no.log.lines, (std::vector<std::string>{
                                kConnecting, "Устройство не поддерживает перевод часов, изменения не требуются.",
                                kDisconnecting, "", kWindowClosed, ""}));
    EXPECT_TRUE(no.port->Writes.empty());
    EXPECT_TRUE(no.pd->NoChangeNeeded());

    // Once is noise that happened to add up: the polls behind it count.
    TRig once;
    once.device->FirstMarker = 0x02;
    once.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
    once.onRead = [](TPD& pd) { pd.Disconnect(); };
    ASSERT_TRUE(once.Connect());
    once.Run();
    EXPECT_EQ(once.Count("connect"), 1);
    EXPECT_EQ(once.Count("read"), 1);
    EXPECT_FALSE(once.pd->NoChangeNeeded());

    // Something valid between two of them: no verdict either.
    TRig between;
    ASSERT_TRUE(between.Connect());
    // The 0x03 frame in the middle breaks the run of refusals and starts the link by itself, so
    // the last 0x02 is not a second one in a row.
    between.port->Deliver(DevFrame(0x02, 0x10, {0x20}));
    between.port->Deliver(DevFrame(0x03, 0x10, {0x20}));
    between.port->Deliver(DevFrame(0x02, 0x10, {0x20}));
    EXPECT_EQ(between.events, (std::vector<std::string>{"connect"}));

    TRig dev;
    dev.device->FirstMarker = 0x03;
    // Being connected and being allowed to send are separate: a 0x03 frame starts the link, but
    // the enter command waits for a poll that gives the engine its turn.
    dev.device->GiveTurns = false;
    ASSERT_TRUE(dev.Connect());
    dev.Run(10);
    EXPECT_EQ(dev.events, (std::vector<std::string>{"connect"}));
    EXPECT_TRUE(dev.port->Writes.empty()); // no turn given yet
    EXPECT_FALSE(dev.pd->IsWaitingForDevice());
    dev.device->GiveTurns = true;
    dev.Run(1);
    ASSERT_EQ(dev.port->Writes.size(), 1u);
    EXPECT_EQ(dev.port->Writes[0].bytes, kEnter);
}

TEST(Engine, SilenceEndsTheLinkAfterTimeout)
{
    for (std::uint16_t timeout : {2000, 5000, 25000}) {
        TRig rig(timeout);
        ASSERT_TRUE(rig.Connect());
        // One millisecond short of the limit the link must still stand, and on the limit it must
        // be gone, so the timeout is exact.
        rig.loop.AdvanceBy(timeout - 1);
        EXPECT_TRUE(rig.pd->Active()) << timeout;
        rig.loop.AdvanceBy(1);
        EXPECT_FALSE(rig.pd->Active()) << timeout;
        // The reason is logged last, after the closing lines, because the port is closed before
        // the timeout is reported.
        EXPECT_EQ(rig.log.lines, (std::vector<std::string>{kConnecting, kDisconnecting, "", kWindowClosed, "",
                                                           "Нет связи. Истекло время ожидания."}))
            << timeout;
    }

    // The device's turns restart the wait...
    TRig alive(2000);
    alive.device->EnterProgramming = false;
    ASSERT_TRUE(alive.Connect());
    // 500 steps of 100 ms are 25 times the timeout, so the link survives only if polls restart the
    // wait.
    alive.Run(500, 100); // 50 s of polls
    EXPECT_TRUE(alive.pd->Active());
    alive.device->Silent = true;
    alive.loop.AdvanceBy(2000);
    EXPECT_FALSE(alive.pd->Active());

    // ...valid frames that make no sense in the phase do not, however fast
    // they come (noise adds up to one now and then).
    struct Chatter {
        const char* name;
        Bytes frame;
    };
    const Chatter chatter[] = {
        {"device frames", DevFrame(0x03, 0x10, {0x20})},
        {"refusals after the start", DevFrame(0x02, 0x10, {0x20})},
        {"a status reply nobody asked for", DevFrame(0xD3, 0x8B, {0x20, 0, 0x01, 0x5A, 0, 0, 0})},
        {"a block nobody asked for", DevFrame(0xD3, 0x81, Bytes(17, 0x11))},
        {"unknown codes", DevFrame(0xD3, 0x44, {0x20})},
    };
    for (const Chatter& c : chatter) {
        TRig rig(2000);
        rig.device->EnterProgramming = false;
        ASSERT_TRUE(rig.Connect());
        rig.Run(1);
        ASSERT_TRUE(rig.pd->Connected()) << c.name;
        // Frames come every 5 ms, so a wait restarted by them would never run out; the loop's 1000
        // rounds, 5 s, then end it with the link still active. The 2100 ms below allow for the
        // connecting step and the last tick.
        for (int i = 0; i < 1000 && rig.pd->Active(); ++i) {
            rig.port->Deliver(c.frame);
            rig.loop.AdvanceBy(5);
        }
        EXPECT_FALSE(rig.pd->Active()) << c.name;
        EXPECT_LE(rig.loop.NowMs(), 2100) << c.name;
        EXPECT_TRUE(rig.log.Has("Нет связи. Истекло время ожидания.")) << c.name;
    }
}

TEST(Engine, ACommandWithoutATurnTimesOutAfterTimeoutMilliseconds)
{
    TRig rig(2000);
    rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
    ASSERT_TRUE(rig.Connect());
    // Up to the first read, then the device keeps talking but gives no turn.
    rig.onRead = nullptr;
    // These four steps bring the engine through the enter and status commands to the request for
    // block 0, whose reply has not been processed yet.
    for (int i = 0; i < 4; ++i) {
        rig.device->Step();
        rig.loop.AdvanceBy(10);
    }
    ASSERT_EQ(rig.port->Writes.back().bytes, kReadFlash0);
    const auto sentAt = rig.port->Writes.back().at;
    // The device keeps polling, but another frame follows each poll at once.
    rig.device->NoRoom = true;
    std::int64_t closedAt = -1;
    rig.pd->OnDisconnect = [&] { closedAt = rig.loop.NowMs(); };
    while (rig.pd->Active() && rig.loop.NowMs() < 60000) {
        rig.device->Step();
        rig.loop.AdvanceBy(100);
    }
    EXPECT_GE(closedAt - sentAt, 2000);
    // Beyond the 2000 ms, the bound covers the 100 ms step of the clock and the waits around the
    // leave frames.
    EXPECT_LE(closedAt - sentAt, 2500);
    // The missing reply is named twice: once when the command is given up, before the
    // disconnection, and once at the end, in place of the usual line about the closed link. This
    // is a different ending from plain silence, as the device was still polling.
    const std::vector<std::string> tail(rig.log.lines.end() - 4, rig.log.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Истекло время ожидания ответа от устройства.", kDisconnecting, "",
                                              "Нет ответа на команду. Истекло время ожидания."}));
    // The device got both leave frames although it still gives no usable turn, so leaving does not
    // wait for one.
    EXPECT_EQ(rig.device->Leaves, 2);
}

TEST(Engine, StopInEveryPhaseClosesCleanly)
{
    struct Case {
        const char* phase;
        int steps;         // device frames before Stop
        bool readAndWrite; // go on into writing
        bool programming;  // leave frames expected
    };
    // The number of device frames picks the phase in which the stop falls. With a single step the
    // device is also kept in normal mode, which is why no leave frames are expected there;
    // "waiting" has had no frame at all.
    const Case cases[] = {
        {"waiting", 0, false, false}, {"normal mode", 1, false, false}, {"asking the status", 3, false, true},
        {"reading", 20, false, true}, {"read done", 300, false, true},  {"writing", 300, true, true},
    };
    for (const Case& c : cases) {
        TRig rig;
        rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
        rig.device->EnterProgramming = c.steps != 1;
        rig.onRead = [&](TPD& pd) {
            if (c.readAndWrite) pd.StartWrite();
        };
        ASSERT_TRUE(rig.Connect());
        for (int i = 0; i < c.steps; ++i) {
            rig.device->Step();
            rig.loop.AdvanceBy(20);
        }
        ASSERT_TRUE(rig.pd->Active()) << c.phase;
        EXPECT_TRUE(rig.pd->Connected() || rig.pd->IsWaitingForDevice()) << c.phase;
        // Taken before the stop, this proves that the writing case really was in the middle of its
        // transfer and had not merely finished reading.
        const int writesBefore = rig.device->Writes;
        rig.pd->Disconnect();
        // Out of programming mode first: two frames 150 ms apart.
        rig.loop.AdvanceBy(2 * TPD::kLeaveDelayMs);
        EXPECT_EQ(rig.device->Leaves, c.programming ? 2 : 0) << c.phase;
        EXPECT_FALSE(rig.port->Opened()) << c.phase;
        EXPECT_FALSE(rig.pd->Connected() || rig.pd->IsWaitingForDevice()) << c.phase;
        EXPECT_EQ(rig.events.back(), "disconnect") << c.phase;
        EXPECT_EQ(rig.Count("written"), 0) << c.phase;
        // A timer left behind could fire into a closed link or into the next one.
        EXPECT_EQ(rig.loop.TimerCount(), 0u) << c.phase;
        if (c.readAndWrite) {
            EXPECT_GT(writesBefore, 0) << c.phase;
        }
        // Nothing more goes out once closed.
        const auto writes = rig.port->Writes.size();
        rig.device->Step();
        rig.loop.AdvanceBy(10000);
        EXPECT_EQ(rig.port->Writes.size(), writes) << c.phase;
    }
}

TEST(Engine, AWriteAskedForAfterTheLinkClosedIsDropped)
{
    TRig rig(2000);
    rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
    // The save dialog stays open while the device goes quiet; the link times
    // out inside it and the window asks for the write afterwards.
    bool asked = true;
    rig.onRead = [&](TPD& pd) {
        // The device falls silent inside the hook, and 3000 ms exceed the 2000 ms timeout, so the
        // link closes while onRead is still on the stack. StartWrite then has to return false and
        // leave no request behind.
        rig.device->Silent = true;
        rig.loop.AdvanceBy(3000);
        EXPECT_FALSE(pd.Active());
        asked = pd.StartWrite();
    };
    ASSERT_TRUE(rig.Connect());
    rig.Run();
    EXPECT_FALSE(asked);
    EXPECT_TRUE(rig.log.Has("Нет связи. Истекло время ожидания."));

    // The next connection, to whatever device, reads and writes nothing unasked.
    rig.onRead = [](TPD& pd) { pd.Disconnect(); };
    rig.device->Silent = false;
    // The port's record runs on across connections, so this index marks where the second session
    // begins. From there the first frame must be the enter command, and no frame may carry the
    // flash write code 0x82.
    const auto before = rig.port->Writes.size();
    ASSERT_TRUE(rig.Connect());
    rig.Run();
    EXPECT_EQ(rig.device->Writes, 0);
    for (std::size_t i = before; i < rig.port->Writes.size(); ++i) EXPECT_NE(rig.port->Writes[i].bytes[2], 0x82);
    EXPECT_EQ(rig.port->Writes[before].bytes, kEnter);
}

TEST(Engine, ASaveDialogOpenLongerThanTheTimeoutKeepsTheLink)
{
    TRig rig(2000);
    rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
    rig.onRead = [&](TPD& pd) {
        // A modal dialog: the nested loop serves the device's polls for 10 s.
        for (int i = 0; i < 200; ++i) {
            // 200 steps of 50 ms make 10 s, five times the timeout. The polls arriving through the
            // nested loop keep the link alive, unlike in the silent case above.
            rig.device->Step();
            rig.loop.AdvanceBy(50);
        }
        // A failed ASSERT returns from this lambda only, not from the test; the check on "written"
        // below would then fail as well.
        ASSERT_TRUE(pd.Active());
        pd.Image().resize(1024);
        pd.Image()[35] |= 0x08;
        EXPECT_TRUE(pd.StartWrite());
    };
    rig.onWritten = [](TPD& pd) { pd.Disconnect(); };
    ASSERT_TRUE(rig.Connect());
    rig.Run();
    EXPECT_EQ(rig.Count("written"), 1);
    EXPECT_EQ(Bytes(rig.device->Memory.begin(), rig.device->Memory.begin() + 1024), rig.pd->Image());
}

TEST(Engine, ConnectRefusalsAndOpenFailures)
{
    // Already open: true, and nothing is reset.
    TRig rig;
    ASSERT_TRUE(rig.Connect());
    // Keeps the session in normal mode, so the second Connect meets a link that is up. It must not
    // open the port again or drop the connected state.
    rig.device->EnterProgramming = false;
    rig.Run(2);
    ASSERT_TRUE(rig.pd->Connected());
    EXPECT_TRUE(rig.Connect());
    EXPECT_TRUE(rig.pd->Connected());
    EXPECT_EQ(rig.port->OpenCalls, 1);

    // No port number (nor a device path): false, not a word, the port stays closed.
    for (const char* name : {"", "COM", "COM0", "COMX", "COM12345", "ttyUSB0", "/tmp/ttyUSB0", "/dev/../tmp/x"}) {
        // Refused before the port is touched: no number, zero, letters or too large a number after
        // COM, a node name without its folder, and paths outside /dev, including one that starts
        // with /dev/ but climbs out through "..".
        TRig bad(5000, name);
        EXPECT_FALSE(bad.Connect()) << name;
        EXPECT_TRUE(bad.log.lines.empty()) << name;
        EXPECT_TRUE(bad.events.empty()) << name;
        EXPECT_EQ(bad.port->OpenCalls, 0) << name;
    }

    // Opening raises: the engine's own line, then the disconnection.
    TRig fails;
    // The log carries the error's text behind the port name, with a full stop where the error had
    // an exclamation mark. No connect event is expected, but the disconnect event still comes, so
    // a listener sees an end for the failed attempt too.
    fails.port->OpenError = "Невозможно открыть порт!";
    EXPECT_FALSE(fails.Connect());
    EXPECT_EQ(fails.log.lines,
              (std::vector<std::string>{"Ошибка открытия порта. Возможно, устройство не поддерживается",
                                        "Порт COM3: Невозможно открыть порт.", kDisconnecting, "", kWindowClosed, ""}));
    EXPECT_EQ(fails.events, (std::vector<std::string>{"disconnect"}));
    EXPECT_FALSE(fails.pd->Active());
    // ...and can be connected again.
    fails.port->OpenError.clear();
    EXPECT_TRUE(fails.Connect());

    // A device path goes to the port as it stands; Windows knows none.
    TRig path(5000, "/dev/ttyUSB0");
#ifdef _WIN32
    EXPECT_FALSE(path.Connect());
    EXPECT_EQ(path.port->OpenCalls, 0);
#else
    EXPECT_TRUE(path.Connect());
    EXPECT_EQ(path.port->OpenedPath, "/dev/ttyUSB0");
#endif

    // Closing raises.
    TRig closing;
    ASSERT_TRUE(closing.Connect());
    // A failing close adds its own line but must not cut the sequence short: the closing line and
    // the final empty line still follow.
    closing.port->CloseThrows = true;
    closing.pd->Disconnect();
    EXPECT_EQ(closing.log.lines,
              (std::vector<std::string>{kConnecting, kDisconnecting, "", "Ошибка закрытия порта", kWindowClosed, ""}));
}

TEST(Engine, AWriteIsReadBackAndComparedBeforeItCountsAsWritten)
{
    struct Case {
        const char* name;
        int corrupt;  // block the device stores wrongly; -1 none
        int badReads; // bad replies to the read-back first
        bool written;
        std::string line;
    };
    const Case cases[] = {
        {"all blocks hold", -1, 0, true, ""},
        {"bad replies are asked again", -1, 9, true, ""},
        {"a block differs", 17, 0, false, "Ошибка проверки: блок 17 в памяти устройства отличается от записанного."},
        {"the last block differs", 63, 0, false,
         "Ошибка проверки: блок 63 в памяти устройства отличается от записанного."},
        {"ten bad replies", -1, 10, false, "Ошибки чтения!"},
    };
    for (const Case& c : cases) {
        TRig rig;
        rig.pd->VerifyAfterWrite = true;
        rig.device->Memory = samples::MakeControllerDeviceMemory(2048, 1000, 64);
        rig.device->CorruptBlock = c.corrupt;
        rig.onRead = [&](TPD& pd) {
            pd.Image().resize(1024);
            pd.Image()[35] |= 0x08;
            rig.device->BadReads = c.badReads; // only the read-back gets them
            EXPECT_TRUE(pd.StartWrite());
        };
        rig.onWritten = [](TPD& pd) { pd.Disconnect(); };
        ASSERT_TRUE(rig.Connect());
        rig.Run();
        EXPECT_EQ(rig.Count("written"), c.written ? 1 : 0) << c.name;
        // The comparison starts only after the whole image is written, so all 64 writes happen
        // even when block 17 is the one that differs.
        EXPECT_EQ(rig.device->Writes, 64) << c.name;
        EXPECT_TRUE(rig.log.Has("Проверка записанной конфигурации.")) << c.name;
        // With nine bad replies that makes 128 + 64 + 9 = 201 reads; without them, 192.
        if (c.written) {
            // The read, each block twice; the read-back once, and again for each bad reply.
            EXPECT_EQ(rig.device->Reads, 2 * 64 + 64 + c.badReads) << c.name;
            // The bar runs through the read-back too, and ends at 0 before the event.
            std::vector<std::string> tail;
            for (auto& e : Progress(64, 63)) tail.push_back(e);
            tail.insert(tail.end(), {"progress 128 0", "written", "disconnect"});
            EXPECT_EQ(
                std::vector<std::string>(rig.events.end() - static_cast<std::ptrdiff_t>(tail.size()), rig.events.end()),
                tail)
                << c.name;
        } else {
            // A failed check ends the link without a written event, yet programming mode is still
            // left in the regular way.
            EXPECT_TRUE(rig.log.Has(c.line)) << c.name;
            EXPECT_EQ(rig.events.back(), "disconnect") << c.name;
            EXPECT_EQ(rig.device->Leaves, 2) << c.name;
        }
    }
}

TEST(Engine, AReadOnlyLinkNeverSendsAWriteCommand)
{
    // Flash and EEPROM have write commands of their own.
    for (const int kind : {0, 1}) {
        TRig rig;
        rig.device->MemoryKind = kind;
        rig.device->SizeCode = kind ? 4 : 1;
        rig.device->Memory = kind ? samples::MakeSignalDeviceMemory(256) : samples::MakeControllerDeviceMemory(2048);
        const Bytes original = rig.device->Memory;
        // Read when the link is opened and then fixed for that link, so it has to be set before
        // Connect.
        rig.pd->ReadOnly = true;
        bool writeQueued = true;
        rig.onRead = [&](TPD& pd) {
            writeQueued = pd.StartWrite();
            // Turned off while linked: the link stays as it was opened.
            pd.ReadOnly = false;
            // A block index and 16 data bytes, all zero. The command goes straight to the core,
            // past StartWrite, so this checks that the refusal also holds at the level where
            // commands are sent.
            std::uint8_t block[17] = {0};
            TPDCommand write(pd.WriteCode(), nullptr, "", sizeof block, block);
            pd.Core().SendCommand(&write, 0);
        };
        ASSERT_TRUE(rig.Connect()) << kind;
        EXPECT_TRUE(rig.pd->ReadOnlyLink()) << kind;
        rig.Run();

        // The variable started as true, so false can only come from StartWrite. The hook itself
        // never disconnects; the link ends through the refused command.
        EXPECT_FALSE(writeQueued) << kind;
        EXPECT_FALSE(rig.pd->Active()) << kind;
        EXPECT_TRUE(rig.log.Has("Запись в устройство запрещена: связь открыта только для чтения.")) << kind;
        EXPECT_EQ(rig.device->Writes, 0) << kind;
        EXPECT_TRUE(rig.Sent(0x82).empty() && rig.Sent(0x86).empty()) << kind;
        EXPECT_EQ(rig.device->Memory, original) << kind;
        EXPECT_EQ(rig.device->Leaves, 2) << kind;

        // The next link, opened for writing, writes.
        rig.onRead = [](TPD& pd) { EXPECT_TRUE(pd.StartWrite()); };
        rig.onWritten = [](TPD& pd) { pd.Disconnect(); };
        // ReadOnly was turned off inside the earlier hook; this new Connect is what takes that up.
        ASSERT_TRUE(rig.Connect()) << kind;
        rig.Run();
        EXPECT_GT(rig.device->Writes, 0) << kind;
    }
}
