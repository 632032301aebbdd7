#pragma once
// What the cable workflow uses of the device link engine. TPD is the real one;
// the window's tests put in a scripted link.
#include "formats/Image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tkv {

class IEventLoop;
class IStatusLog;

// A block of the device's memory as a read returned it.
struct TBlockRead {
    int Index = 0;
    std::array<std::uint8_t, kDeviceBlockSize> Bytes{};
};

// The device on the other end, as far as the link has learnt it.
struct TDeviceInfo {
    std::string Port;              // as given to Connect
    int Type = 0;                  // from the status reply
    std::uint32_t MemorySize = 0;  // bytes of configuration memory
    std::size_t BytesRead = 0;     // how much of Image the read filled
    std::size_t BlocksWritten = 0; // blocks of Image the device confirmed in the last write
    // Blocks the read-back after the last write found different from Image.
    std::vector<TBlockRead> Mismatches{};
    // Blocks the device confirmed holding otherwise than written, not yet
    // written again when the link closed.
    std::vector<TBlockRead> Strays{};
};

// Why a link closed, as far as the link knows.
enum class TLinkEnd {
    Asked,           // Disconnect (Stop, the run's end), or still open
    OpenFailed,      // the port would not open
    NoLink,          // the device was silent for the whole timeout
    NoReply,         // a command went unanswered
    ReadErrors,      // ten bad read replies in a row
    WriteErrors,     // ten bad write replies in a row
    VerifyMismatch,  // the read-back found blocks that differ
    LeftProgramming, // the device polled as outside programming mode
    NotSupported,    // the device said it has no clock change
    NoStatusReply,   // the status request was given up
    UnknownDevice,   // a type, memory kind or size the program does not know
    WriteRefused,    // a write met a link opened only to look
};

class IDeviceLink {
public:
    virtual ~IDeviceLink() = default;
    virtual bool Connect(const std::string& PortName) = 0;
    virtual void Disconnect() = 0;
    virtual bool StartWrite() = 0;
    virtual bool IsWaitingForDevice() const = 0;
    virtual bool Connected() const = 0;
    virtual std::vector<std::uint8_t>& Image() = 0;
    // The device told us it needs no change (no clock-change support).
    virtual bool NoChangeNeeded() const { return false; }
    virtual TDeviceInfo Device() const { return {}; }
    // Why the last link closed.
    virtual TLinkEnd End() const { return TLinkEnd::Asked; }

    // A write reads the written blocks back and compares them before
    // OnConfigWritten; blocks that differ end the link, once all are read,
    // with a line naming the first.
    bool VerifyAfterWrite = true;
    // A look at the device that must not change it: no write command goes
    // out. Taken at Connect and kept until the link closes.
    bool ReadOnly = false;

    // Raised on the main thread; an unset event is skipped.
    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    // Per 16-byte block of the read, the write and the read-back.
    std::function<void(int Max, int Position)> OnProgress;
    std::function<void()> OnConfigRead;
    std::function<void()> OnConfigWritten;
    // After OnDisconnect and the line that says why the link closed (where
    // it has one): the link's last word on this connection.
    std::function<void()> OnEnded;
};

using TDeviceLinkFactory =
    std::function<std::unique_ptr<IDeviceLink>(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs)>;

// The engine over a real serial port.
std::unique_ptr<IDeviceLink> CreateDeviceLink(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs);

} // namespace tkv
