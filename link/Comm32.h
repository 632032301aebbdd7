#pragma once
// The real serial port: a reader and a writer thread on the open device, with
// everything they learn handed to the main thread through the event loop.
#include "SerialPort.h"
#include "base/EventLoop.h"

#include <cstdint>
#include <memory>

namespace tkv {

class TComm32 final : public TSerialPortBase {
public:
    explicit TComm32(IEventLoop& Loop);
    // Closes the port if the owner has not: the worker threads must not
    // outlive the object.
    ~TComm32() override;
    TComm32(const TComm32&) = delete;
    TComm32& operator=(const TComm32&) = delete;

    // CommPort may be a COM name (see PortNames.h) or a device path.
    bool OpenPort() override;
    // Lets queued output reach the line (within CloseDrainMs), then stops both
    // threads and closes. Deliveries still pending for this opening are dropped.
    void ClosePort() override;
    // Queues Count bytes at Buffer for the writer; they must stay unchanged
    // until sent. False when the port is not open or its writer has ended.
    bool WriteData(const std::uint8_t* Buffer, std::uint16_t Count) override;
    // SETRTS, CLRRTS, SETDTR, CLRDTR, SETXOFF, SETXON. False where the device
    // has no such line (a pseudo-terminal) or the port is closed.
    bool EscapeFunction(int Code) override;
    bool Opened() const override;

    // Store the value and, while open, apply the line settings at once.
    // False when the open port refuses them.
    bool SetBaudRate(std::uint32_t Value);
    bool SetByteSize(TBytesize Value);
    bool SetParity(TParity Value);
    bool SetStopBits(TStopBits Value);
    bool SetFlowControl(TFlowControl Value);
    void SetEventChar(char Value) { EventChar = Value; }

    // The rate the driver holds for the open port; 0 when closed.
    std::uint32_t ActualBaudRate() const;

    // Kept for the settings interface; the driver sizes its own queues.
    std::uint32_t RxQueue = 4096;
    std::uint32_t TxQueue = 4096;
    // Silence on the line after which OnRequestHangup is posted (reading goes
    // on); 0 disables it.
    int SilenceHangupMs = 32773;
    // The longest ClosePort waits for output still queued.
    int CloseDrainMs = 2000;

private:
    struct TImpl;
    IEventLoop& FLoop;
    std::unique_ptr<TImpl> FImpl;
};

} // namespace tkv
