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

#include <chrono>
#include <optional>
#include <string>

namespace tkv {

// A device's state as a check finds it, without changing it.
enum class TDeviceState {
    FlagSet,      // the flag is set and the image intact
    FixNeeded,    // intact, the flag clear
    Damaged,      // unknown layout, a sum that does not hold, or a half write not ours
    Interrupted,  // a write of ours cut short; the next fix finishes it
    NotSupported, // the device has no clock change to switch off
    Unreadable,   // no link, not identified, or the read failed
    Count
};

// Stable English name of a state for scripts ("fix-needed").
const char* DeviceStateKey(TDeviceState State);

// The name the save dialog offers for a device's previous configuration:
// port, device type and the local date, with the extension of the
// configuration's kind ("COM5_3_2026-12-15.t0"). The port is cut to its last
// path part, and what Windows or Linux refuse in a name becomes "_".
std::string PreviousConfigName(const std::string& Port, int DeviceType, const std::string& Ext,
                               std::chrono::system_clock::time_point When);

class TDeviceWorkflow {
public:
    TDeviceWorkflow(IDeviceLink& Link, IStatusLog& Log) : FLink(Link), FLog(Log) {}

    void LinkConnected();
    // Fixes the image read and asks for the write. A failure to save the
    // previous configuration is not caught here: nothing is written then, and
    // the caller reports it.
    void ConfigRead(const TFixUi& Ui, bool SavePrevious);
    // The folder the save dialog for the previous configuration opens in.
    void SetSaveFolder(const std::string& Folder) { FSaveFolder = Folder; }
    // The full name the previous configuration was saved under in this
    // exchange; empty when it was not saved.
    const std::string& SavedPrevious() const { return FSavedPrevious; }
    // The device confirmed the write (and its read-back matched, when the
    // link verifies).
    void ConfigWritten();
    // The link's last line; after a confirmed write, the line that the clock
    // change is now off.
    void LinkDisconnected();

    // Where given, each exchange with a device that answered leaves its line
    // in Record when the link closes; NameInLog: the log then names the record
    // (the window does, once per run).
    void SetRecord(TFixRecord* Record, bool NameInLog = false)
    {
        FRecord = Record;
        FNameRecord = NameInLog;
    }

    // Check mode, set before Connect: the link is made read-only, the image
    // read is judged and nothing is written, kept or recorded. Each link's
    // close adds one line with the state found, as the run's last.
    void SetCheckOnly(bool On);
    bool CheckOnly() const { return FCheckOnly; }
    // The state the last check found, once its link has closed.
    std::optional<TDeviceState> CheckedState() const { return FChecked; }

    // Outcome of the last exchange.
    bool Written() const { return FWritten; }
    // The device or its image needed no change (flag already set, no support).
    bool NoChangeNeeded() const { return FNoChange || FLink.NoChangeNeeded(); }

private:
    // Leaves the image as it is when the device holds a write cut short;
    // true when it has dealt with the device.
    bool HandleKeptWrite(const TDeviceInfo& Device, std::size_t Have);
    void StartWrite();
    TDeviceState CheckImage(const TDeviceInfo& Device, std::size_t Have);
    // What a write kept for Device's port says of the memory read: nothing
    // (none kept, or another whole configuration), ours cut short, or damage.
    enum class TKeptFinding { None, Interrupted, Damaged };
    TKeptFinding FindKeptWrite(const TDeviceInfo& Device, std::size_t Have, std::optional<TPendingWrite>& Kept);

    void Record();

    IDeviceLink& FLink;
    IStatusLog& FLog;
    TFixRecord* FRecord = nullptr;
    bool FNameRecord = false;
    bool FDeviceSeen = false;
    bool FFinishing = false; // writing what an earlier run left half way
    std::optional<TRecordResult> FResult;
    std::string FPreviousFile;
    std::string FSaveFolder;
    std::string FSavedPrevious;
    bool FWritten = false;
    bool FWrittenThisLink = false; // the closing line is due
    bool FNoChange = false;
    bool FWriting = false;
    std::optional<TPendingWrite> FKept;
    bool FCheckOnly = false;
    std::optional<TDeviceState> FFound;   // judged from the image read
    std::optional<TDeviceState> FChecked; // final, once the link closed
};

} // namespace tkv
