/*
 * Plays the device end of the service line as a state machine on the caller's clock. Receive
 * queues bytes; Advance takes checked frames out of that queue, passes them to Handle, appends
 * what the device sends and returns when it wants to run again. FLineFreeUs tells when the line is
 * next free, and the windows after polls are counted from it. Without PollMs a poll hands the turn
 * to the other side; with it, polls follow their own period.
 */
#include "DeviceModel.h"

#include <algorithm>
#include <limits>

namespace tkv::devsim {

namespace {

constexpr std::uint8_t kService = 0xD3;
constexpr std::uint8_t kPollNormal = 0x00;
// Serves both as the command that enters programming mode and as the code of the polls sent while
// in it.
constexpr std::uint8_t kProgMode = 0x80;
constexpr std::uint8_t kStatus = 0x8B;
constexpr std::uint8_t kLeave = 0x8F;
constexpr std::uint8_t kWritten83 = 0x83;
constexpr std::size_t kBlock = 16;
// A frame start that has not completed this long after its own line time is
// dropped, so a damaged length byte holds up what follows only briefly.
constexpr std::int64_t kStaleStartUs = 50'000;
constexpr std::int64_t kIdleRecheckUs = 5'000;
// Half the maximum leaves a caller room to add a time without overflow.
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max() / 2;

// The length byte counts the code and the payload; the last byte is the low 8 bits of the sum of
// everything before it. A normal poll, marker 0xD3 with code 0 and payload 0, becomes D3 02 00 00
// D5.
TBytes Frame(std::uint8_t Marker, std::uint8_t Code, const TBytes& Payload)
{
    TBytes f;
    f.reserve(Payload.size() + 4);
    f.push_back(Marker);
    f.push_back(static_cast<std::uint8_t>(Payload.size() + 1));
    f.push_back(Code);
    f.insert(f.end(), Payload.begin(), Payload.end());
    unsigned sum = 0;
    for (std::uint8_t b : f) sum += b;
    f.push_back(static_cast<std::uint8_t>(sum));
    return f;
}

} // namespace

// Flash doubles from 1024 bytes and EEPROM from 32: kind 0 with code 1 gives 2048, kind 1 with
// code 4 gives 256.
std::size_t MemorySizeOf(int Kind, int Code)
{
    if (Kind == 0 || Kind == 2) return Code >= 0 && Code <= 8 ? std::size_t(1024) << Code : 0;
    if (Kind == 1) return Code >= 1 && Code <= 9 ? std::size_t(16) << Code : 0;
    return 0;
}

TDeviceModel::TDeviceModel(const TDeviceOptions& Options, TBytes Memory)
    : FOptions(Options), FMemory(std::move(Memory)), FSeed(Options.NoiseSeed)
{
    const bool flash = FOptions.MemoryKind != 1;
    FReadCode = flash ? 0x81 : 0x85;
    FWriteCode = flash ? 0x82 : 0x86;
    FBadLeft = FOptions.BadReplies;
}

// Programming mode, memory, the counters and the remaining bad replies survive a new opening; the
// opening marker 0x02 frames are due again.
void TDeviceModel::LineOpened(std::int64_t NowUs)
{
    Drop(FRx.size());
    FHeadSinceUs = -1;
    FFirstFrame = true;
    FMarker02Left = 0;
    FNextPollUs = -1;
    FLineFreeUs = NowUs;
    // The cable is back in.
    FState = TState::Idle;
}

void TDeviceModel::PowerCycle(std::int64_t NowUs)
{
    LineOpened(NowUs);
    FProgramming = false;
}

void TDeviceModel::Receive(const std::uint8_t* Data, std::size_t Size, std::int64_t NowUs)
{
    if (Size == 0) return;
    FRx.insert(FRx.end(), Data, Data + Size);
    FRxLastUs = NowUs;
}

void TDeviceModel::Send(std::int64_t NowUs, TBytes& Out, const TBytes& Frame)
{
    Out.insert(Out.end(), Frame.begin(), Frame.end());
    // Bytes go to Out at once; just the line time is booked. At 959 us a byte, a 5-byte poll on a
    // free line holds it for 4795 us.
    FLineFreeUs = std::max(NowUs, FLineFreeUs) + static_cast<std::int64_t>(Frame.size()) * FOptions.ByteUs;
}

void TDeviceModel::SendPoll(std::int64_t NowUs, TBytes& Out)
{
    // Polls is raised further down, so the polls numbered 0, 5, 10 and so on get this frame, the
    // very first included.
    if (FOptions.Marker03 && Polls % 5 == 0) Send(NowUs, Out, Frame(0x03, 0x01, {0x00}));
    if (FOptions.Noise) {
        TBytes n(1 + Next() % 4);
        for (auto& b : n) b = static_cast<std::uint8_t>(Next());
        Send(NowUs, Out, n);
    }
    ++Polls;
    Send(NowUs, Out, Frame(kService, FProgramming ? kProgMode : kPollNormal, {0x00}));
}

std::int64_t TDeviceModel::StaleAt() const
{
    // Until the length byte is in, the longest possible frame is assumed. The n + 3 covers marker,
    // length byte, n bytes and sum.
    const std::size_t n = FRx.size() >= 2 ? FRx[1] : 255;
    return (FHeadSinceUs < 0 ? FRxLastUs : FHeadSinceUs) + kStaleStartUs + std::int64_t(n + 3) * FOptions.ByteUs;
}

std::uint32_t TDeviceModel::Next()
{
    // Xorshift: the same seed repeats the same noise, and a seed of 0 would give zeros for good.
    FSeed ^= FSeed << 13;
    FSeed ^= FSeed >> 17;
    FSeed ^= FSeed << 5;
    return FSeed;
}

// Finds the next frame with a correct sum. A false start costs one byte, not the length it claims,
// because a real frame may begin inside it.
bool TDeviceModel::TakeFrame(std::int64_t NowUs, TBytes& Out)
{
    for (;;) {
        std::size_t skip = 0;
        while (skip < FRx.size() && FRx[skip] != kService) ++skip;
        // Drop restarts the wait of the head byte, so it must not be called when nothing is
        // skipped.
        if (skip) Drop(skip);
        if (FRx.size() < 2) return false;
        const std::size_t n = FRx[1];
        if (n < 2) {
            Drop(1);
            continue;
        }
        if (FRx.size() < n + 3) {
            // Fixed at the first look, so bytes that trickle in later do not push the deadline
            // back.
            if (FHeadSinceUs < 0) FHeadSinceUs = FRxLastUs;
            if (NowUs >= StaleAt()) {
                Drop(1);
                continue;
            }
            return false;
        }
        unsigned sum = 0;
        for (std::size_t k = 0; k < n + 2; ++k) sum += FRx[k];
        if (static_cast<std::uint8_t>(sum) != FRx[n + 2]) {
            Drop(1);
            continue;
        }
        Out.assign(FRx.begin(), FRx.begin() + static_cast<std::ptrdiff_t>(n + 3));
        Drop(n + 3);
        return true;
    }
}

void TDeviceModel::Drop(std::size_t Count)
{
    FRx.erase(FRx.begin(), FRx.begin() + static_cast<std::ptrdiff_t>(std::min(Count, FRx.size())));
    FHeadSinceUs = -1;
}

std::int64_t TDeviceModel::Advance(std::int64_t NowUs, TBytes& Out)
{
    if (FOptions.Silent || FState == TState::Dropped) {
        // Input is thrown away so that it cannot be answered later. A dropped device waits for
        // LineOpened, hence no time to wake.
        Drop(FRx.size());
        return FOptions.Silent ? NowUs + kIdleRecheckUs : kNever;
    }
    const std::int64_t window = std::int64_t(FOptions.WindowMs) * 1000;
    if (FFirstFrame) {
        FFirstFrame = false;
        // The device says it more than once; one such frame may be noise.
        if (FOptions.FirstMarker02) FMarker02Left = 2;
    }
    if (FState == TState::Ignoring) {
        Drop(FRx.size());
        if (NowUs < FUntilUs) return FUntilUs;
        FState = TState::Idle;
    }
    if (FMarker02Left > 0) {
        --FMarker02Left;
        Send(NowUs, Out, Frame(0x02, 0x01, {0x00, 0x00}));
        FState = TState::Ignoring;
        // With a 50 ms window, no line time and punctual calls, the two frames go out at 0 and 50
        // ms and the first poll at 100 ms.
        FUntilUs = FLineFreeUs + window;
        return FUntilUs;
    }

    TBytes frame;
    if (FOptions.PollMs > 0) {
        // Polls on its own clock; a poll that could not go out in time is
        // skipped, not sent late. Commands are answered whenever they come.
        const std::int64_t period = std::int64_t(FOptions.PollMs) * 1000;
        if (FNextPollUs < 0) FNextPollUs = NowUs;
        // A poll waits for the line its own answers hold.
        if (NowUs >= FNextPollUs && FLineFreeUs <= NowUs) {
            SendPoll(NowUs, Out);
            FNextPollUs += period;
            // Late calls skip polls: with a 100 ms period, a poll due at 0 but sent at 250 ms is
            // followed by one at 350 ms.
            if (FNextPollUs <= FLineFreeUs) FNextPollUs = FLineFreeUs + period;
        }
        while (FState != TState::Dropped && TakeFrame(NowUs, frame)) Handle(NowUs, Out, frame);
        if (FState == TState::Dropped) return kNever;
        const std::int64_t poll = std::max(FNextPollUs, FLineFreeUs);
        return FRx.empty() ? poll : std::min(poll, StaleAt());
    }

    // Runs until nothing is left to do at NowUs. Frames are tried before the timeout, so a command
    // already queued counts even if the call comes late.
    for (;;) {
        if (FState == TState::Idle) {
            SendPoll(NowUs, Out);
            FState = TState::Waiting;
            FUntilUs = FLineFreeUs + window;
        }
        if (TakeFrame(NowUs, frame)) {
            switch (Handle(NowUs, Out, frame)) {
            case TTurn::GivesTurn:
                FUntilUs = FLineFreeUs + window;
                break;
            case TTurn::NeedsPoll:
                if (FState == TState::Dropped) return kNever;
                SendPoll(NowUs, Out);
                FUntilUs = FLineFreeUs + window;
                break;
            case TTurn::Ended:
                if (FState == TState::Dropped) return kNever;
                FState = TState::Idle;
                break;
            }
            continue;
        }
        // The next round polls again at once; its window, if above 0, ends in the future, and the
        // loop returns.
        if (NowUs >= FUntilUs) {
            FState = TState::Idle;
            continue;
        }
        return FRx.empty() ? FUntilUs : std::min(FUntilUs, StaleAt());
    }
}

// Acts on one checked frame and tells Advance who speaks next. TakeFrame demands a length of 2 or
// more, so F has at least 5 bytes and the payload at least one.
TDeviceModel::TTurn TDeviceModel::Handle(std::int64_t NowUs, TBytes& Out, const TBytes& F)
{
    ++Commands;
    if (OnCommand) OnCommand(F);
    const std::uint8_t code = F[2];
    const TBytes payload(F.begin() + 3, F.end() - 1);
    if (code == kProgMode) {
        FProgramming = true;
        Send(NowUs, Out, Frame(kService, kProgMode, {0x00})); // the answer is a poll in itself
        return TTurn::GivesTurn;
    }
    if (!FProgramming) return TTurn::Ended; // a device in normal mode takes nothing else
    if (code == kLeave) {
        FProgramming = false;
        return TTurn::Ended;
    }
    if (code == kStatus) {
        if (FOptions.NoStatus) return TTurn::NeedsPoll;
        // The defaults (type 2, kind 0, size code 1, status 1) give 20 00 01 01 00 00 00.
        const TBytes s = {static_cast<std::uint8_t>(FOptions.Type << 4),
                          0x00,
                          static_cast<std::uint8_t>((FOptions.MemoryKind << 4) | FOptions.SizeCode),
                          static_cast<std::uint8_t>(FOptions.StatusByte),
                          0x00,
                          0x00,
                          0x00};
        Send(NowUs, Out, Frame(kService, kStatus, s));
        if (OnStatusReply) OnStatusReply();
        return TTurn::NeedsPoll;
    }
    if (code == FReadCode && !payload.empty()) {
        const std::size_t at = std::size_t(payload[0]) * kBlock;
        // A block beyond the memory gets no reply, just the next poll. 2048 bytes hold blocks 0 to
        // 127.
        if (at + kBlock > FMemory.size()) return TTurn::NeedsPoll;
        Send(NowUs, Out, Frame(kService, code, BlockReply(payload[0])));
        return TTurn::NeedsPoll;
    }
    if (code == FWriteCode && payload.size() == 1 + kBlock) {
        const std::size_t at = std::size_t(payload[0]) * kBlock;
        if (at + kBlock > FMemory.size()) return TTurn::NeedsPoll;
        // Checked before storing: with a limit of 3, three blocks are stored and the fourth is
        // lost. FDropDone lets writes through after the line is reopened.
        if (FOptions.DropAfterWrites >= 0 && long(WritesStored) >= FOptions.DropAfterWrites && !FDropDone) {
            FDropDone = true;
            FState = TState::Dropped;
            Drop(FRx.size());
            return TTurn::Ended;
        }
        std::copy(payload.begin() + 1, payload.end(), FMemory.begin() + static_cast<std::ptrdiff_t>(at));
        // Must be built before the bit is flipped below, or the reply would reveal the damage.
        const TBytes reply = BlockReply(payload[0]);
        // Flash that did not take the byte, behind a confirmation of what came.
        const bool asSent = payload[0] != FOptions.CorruptBlock;
        if (!asSent) FMemory[at + 7] ^= 0x40;
        ++WritesStored;
        if (OnStored) OnStored(payload[0], asSent);
        Send(NowUs, Out, Frame(kService, FOptions.WriteReply83 ? kWritten83 : code, reply));
        return TTurn::NeedsPoll;
    }
    return TTurn::NeedsPoll;
}

// The caller has checked the range. A bad reply carries the right data under the index before it,
// 0xFF for block 0; reads and writes use up the same count.
TBytes TDeviceModel::BlockReply(std::uint8_t Index)
{
    TBytes r(1 + kBlock);
    r[0] = Index;
    if (FBadLeft > 0) {
        --FBadLeft;
        r[0] = static_cast<std::uint8_t>(Index - 1);
    }
    const std::size_t at = std::size_t(Index) * kBlock;
    std::copy(FMemory.begin() + static_cast<std::ptrdiff_t>(at),
              FMemory.begin() + static_cast<std::ptrdiff_t>(at + kBlock), r.begin() + 1);
    return r;
}

} // namespace tkv::devsim
