#pragma once
// The device link engine: the protocol core (PDCore.h) bound to a serial port
// and the event loop. It hands received bytes and the time to the core, puts
// the core's frames on the line, runs its one deadline on a timer, and passes
// the core's events on, in their order, once the core is done with the input
// that caused them: a byte's path runs one way, and a handler that asks the
// link for something (a write, the end) finds the core between inputs.
// Main thread only.
#include "DeviceLink.h"
#include "PDCore.h"
#include "SerialPort.h"
#include "base/EventLoop.h"
#include "base/UiSinks.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tkv {

class TPD final : public IDeviceLink {
public:
    static constexpr std::uint32_t kBaudRate = frame::kBaudRate;
    static constexpr int kLeaveDelayMs = TPDCore::kLeaveDelayMs;

    // TimeoutMs: the link timeout and the command limit. Without a port the
    // engine makes its own TComm32 on Loop.
    TPD(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs, std::unique_ptr<TSerialPortBase> Port = nullptr);
    // A link still up is let go at once: the leave frames go out without
    // their pause, and no event follows.
    ~TPD() override;
    TPD(const TPD&) = delete;
    TPD& operator=(const TPD&) = delete;

    // PortName as the settings keep it ("COM5", or outside Windows a device
    // path); a name that is neither is refused.
    bool Connect(const std::string& PortName) override;
    // Ends the link: out of programming mode first (two frames 150 ms apart),
    // the port closed, then OnDisconnect. Once per Connect; on a closed link
    // it does nothing.
    void Disconnect() override;
    bool StartWrite() override;
    bool IsWaitingForDevice() const override;
    bool Connected() const override { return FCore.Connected(); }
    std::vector<std::uint8_t>& Image() override { return FCore.Image(); }
    bool NoChangeNeeded() const override { return FCore.NoChangeNeeded(); }
    TDeviceInfo Device() const override { return FCore.Device(); }
    TLinkEnd End() const override { return FCore.End(); }

    // The port's data handler.
    void ReceiveData(const std::uint8_t* Buffer, std::size_t BufferLength);

    // State, for the command line and tests. Active: from Connect until the
    // link has closed (leaving programming mode included).
    bool Active() const { return FCore.Linked(); }
    bool ReadOnlyLink() const { return FCore.ReadOnlyLink(); }
    bool ProgrammingMode() const { return FCore.ProgrammingMode(); }
    int DeviceType() const { return FCore.DeviceType(); }
    std::uint32_t MemorySize() const { return FCore.MemorySize(); }
    std::uint8_t ReadCode() const { return FCore.ReadCode(); }
    std::uint8_t WriteCode() const { return FCore.WriteCode(); }
    int StatusByte() const { return FCore.StatusByte(); }
    int StatusRequests() const { return FCore.StatusRequests(); }
    int BlockIndex() const { return FCore.BlockIndex(); }
    TPDCore& Core() { return FCore; }
    TSerialPortBase& Comm() { return *FComm; }

private:
    // Frames to the port, events to the handlers, the deadline to the timer.
    void Pump();
    void Dispatch(const TLinkEvent& Event);
    void ArmTimer();

    IEventLoop& FLoop;
    IStatusLog& FLog;
    std::unique_ptr<TSerialPortBase> FComm;
    TPDCore FCore;
    IEventLoop::TimerId FTimer = 0;
    std::int64_t FTimerAt = -1;
    bool FPumping = false;
    bool FPumpAgain = false;
};

} // namespace tkv
