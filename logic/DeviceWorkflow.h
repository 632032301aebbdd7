#pragma once
// The cable fix, once for every front end: it starts the link, answers the
// link's events, fixes the image read, keeps the write on disk before its first
// block goes out, asks for the file of the previous configuration, writes the
// record line and the closing lines. The window's page logic and the command
// line only start it, stop it and show what it says through ICableView.
//
// A write cut short (Stop, a pulled cable, a closed window) or read back wrong
// stays kept until its device is finished; the next run on that device,
// through whatever port, finishes it (see KeptWrites.h).
#include "link/DeviceLink.h"
#include "logic/FixRecord.h"
#include "logic/KeptWrites.h"

#include "base/EventLoop.h"
#include "base/UiSinks.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// What a front end shows of a run besides the log.
class ICableView {
public:
    virtual ~ICableView() = default;
    // Runs each of the link's events; a window shows what nothing caught.
    virtual void CableGuard(const std::function<void()>& Fn) { Fn(); }
    virtual void CableConnected() {}
    virtual void CableProgress(int /*Max*/, int /*Position*/) {}
    // The previous configuration was saved under FullName (the window opens
    // its next dialogs there).
    virtual void CablePreviousSaved(const std::string& /*FullName*/) {}
    // The previous configuration could not be saved; the log says so too.
    virtual void CableFailure(const std::string& /*Text*/) {}
    // Once per run that Start started, after the run's last line.
    virtual void CableEnded() {}
};

struct TCableRequest {
    std::string Port;
    bool SavePrevious = false;
    // Read and judge the device, write nothing (to it, the disk or the record).
    bool CheckOnly = false;
    // The folder the save dialog for the previous configuration opens in.
    std::string SaveFolder;
    // Where given, the run leaves its line there; NameInLog: the log then
    // names the record at the end of the run.
    TFixRecord* Record = nullptr;
    bool NameRecordInLog = false;
    // Name the kept writes that wait for their devices first (the command
    // line does so at each run; the window once, at its start).
    bool ListKeptWrites = false;
};

enum class TCableStart {
    Started,
    BadPortName, // no port of that name can exist; nothing was written
    NotOpened,   // the link wrote why, and the run has ended
};

class TDeviceWorkflow {
public:
    // SaveDialog may be null: a previous configuration asked for cannot be
    // saved then, as with a cancelled dialog. The workflow owns Link's events
    // while it lives.
    TDeviceWorkflow(IDeviceLink& Link, IStatusLog& Log, IEventLoop& Loop, ISaveDialog* SaveDialog, ICableView& View);
    ~TDeviceWorkflow();
    TDeviceWorkflow(const TDeviceWorkflow&) = delete;
    TDeviceWorkflow& operator=(const TDeviceWorkflow&) = delete;

    // Lines naming each kept write that waits for its device, and each kept
    // file that cannot be used.
    void ListKeptWrites();

    TCableStart Start(const TCableRequest& Request);
    // Stop, Ctrl+C: the device leaves programming mode and the run ends.
    void Stop();
    // Between Start and the run's end.
    bool Running() const { return FRunning; }
    // The device's memory is being written or read back.
    bool Writing() const { return FWriting; }
    // The window is being closed. During a write Ask puts the question
    // (true: close anyway); closing ends the run as Stop does, and the write's
    // lines say that the next run finishes it. False: the window stays.
    bool Close(const std::function<bool(const std::string& Question)>& Ask);

    // Outcome of the last run.
    bool Written() const { return FWritten; }
    // The device or its image needed no change (flag already set, no support).
    bool NoChangeNeeded() const { return FNoChange || FLink.NoChangeNeeded(); }
    // A check's finding, once its link has closed.
    std::optional<TDeviceState> CheckedState() const { return FChecked; }
    // The full name the previous configuration was saved under in the last
    // run; empty when it was not saved.
    const std::string& SavedPrevious() const { return FSavedPrevious; }
    TDeviceInfo Device() const { return FLink.Device(); }

private:
    void LinkConnected();
    void ConfigRead();
    void SaveAnswered(unsigned Run, std::optional<std::string> Answer);
    void KeepAndWrite();
    void BeginWrite();
    void ConfigWritten();
    void LinkDisconnected();
    // After the link's last line: what the user does next.
    void LinkEnded();
    // The state a check reports, with the lines that tell more than it.
    TDeviceState JudgeImage(const TKeptWrites& Kept);
    // Updates the kept write after a write that did not end well.
    void WriteCut();
    void Record();
    void ReportRefused(const TKeptWrites& Kept);

    IDeviceLink& FLink;
    IStatusLog& FLog;
    IEventLoop& FLoop;
    ISaveDialog* FSaveDialog;
    ICableView& FView;

    TCableRequest FRequest;
    unsigned FRun = 0; // counts runs, so a late dialog answer finds its own
    bool FRunning = false;
    bool FDeviceSeen = false;
    std::vector<std::uint8_t> FImageRead; // the link's buffer as the read left it
    std::size_t FHave = 0;                // bytes of it that were read
    std::optional<TKeptWrite> FKept;      // the write under way
    bool FFinishing = false;              // it finishes a write kept earlier
    bool FWriting = false;
    bool FWritten = false;
    bool FWrittenThisLink = false; // the closing line is due
    bool FNoChange = false;
    std::optional<TRecordResult> FResult;
    std::string FPreviousFile; // for the record
    std::string FSavedPrevious;
    std::optional<TDeviceState> FFound;   // judged from the image read
    std::optional<TDeviceState> FChecked; // final, once the link closed
    // How the run went, for its last lines.
    enum class TCut { None, Unchanged, Unverified, Kept, NotKept, Mismatch };
    bool FStopAsked = false; // the user stopped it
    bool FAnswered = false;  // the device answered at all
    bool FWriteBegun = false;
    bool FEndDue = false; // the link closed; its last line is still to come
    TCut FCut = TCut::None;
};

} // namespace tkv
