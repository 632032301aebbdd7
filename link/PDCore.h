#pragma once
// The device protocol without I/O: received bytes and the time go in; frames
// to send, the next deadline and events come out. It never speaks first:
// each poll of the device gets at most one frame in answer. Its driver, TPD,
// binds it to the serial port and the event loop and hands the events on, so
// nothing here runs inside anyone else's handler and nothing calls back in.
#include "Commands.h"
#include "DeviceLink.h"
#include "Frames.h"
#include "base/UiSinks.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace tkv {

struct TLinkEvent {
    enum class TKind {
        Line,          // a status-log line (Text), as a plain append
        Connected,     // the device's first valid frame
        Progress,      // Max blocks, Position the block just done; 0 once a transfer ends
        ConfigRead,    // the image is read
        ConfigWritten, // the image is written (and read back equal)
        Closed,        // the link is over: the driver closes the port
        Ended,         // after Closed and the line that says why
    };
    TKind Kind = TKind::Line;
    std::string Text;
    int Max = 0, Position = 0;
};

class TPDCore {
public:
    static constexpr int kCommandInterval = 500;
    static constexpr std::uint32_t kMaxMemory = 4096; // one-byte block index
    static constexpr int kLeaveDelayMs = 150;
    // Unanswered status requests before the device is given up.
    static constexpr int kStatusRequestLimit = 11;
    // ...and no sooner after the first than this.
    static constexpr std::int64_t kStatusPatienceMs = 1000;
    // How long a device takes to start its answer to a command.
    static constexpr std::int64_t kDeviceTurnaroundUs = 4000;
    // A status request has had its chance once it and the shortest reply
    // could have crossed the line and the device could have turned round.
    static constexpr std::int64_t kStatusChanceUs = frame::LineTimeUs(5 + 11) + kDeviceTurnaroundUs;

    // TimeoutMs: how long the device may stay silent, and a request unanswered.
    explicit TPDCore(int TimeoutMs);

    // The port is open: the link waits for the device.
    void Open(const std::string& PortName, bool ReadOnly, std::int64_t NowMs);
    // The port would not open; Lines say why. The link ends at once.
    void OpenFailed(const std::vector<std::string>& Lines);
    // Bytes from the line. Polls among them are answered by TakeTurn, once
    // the events they led to have been handed on.
    void Receive(const std::uint8_t* Data, std::size_t Size, std::int64_t NowMs);
    // Answers the newest poll of the last delivery, if any (once).
    void TakeTurn(std::int64_t NowMs);
    // Runs what is due at NowMs (call at or after NextDeadline).
    void Tick(std::int64_t NowMs);
    // Queues the first block of Image for writing; with Verify the written
    // blocks are read back before ConfigWritten. False, and nothing queued,
    // when the link is no longer up, is read-only, or Image is not whole blocks.
    bool StartWrite(bool Verify);
    // Ends the link: out of programming mode first (two frames 150 ms apart,
    // nothing awaited), then Closed. Once; on a closed link it does nothing.
    void Close(std::int64_t NowMs);

    std::optional<std::int64_t> NextDeadline() const;
    // The next frame for the line. It stays where it is until the ring of
    // frames has wrapped, so the port's writer may read it later.
    bool TakeFrame(const std::uint8_t*& Frame, std::size_t& Size);
    bool TakeEvent(TLinkEvent& Event);

    // Frames Command and queues it for the line. On a read-only link a
    // write command is dropped and the link closed.
    void SendCommand(TPDCommand* Command, std::int64_t NowMs);

    // State.
    bool Linked() const { return FPhase != TPhase::Closed; }
    bool Active() const { return FPhase == TPhase::Open; }
    bool Connected() const { return FConnected; }
    bool ReadOnlyLink() const { return FReadOnly; }
    bool ProgrammingMode() const { return FProgrammingMode; }
    bool NoChangeNeeded() const { return FNoChangeNeeded; }
    TLinkEnd End() const { return FEnd; }
    int DeviceType() const { return FDeviceType; }
    std::uint32_t MemorySize() const { return FMemorySize; }
    std::uint8_t ReadCode() const { return FReadCode; }
    std::uint8_t WriteCode() const { return FWriteCode; }
    int StatusByte() const { return FStatusByte; }
    int StatusRequests() const { return FStatusRequests; }
    int BlockIndex() const { return FBlockIndex; }
    std::vector<std::uint8_t>& Image() { return FImage; }
    TDeviceInfo Device() const;
    TCommCollector& Commands() { return FCommands; }
    const TFrameReader& Reader() const { return FReader; }
    // Bytes of memory that have to be read, judged from the blocks read so far.
    std::uint32_t ImageEnd() const;

private:
    enum class TPhase { Closed, Open, Leaving };
    enum class TTransfer { None, Reading, Writing, Verifying };

    // The queue's own timeout line goes with the other lines.
    struct TLines final : IStatusLog {
        TPDCore& Core;
        explicit TLines(TPDCore& C) : Core(C) {}
        void AddStatus(const std::string& Text) override { Core.Line(Text); }
        void Append(const std::string& Text) override { Core.Line(Text); }
    };

    bool HandleFrame(const std::uint8_t* Frame, std::size_t Size);
    bool IsLateDuplicate(const std::uint8_t* Data, std::uint16_t Length) const;
    void NoteStray(const std::uint8_t* Data, std::uint16_t Length);
    void StatusReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length);
    void ReadBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length);
    void WriteBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length);
    void VerifyBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length);
    // A bad block reply: sent again, or the transfer ends at the tenth in a row.
    void BadReply(TPDCommand* Sender, const char* Line);
    void Queue(std::uint8_t Code, TReplyEvent OnReply, std::string Name, const std::uint8_t* Payload,
               std::uint32_t Length);
    void QueueRead(int Index, const char* Name);
    void QueueVerifyRead(int Index);
    void QueueWriteBlock(int Index, const char* Name);
    // Ends the link for Why, then adds After as the line that says so.
    void CloseWith(TLinkEnd Why, const char* After = nullptr);
    void Finish();
    void Line(const std::string& Text) { Event({TLinkEvent::TKind::Line, Text}); }
    void Event(TLinkEvent E) { FEvents.push_back(std::move(E)); }
    void Event(TLinkEvent::TKind Kind) { Event(TLinkEvent{Kind, {}, 0, 0}); }
    void Progress(int Max, int Position) { Event({TLinkEvent::TKind::Progress, {}, Max, Position}); }

    int FTimeout;
    TLines FLines{*this};
    TCommCollector FCommands;
    TFrameReader FReader;
    TFrameRing FRing;
    std::deque<std::pair<const std::uint8_t*, std::size_t>> FFrames;
    std::deque<TLinkEvent> FEvents;
    std::vector<std::uint8_t> FImage;
    std::string FPortName;
    std::int64_t FNow = 0; // the time of the input being handled

    TPhase FPhase = TPhase::Closed;
    bool FConnected = false;
    bool FProgrammingMode = false;
    bool FReadOnly = false;
    bool FVerify = true;
    // Before the first frame that connects: the last valid frame said 0x02.
    bool FRefusalHeard = false;
    // The code of the newest poll still waiting for its answer; -1 for none.
    int FTurn = -1;
    int FStatusRequests = 0;
    std::int64_t FStatusCountedAtMs = 0;
    std::int64_t FStatusFirstAtMs = 0;
    int FStatusByte = -1;
    int FDeviceType = 0;
    std::uint32_t FMemorySize = 0;
    std::uint8_t FReadCode = frame::cReadFlash;
    std::uint8_t FWriteCode = frame::cWriteFlash;
    TTransfer FTransfer = TTransfer::None;
    int FBlockIndex = 0;
    std::size_t FBytesRead = 0;
    std::size_t FBlocksWritten = 0;
    std::uint32_t FRetries = 0;
    bool FNoChangeNeeded = false;
    std::vector<TBlockRead> FMismatches;
    // Blocks the device confirmed holding otherwise than written, to write again.
    std::vector<TBlockRead> FStrays;
    bool FRewriting = false;
    // The first read of the block being read, until a second one agrees.
    std::optional<std::array<std::uint8_t, kDeviceBlockSize>> FFirstRead;
    // A read-back that differs, until a second read tells.
    std::optional<TBlockRead> FSuspect;

    // Deadlines; -1 for none.
    std::int64_t FLinkDeadline = -1;
    std::int64_t FCommandDeadline = -1;
    std::int64_t FFirstSentMs = 0; // when the command in flight first went out
    std::int64_t FLeaveAt = -1;
    int FLeaveFramesSent = 0;
    const char* FCloseLine = nullptr; // said once the link is over
    TLinkEnd FEnd = TLinkEnd::Asked;
};

} // namespace tkv
