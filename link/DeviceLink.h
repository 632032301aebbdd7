#pragma once
// What the cable workflow uses of the device link engine. The real one wraps
// TPD; the window's tests put in a scripted link.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tkv {

class IEventLoop;
class IStatusLog;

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

    // Raised on the main thread; an unset event is skipped.
    std::function<void()> OnConnect;
    std::function<void()> OnDisconnect;
    std::function<void(int Max, int Position)> OnProgress;
    std::function<void()> OnConfigRead;
    std::function<void()> OnConfigWritten;
};

using TDeviceLinkFactory =
    std::function<std::unique_ptr<IDeviceLink>(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs)>;

// The engine over a real serial port.
std::unique_ptr<IDeviceLink> CreateDeviceLink(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs);

} // namespace tkv
