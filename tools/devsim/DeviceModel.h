#pragma once
// A traffic controller or signal device as its service line sees it, with no
// I/O of its own: bytes and the time go in, the bytes it sends and when it
// next wants to act come out. tkv-devsim drives it on a pseudo-terminal; the
// cable simulation drives it on virtual time. It is written apart from the
// program's own frame code on purpose: a peer that shares no code with the
// engine catches more of its faults.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace tkv::devsim {

using TBytes = std::vector<std::uint8_t>;

// One character of 10 bits at 10417 baud, in microseconds (a little short of 960).
inline constexpr std::int64_t kByteUs = 10LL * 1000000 / 10417;

struct TDeviceOptions {
    int Type = 2;
    int MemoryKind = 0; // 0 or 2 flash, 1 EEPROM
    int SizeCode = 1;
    int StatusByte = 0x01;
    bool FirstMarker02 = false; // opens with two frames of marker 0x02: no clock change
    bool Marker03 = false;      // a frame of marker 0x03 before every fifth poll
    int BadReplies = 0;         // the first N block replies carry a wrong index
    bool Noise = false;         // stray bytes before each poll
    bool Silent = false;        // never sends anything
    bool NoStatus = false;      // never answers the status request
    bool WriteReply83 = false;  // confirms writes with code 0x83
    int WindowMs = 50;          // how long a poll waits for its command
    int PollMs = 0;             // above 0: polls on a clock of its own, whatever comes
    long DropAfterWrites = -1;  // falls silent after storing so many blocks, until the line opens anew
    int CorruptBlock = -1;      // stores this block with a byte changed, yet confirms it as sent
    // Line time of one character: its own frames keep the line busy that
    // long each, and a poll's window starts once the poll is out. 0: at once.
    std::int64_t ByteUs = 0;
    std::uint32_t NoiseSeed = 0x2545F491u;
};

// Bytes of memory that a kind and size code announce; 0 when undefined.
std::size_t MemorySizeOf(int Kind, int Code);

class TDeviceModel {
public:
    TDeviceModel(const TDeviceOptions& Options, TBytes Memory);

    // The other side opened the line anew: nothing is left over from before,
    // and a device that fell silent with the cable comes back.
    void LineOpened(std::int64_t NowUs);
    // Off and on again: out of programming mode, everything received lost.
    void PowerCycle(std::int64_t NowUs);
    // Bytes from the other side as they arrive; a frame counts once its last
    // byte is in.
    void Receive(const std::uint8_t* Data, std::size_t Size, std::int64_t NowUs);
    // The line carries other bytes until then: the device's next frame and
    // the window after it start later.
    void LineBusyUntil(std::int64_t Us) { FLineFreeUs = std::max(FLineFreeUs, Us); }
    // What the device sends at NowUs, appended to Out in line order. Returns
    // the time it next wants to act if no bytes come before.
    std::int64_t Advance(std::int64_t NowUs, TBytes& Out);

    const TBytes& Memory() const { return FMemory; }
    TBytes& Memory() { return FMemory; }
    bool Programming() const { return FProgramming; }
    // Fallen silent with the cable (DropAfterWrites) until the line opens anew.
    bool Dropped() const { return FState == TState::Dropped; }
    const TDeviceOptions& Options() const { return FOptions; }
    TDeviceOptions& Options() { return FOptions; }

    // Seen by the simulation: every frame the device took, and each block it
    // stored (with whether it stored it as sent).
    std::function<void(const TBytes& Frame)> OnCommand;
    std::function<void(int Block, bool AsSent)> OnStored;
    // Called after each status reply the device sends.
    std::function<void()> OnStatusReply;

    // Counts for the simulator's statistics.
    unsigned long Polls = 0;
    unsigned long Commands = 0;
    unsigned long WritesStored = 0;

private:
    enum class TState { Idle, Waiting, Ignoring, Dropped };
    enum class TTurn { GivesTurn, NeedsPoll, Ended };

    void Send(std::int64_t NowUs, TBytes& Out, const TBytes& Frame);
    void SendPoll(std::int64_t NowUs, TBytes& Out);
    bool TakeFrame(std::int64_t NowUs, TBytes& Frame);
    void Drop(std::size_t Count);
    TTurn Handle(std::int64_t NowUs, TBytes& Out, const TBytes& Frame);
    TBytes BlockReply(std::uint8_t Index);
    std::uint32_t Next();
    // When an incomplete frame start at the head of what came is given up.
    std::int64_t StaleAt() const;

    TDeviceOptions FOptions;
    TBytes FMemory;
    std::uint8_t FReadCode, FWriteCode;
    TBytes FRx;
    std::int64_t FRxLastUs = 0;
    std::int64_t FHeadSinceUs = -1; // since when the first byte waits for its frame
    std::int64_t FLineFreeUs = 0;
    TState FState = TState::Idle;
    std::int64_t FUntilUs = 0; // the end of the wait or of what it ignores
    std::int64_t FNextPollUs = -1;
    bool FFirstFrame = true;
    int FMarker02Left = 0;
    bool FProgramming = false;
    bool FDropDone = false;
    int FBadLeft = 0;
    std::uint32_t FSeed;
};

} // namespace tkv::devsim
