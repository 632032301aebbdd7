#pragma once
// The cable fix as the cable page runs it: its log lines and its answers to the
// engine's events. The window and the command line bind the link's events to
// these handlers and add only what they show besides the log.
#include "link/DeviceLink.h"

#include "base/UiSinks.h"

namespace tkv {

class TDeviceWorkflow {
public:
    TDeviceWorkflow(IDeviceLink& Link, IStatusLog& Log) : FLink(Link), FLog(Log) {}

    void LinkConnected();
    // Fixes the image read and asks for the write. A failure to save the
    // previous configuration is not caught here: nothing is written then, and
    // the caller reports it.
    void ConfigRead(const TFixUi& Ui, bool SavePrevious);
    void ConfigWritten();
    void LinkDisconnected();

    // Outcome of the last exchange.
    bool Written() const { return FWritten; }
    // The device or its image needed no change (flag already set, no support).
    bool NoChangeNeeded() const { return FNoChange || FLink.NoChangeNeeded(); }

private:
    IDeviceLink& FLink;
    IStatusLog& FLog;
    bool FWritten = false;
    bool FNoChange = false;
};

} // namespace tkv
