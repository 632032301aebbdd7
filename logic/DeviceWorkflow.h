#pragma once
// The cable fix as the cable page runs it: its log lines and its answers to the
// engine's events. The window and the command line bind the link's events to
// these handlers and add only what they show besides the log.
//
// Before the first block goes out, the write is kept beside the settings; a
// later run through the same port that finds the device's memory new up to
// some block and old behind it finishes that write.
#include "link/DeviceLink.h"
#include "logic/FixRecord.h"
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

    // Where given, each exchange with a device that answered leaves its line
    // in Record when the link closes; NameInLog: the log then names the record
    // (the window does, once per run).
    void SetRecord(TFixRecord* Record, bool NameInLog = false)
    {
        FRecord = Record;
        FNameRecord = NameInLog;
    }

    // Outcome of the last exchange.
    bool Written() const { return FWritten; }
    // The device or its image needed no change (flag already set, no support).
    bool NoChangeNeeded() const { return FNoChange || FLink.NoChangeNeeded(); }

private:
    // Leaves the image as it is when the device holds a write cut short;
    // true when it has dealt with the device.
    bool HandleKeptWrite(const TDeviceInfo& Device, std::size_t Have);
    void StartWrite();

    void Record();

    IDeviceLink& FLink;
    IStatusLog& FLog;
    TFixRecord* FRecord = nullptr;
    bool FNameRecord = false;
    bool FDeviceSeen = false;
    bool FFinishing = false; // writing what an earlier run left half way
    std::optional<TRecordResult> FResult;
    std::string FPreviousFile;
    bool FWritten = false;
    bool FNoChange = false;
    bool FWriting = false;
    std::optional<TPendingWrite> FKept;
};

} // namespace tkv
