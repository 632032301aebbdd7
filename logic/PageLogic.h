#pragma once
// Everything the window's pages decide, without a toolkit: start-up and
// shut-down, the Go button per page, Stop, the rules that enable and disable
// controls, the option check boxes and their settings, the file page, the
// folder batch with its progress and Stop, the cable page on the device
// workflow and the port chooser.
//
// How a front end uses it:
// 1. Make the controls from the table (Controls.h) and an IPageView over them
//    (PageView.h), an IWindowDialogs, and an IEventLoop on the toolkit's loop.
// 2. Construct TPageLogic with them, then call FormCreate once the controls
//    exist; FormShow when the window is first shown; FormClose when it is
//    asked to close (title bar, Alt+F4, CloseWindow); FormDestroy before the
//    controls go (the destructor runs it too if it has not run).
// 3. Forward each user event of a control to ControlEvent(Id): a click of a
//    button, check box or link label, a change of page, a row chosen in the
//    drop-down list, a change of an edit box's text. The named handlers below
//    are the same, unguarded, for tests and for callers that guard themselves.
// 4. Run every other call from the toolkit (timers, posted calls) through
//    Guard, so that a failure no workflow caught shows the failure box and the
//    window goes on.
#include "base/EventLoop.h"
#include "base/UiSinks.h"
#include "link/DeviceLink.h"
#include "logic/DeviceWorkflow.h"
#include "logic/PageView.h"
#include "logic/PortChooser.h"
#include "logic/WindowDialogs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tkv {

class TFixRecord;

class TSTSettings;

// The window's place at start as stored: its frame, or maximized. The window
// fits the frame onto a screen (FitFrame) when it applies it.
TPlacement RestoredPlacement(const TSTSettings& Settings);

class TPageLogic final : public IStatusLog, private IPortChooserView, private ICableView {
public:
    // LinkFactory: empty takes the real engine. Ports: how the port chooser
    // lists and tries ports (empty members take the real ones).
    TPageLogic(TSTSettings& Settings, IPageView& View, IWindowDialogs& Dialogs, IEventLoop& Loop,
               TDeviceLinkFactory LinkFactory = {}, TPortAccess Ports = {});
    ~TPageLogic() override;
    TPageLogic(const TPageLogic&) = delete;
    TPageLogic& operator=(const TPageLogic&) = delete;

    // The window's own events.
    void FormCreate();
    void FormShow();
    // False: the window stays (the user chose not to cut a device write short).
    bool FormClose();
    void FormDestroy();

    // A user event of control Id, guarded; ignored for controls without one.
    void ControlEvent(TControlId Id);
    // Runs Fn; a failure that nothing caught goes to the failure box. The
    // focus never stays on a control that went out of use meanwhile.
    void Guard(const std::function<void()>& Fn);

    // The keyboard and the outside world, as the windows pass them on.
    // Enter in an edit box: in a path box it presses Go, or says why Go waits.
    void EnterPressed(TControlId Id);
    // The focus left an edit box: for a path that Go cannot take, says why once.
    void EditLeft(TControlId Id);
    // Ctrl+Tab (Ctrl+Shift+Tab: Backwards) while the pages can be switched.
    void NextPage(bool Backwards);
    // Paths from the command line or dropped on the window: the first opens on
    // its page ("В файле" for a file, "В папке" for a folder) unless the
    // window is busy.
    void OpenPaths(const std::vector<std::string>& Paths);

    // Where the focus goes when the control that has it goes out of use: Stop
    // while a run can be stopped; after the run, back where it was before;
    // else the active page's first usable control, then Go, the pages, the
    // log. Never "Закрыть": one Space there would end the program.
    TControlId FocusTarget();
    // Shown and enabled, with its parents, and on the active page.
    bool Usable(TControlId Id);

    // Handlers.
    void StartUpdateTimeTimer();
    void pgcMethodsChange();
    void btnGoClick();
    void btnStopClick();
    void btnCloseClick();
    void lblLinkClick();
    // The record of fixes in the system's program for CSV files.
    void lblRecordClick();
    // F1: the user guide in the system's viewer; the log says where it is
    // missing.
    void HelpRequested();
    void btnOpenClick();
    void edtFileNameChange();
    void chkSaveConfigToNewClick();
    void chkBackFileClick();
    void btnOpenDirClick();
    void edtDirChange();
    void chkT0Click();
    void chkTKVClick();
    void chkG0Click();
    void chkGRWClick();
    void chkScanSubdirClick();
    void chkBackupForDirClick();
    void chkBackupFlashClick();
    // "Только проверить" on any page: Go checks instead of fixing there.
    void chkCheckClick();
    void cbPortChange();
    void chkShowAllPortsClick();
    void chkHandEditPortClick();
    void btnUpdateClick();
    void edtPortNameChange();

    // Operations the pages share.
    void UpdateGoButton() override;
    // Idle (true) or busy with the cable page (false).
    void SetControlsEnabled(bool Value) override;
    void UpdatePortList();
    void ApplyPortMode();
    // The folder batch of the folder page (Go runs it).
    void FixFolder();
    // Whether the active page's Go only checks, changing nothing.
    bool CheckOnly();

    // kPageCom, kPageFile, kPageDir, or -1 for none.
    int ActivePageIndex();
    bool Started() override { return FStarted; }
    bool StopRequested() override { return FStopRequested; }
    // The port names behind the rows of cbPort.
    const std::vector<std::string>& PortList() const { return FPortList; }
    IDeviceLink& Link() { return *FPD; }
    TPortChooser& PortChooser() { return *FPortChooser; }

    // The status log (IStatusLog): AddStatus adds the line and an empty line.
    void AddStatus(const std::string& Text) override;
    void Append(const std::string& Text) override;
    void ShowError(const std::string& Text);

private:
    // IPortChooserView
    bool CablePageActive() override;
    void ClearStopRequest() override { FStopRequested = false; }
    void SetBusyCursor(bool Busy) override;
    void ProcessPendingMessages() override;
    void ShowPortRows(const std::vector<TPortRow>& Rows) override;
    void SelectPortRow(int Index) override;
    void FitDropDownWidth(const std::string& LongestLabel) override;
    void ShowPortMode(bool Manual, const std::string& PortText) override;
    void ShowManualModeControls(bool Manual) override;

    TFixUi FixUi();
    // Every status line goes through here; while a folder run holds the
    // log, lines wait for FlushLog.
    void Log(const std::string& Text);
    void FlushLog();
    // How often a folder run brings the log and the bar up to date (the
    // window's messages, Stop among them, are seen after every file).
    static constexpr std::int64_t kBatchRoundMs = 200;
    // The file or the folder page's check: every file's state, nothing written.
    void CheckFiles(const std::string& Path, bool Folder);
    // A folder run (fix or check) on the page: the page waits and Stop shows
    // from Started to Finished; AfterFile brings the log and the bar up to date.
    struct TFolderRun {
        bool CaughtUp = false;
        std::int64_t LastRound = 0;
    };
    void FolderRunStarted(std::size_t Found);
    void FolderRunAfterFile(TFolderRun& Run, std::size_t Index);
    void FolderRunFinished();
    // Holds the log's lines for FlushLog while it lives.
    struct THeldLog {
        TPageLogic& Logic;
        explicit THeldLog(TPageLogic& L) : Logic(L) { Logic.FHoldLog = true; }
        ~THeldLog()
        {
            Logic.FHoldLog = false;
            Logic.FlushLog();
        }
        THeldLog(const THeldLog&) = delete;
        THeldLog& operator=(const THeldLog&) = delete;
    };
    // Go's caption and the page's options follow its check box.
    void ApplyCheckOnly();
    // The options of writing, usable only while they can act: not while the
    // page's check box is ticked, the backup not for a fix into a new file,
    // the cable page's not during a run.
    void UpdateWritingOptions();
    // After a change of controls: the focus leaves Had if Had went out of use.
    void KeepFocus(TControlId Had);
    struct TFocusKeeper {
        TPageLogic& Logic;
        TControlId Had;
        explicit TFocusKeeper(TPageLogic& L) : Logic(L), Had(L.FView.Focused()) {}
        ~TFocusKeeper() { Logic.KeepFocus(Had); }
        TFocusKeeper(const TFocusKeeper&) = delete;
        TFocusKeeper& operator=(const TFocusKeeper&) = delete;
    };
    // Why Go cannot act on the active page now, "" when it can or there is
    // nothing to say (an empty path box).
    std::string WhyGoWaits();
    void SayWhyGoWaits();
    // Runs a port chooser handler; after a refresh that ran to its end, says
    // in the log why the list offers nothing (or not the stored port).
    void RunChooser(const std::function<void()>& Fn);
    void NotePortListGaps();
    // Sets a check box from a setting, running its handler when it changes.
    void InitCheck(TControlId Id, bool Value);
    void StopStartTimer();
    // Says in the log why the file page's Go is off (Now), or once the typed
    // name has stood still a moment.
    void NoteFileProblem(bool Now);

    // ICableView
    void CableGuard(const std::function<void()>& Fn) override;
    void CableConnected() override;
    void CableProgress(int Max, int Position) override;
    void CablePreviousSaved(const std::string& FullName) override;
    void CableFailure(const std::string& Text) override;
    void CableEnded() override;

    TSTSettings& FSettings;
    IPageView& FView;
    IWindowDialogs& FDialogs;
    IEventLoop& FLoop;
    TSaveDialogAdapter FFixDialogs;
    TDeviceLinkFactory FLinkFactory;
    std::unique_ptr<TPortChooser> FPortChooser;
    std::unique_ptr<IDeviceLink> FPD;
    std::unique_ptr<TDeviceWorkflow> FWorkflow;
    std::unique_ptr<TFixRecord> FDeviceRecord;
    std::vector<std::string> FPortList;
    IEventLoop::TimerId FStartTimer = 0;
    int FRefreshes = 0;                     // refreshes that got past trying the ports
    std::string FPortNote;                  // the last note on the port list, said once
    IEventLoop::TimerId FFileNoteTimer = 0; // says why Go is off once the typed name stands still
    int FLogEntries = 0;                    // appends since the log was cleared
    int FNoteEntry = -1;                    // FLogEntries right after the port note, while it is the last
    std::string FGoReason;                  // the last reason said for Go waiting
    bool FHoldLog = false;
    bool FHeldAny = false;
    std::string FHeldLog;
    TControlId FFocusBeforeBusy = TControlId::None;
    int FDirProgressMax = 0;
    int FMainProgressMax = 0;
    bool FStarted = false;
    bool FStopRequested = false;
    bool FCreated = false;
    bool FDestroyed = false;
    bool FCloseWhenEnded = false; // closed during a run: goes once the link has ended
    bool FCheckingDevice = false; // the cable run is a check
};

} // namespace tkv
