// The device link engine behind IDeviceLink.
#include "DeviceLink.h"

#include "PD.h"

namespace tkv {

namespace {

// Adapter that owns a TPD and shows it as IDeviceLink: calls pass straight down to FPD, and its
// events come back up through the handlers the constructor sets, minus the TPD pointer.
class TPDLink final : public IDeviceLink {
public:
    TPDLink(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs) : FPD(Loop, Log, TimeoutMs)
    {
        // Each lambda looks up its target handler when the event fires, not now, so handlers may
        // be assigned or replaced after construction. They hold this, so the object must keep its
        // address.
        FPD.OnConnect = [this](TPD*) { Raise(OnConnect); };
        FPD.OnDisconnect = [this](TPD*) { Raise(OnDisconnect); };
        FPD.OnProgress = [this](TPD*, int Max, int Position) {
            if (OnProgress) OnProgress(Max, Position);
        };
        FPD.OnConfigRead = [this](TPD*) { Raise(OnConfigRead); };
        FPD.OnConfigWritten = [this](TPD*) { Raise(OnConfigWritten); };
    }

    bool Connect(const std::string& PortName) override { return FPD.Connect(PortName); }
    void Disconnect() override { FPD.Disconnect(); }
    bool StartWrite() override { return FPD.StartWrite(); }
    bool IsWaitingForDevice() const override { return FPD.IsWaitingForDevice(); }
    bool Connected() const override { return FPD.Connected(); }
    std::vector<std::uint8_t>& Image() override { return FPD.Image; }
    bool NoChangeNeeded() const override { return FPD.NoChangeNeeded(); }

private:
    static void Raise(const std::function<void()>& Event)
    {
        // Calling an empty std::function throws, so an event without a handler is dropped here.
        if (Event) Event();
    }
    TPD FPD;
};

} // namespace

std::unique_ptr<IDeviceLink> CreateDeviceLink(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs)
{
    return std::make_unique<TPDLink>(Loop, Log, TimeoutMs);
}

} // namespace tkv
