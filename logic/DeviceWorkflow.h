#pragma once
// The cable fix as the cable page runs it: its log lines and its answers to the
// engine's events. The window and the command line bind the link's events to
// these handlers and add only what they show besides the log.
//
// Before the first block goes out, the write is kept beside the settings; a
// later run through the same port that finds the device's memory new up to
// some block and old behind it finishes that write.
#include "link/DeviceLink.h"
#include "logic/PendingWrite.h"

#include "base/UiSinks.h"

#include <optional>

namespace tkv {

class TDeviceWorkflow {
public:
    TDeviceWorkflow(IDeviceLink& Link, IStatusLog& Log) : FLink(Link), FLog(Log) {}

    void LinkConnected();
    // Fixes the image read and asks for the write. A failure to save the
    // previous configuration is not caught here: nothing is written then, and
    // the caller reports it.
    void ConfigRead(const TFixUi& Ui, bool SavePrevious);
    // The device confirmed the write (and its read-back matched, when the
    // link verifies).
    void ConfigWritten();
    void LinkDisconnected();

    // Outcome of the last exchange.
    bool Written() const { return FWritten; }
    // The device or its image needed no change (flag already set, no support).
    bool NoChangeNeeded() const { return FNoChange || FLink.NoChangeNeeded(); }

private:
    // Leaves the image as it is when the device holds a write cut short;
    // true when it has dealt with the device.
    bool HandleKeptWrite(const TDeviceInfo& Device, std::size_t Have);
    void StartWrite();

    IDeviceLink& FLink;
    IStatusLog& FLog;
    bool FWritten = false;
    bool FNoChange = false;
    bool FWriting = false;
    std::optional<TPendingWrite> FKept;
};

} // namespace tkv
