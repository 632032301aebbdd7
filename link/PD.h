#pragma once
// The device link engine: opens the port, waits for the device's polls, puts
// it into programming mode, reads its configuration memory into Image and
// writes Image back on request. It never speaks first: each poll of the device
// gets at most one frame in answer. Main thread only.
#include "Commands.h"
#include "DeviceLink.h"
#include "Frames.h"
#include "SerialPort.h"
#include "base/EventLoop.h"
#include "base/UiSinks.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tkv {

class TPD final : public IDeviceLink {
public:
    static constexpr std::uint32_t kBaudRate = frame::kBaudRate;
    static constexpr int kCommandInterval = 500;
    static constexpr std::uint32_t kMaxMemory = 4096; // one-byte block index
    static constexpr int kLeaveDelayMs = 150;
    // Unanswered status requests before the device is given up.
    static constexpr int kStatusRequestLimit = 11;
    // How long a device takes to start its answer to a command.
    static constexpr std::int64_t kDeviceTurnaroundUs = 4000;
    // A status request has had its chance once it and the shortest reply
    // could have crossed the line and the device could have turned round.
    static constexpr std::int64_t kStatusChanceUs = frame::LineTimeUs(5 + 11) + kDeviceTurnaroundUs;

    // TimeoutMs: the link timeout and the command limit. Without a port the
    // engine makes its own TComm32 on Loop.
    TPD(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs, std::unique_ptr<TSerialPortBase> Port = nullptr);
    ~TPD() override;
    TPD(const TPD&) = delete;
    TPD& operator=(const TPD&) = delete;

    // PortName as the settings keep it ("COM5", or outside Windows a device
    // path); a name that is neither is refused.
    bool Connect(const std::string& PortName) override;
    // Ends the link: out of programming mode first, the port closed, then
    // OnDisconnect. Once per Connect; on a closed link it does nothing.
    void Disconnect() override;
    // Queues the first block of Image for writing. False, and nothing queued,
    // when the link is no longer up, is read-only, or Image is not whole blocks.
    bool StartWrite() override;
    bool IsWaitingForDevice() const override;
    bool Connected() const override { return FConnected; }
    std::vector<std::uint8_t>& Image() override { return FImage; }
    // The last connection ended because the device needs no change.
    bool NoChangeNeeded() const override { return FNoChangeNeeded; }
    TDeviceInfo Device() const override;

    // The port's data handler.
    void ReceiveData(const std::uint8_t* Buffer, std::size_t BufferLength);
    // Frames Command and hands it to the port. On a read-only link a write
    // command is dropped and the link closed.
    void SendCommand(TPDCommand* Command);
    // One valid frame (Size bytes); false stops the scan.
    bool HandleFrame(const std::uint8_t* Frame, std::size_t Size);
    void CommandTick();
    void LinkTimeout();
    // Bytes of memory that have to be read, judged from the blocks read so far.
    std::uint32_t ImageEnd() const;

    // State, for the command line and tests.
    bool Active() const { return FActive; }
    bool ReadOnlyLink() const { return FReadOnly; }
    bool ProgrammingMode() const { return FProgrammingMode; }
    int DeviceType() const { return FDeviceType; }
    std::uint32_t MemorySize() const { return FMemorySize; }
    std::uint8_t ReadCode() const { return FReadCode; }
    std::uint8_t WriteCode() const { return FWriteCode; }
    int StatusByte() const { return FStatusByte; }
    int StatusRequests() const { return FStatusRequests; }
    int BlockIndex() const { return FBlockIndex; }
    TCommCollector& Commands() { return FCommands; }
    TSerialPortBase& Comm() { return *FComm; }
    const TFrameReader& Reader() const { return FReader; }
    const TFrameRing& Ring() const { return FRing; }

private:
    enum class TTransfer { None, Reading, Writing, Verifying };

    void TakeTurn();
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
    void Progress(int Max, int Position);
    void RestartCommandTimer();
    void RestartLinkTimer();
    void StopTimers();
    void Log(const std::string& Line) { FLog.Append(Line); }

    IEventLoop& FLoop;
    IStatusLog& FLog;
    std::unique_ptr<TSerialPortBase> FComm;
    int FTimeout;
    TCommCollector FCommands;
    TFrameReader FReader;
    TFrameRing FRing;
    std::vector<std::uint8_t> FImage;
    std::string FPortName;

    IEventLoop::TimerId FCommandTimer = 0;
    std::int64_t FFirstSentMs = 0; // when the command in flight first went out
    IEventLoop::TimerId FLinkTimer = 0;

    // From a Connect that opened the port (or failed to) until its one OnDisconnect.
    bool FLinked = false;
    bool FActive = false;
    bool FConnected = false;
    bool FProgrammingMode = false;
    bool FReadOnly = false;
    // Before the first frame that connects: the last valid frame said 0x02.
    bool FRefusalHeard = false;
    // The code of the newest poll still waiting for its answer; -1 for none.
    int FTurn = -1;
    int FStatusRequests = 0;
    std::int64_t FStatusCountedAtMs = 0;
    int FStatusByte = -1;
    int FDeviceType = 0;
    std::uint32_t FMemorySize = 0;
    std::uint8_t FReadCode = 0x81;
    std::uint8_t FWriteCode = 0x82;
    TTransfer FTransfer = TTransfer::None;
    int FBlockIndex = 0;
    std::size_t FBytesRead = 0;
    std::size_t FBlocksWritten = 0;
    std::vector<TBlockRead> FMismatches;
    // The first read of the block being read, until a second one agrees.
    std::optional<std::array<std::uint8_t, 16>> FFirstRead;
    // Blocks the device confirmed holding otherwise than written, to write again.
    std::vector<TBlockRead> FStrays;
    bool FRewriting = false;
    // A read-back that differs, until a second read tells.
    std::optional<TBlockRead> FSuspect;
    std::uint32_t FRetries = 0;
    bool FNoChangeNeeded = false;
};

} // namespace tkv
