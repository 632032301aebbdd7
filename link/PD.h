#pragma once
// The device link engine: opens the port, waits for the device's polls, puts
// it into programming mode, reads its configuration memory into Image and
// writes Image back on request. It never speaks first: each poll of the device
// gets at most one frame in answer. Main thread only.
#include "Commands.h"
#include "Frames.h"
#include "SerialPort.h"
#include "base/EventLoop.h"
#include "base/UiSinks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tkv {

class TPD {
public:
    static constexpr std::uint32_t kBaudRate = 10417;
    static constexpr int kCommandInterval = 500;
    static constexpr std::uint32_t kMaxMemory = 4096; // one-byte block index
    static constexpr int kLeaveDelayMs = 150;

    using TNotifyEvent = std::function<void(TPD* Sender)>;
    using TProgressEvent = std::function<void(TPD* Sender, int Max, int Position)>;

    // TimeoutMs: the link timeout and the command limit. Without a port the
    // engine makes its own TComm32 on Loop.
    TPD(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs, std::unique_ptr<TSerialPortBase> Port = nullptr);
    ~TPD();
    TPD(const TPD&) = delete;
    TPD& operator=(const TPD&) = delete;

    // PortName as the settings keep it ("COM5"); a name without a positive
    // port number is refused.
    bool Connect(const std::string& PortName);
    bool Disconnect();
    // Queues the first block of Image for writing. False, and nothing queued,
    // when the link is no longer up or Image is not whole blocks.
    bool StartWrite();
    bool IsWaitingForDevice() const;
    bool Connected() const { return FConnected; }

    std::vector<std::uint8_t> Image;

    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    TProgressEvent OnProgress;
    TNotifyEvent OnConfigRead;
    TNotifyEvent OnConfigWritten;

    // The port's data handler.
    void ReceiveData(const std::uint8_t* Buffer, std::size_t BufferLength);
    // Frames Command and hands it to the port.
    void SendCommand(TPDCommand* Command);
    // One valid frame (Size bytes); false stops the scan.
    bool HandleFrame(const std::uint8_t* Frame, std::size_t Size);
    void CommandTick();
    void LinkTimeout();
    // Bytes of memory that have to be read, judged from the blocks read so far.
    std::uint32_t ImageEnd();

    // State, for the command line and tests.
    bool Active() const { return FActive; }
    bool ProgrammingMode() const { return FProgrammingMode; }
    int DeviceType() const { return FDeviceType; }
    std::uint32_t MemorySize() const { return FMemorySize; }
    std::uint8_t ReadCode() const { return FReadCode; }
    std::uint8_t WriteCode() const { return FWriteCode; }
    int StatusByte() const { return FStatusByte; }
    int StatusRequests() const { return FStatusRequests; }
    int BlockIndex() const { return FBlockIndex; }
    // The last connection ended because the device needs no change.
    bool NoChangeNeeded() const { return FNoChangeNeeded; }
    TCommCollector& Commands() { return FCommands; }
    TSerialPortBase& Comm() { return *FComm; }
    const TFrameReader& Reader() const { return FReader; }
    const TFrameRing& Ring() const { return FRing; }

private:
    void StatusReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length);
    void ReadBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length);
    void WriteBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length);
    void Queue(std::uint8_t Code, TReplyEvent OnReply, std::string Name, const std::uint8_t* Payload,
               std::uint32_t Length);
    void QueueWriteBlock(int Index, const char* Name);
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

    IEventLoop::TimerId FCommandTimer = 0;
    IEventLoop::TimerId FLinkTimer = 0;

    bool FActive = false;
    bool FConnected = false;
    bool FProgrammingMode = false;
    int FStatusRequests = 0;
    int FStatusByte = -1;
    int FDeviceType = 0;
    std::uint32_t FMemorySize = 0;
    std::uint8_t FReadCode = 0x81;
    std::uint8_t FWriteCode = 0x82;
    int FBlockIndex = 0;
    std::uint32_t FRetries = 0;
    bool FNotifyOnRead = true;
    bool FNoChangeNeeded = false;
};

} // namespace tkv
