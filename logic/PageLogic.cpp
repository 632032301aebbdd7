/*
 * Turns events from a window with a cable page, a file page and a folder page into fixes or
 * read-only checks, reaching the controls, the dialogs and the timers only through the interfaces
 * it is given. Control events enter at ControlEvent, which picks a handler and runs it under
 * Guard. Handlers copy boxes and fields into the settings and then recompute which controls are
 * usable. btnGoClick starts the work: file and folder work runs to its end inside that call, while
 * a cable run goes on afterwards and reports back until CableEnded. FormCreate must come before
 * FormShow, and FormDestroy saves the window placement and tears down the workflow.
 */
#include "PageLogic.h"

#include "CheckFiles.h"
#include "DeviceWorkflow.h"
#include "FixFile.h"
#include "FixRecord.h"
#include "FolderBatch.h"
#include "Messages.h"
#include "Settings.h"
#include "UserGuide.h"

#include "formats/FileFix.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"
#include "link/PortNames.h"
#include "base/Text.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace tkv {

namespace {

namespace fs = std::filesystem;
using enum TControlId;

// Why Name is no file to fix (nothing when it is one); empty names have no reason.
TFsError FileProblem(const std::string& Name)
{
    TFileFacts facts;
    const TFsError error = FileSystem().FactsAt(PathFromUtf8(Name), true, facts);
    if (error) return error;
    // FactsAt succeeds on a folder, so the folder is turned into a fault here; WhyGoWaits relies
    // on that to tell a folder from a missing file.
    return facts.Type == TEntryType::Folder ? TFsError::Of(TFsFault::Folder) : TFsError{};
}

bool IsExistingFile(const std::string& Name)
{
    // TFsError tests true when there is an error, hence the second negation. The empty name is
    // sorted out first, so it never reaches the file system.
    return !Name.empty() && !FileProblem(Name);
}

// How long the typed name must stand still before the log says why Go is off.
constexpr int kFileNoteDelayMs = 1500;

bool IsExistingFolder(const std::string& Name)
{
    if (Name.empty()) return false;
    std::error_code ec;
    // The overload with an error code answers false for a missing or unreadable path instead of
    // throwing, so this can be asked while a name is half typed.
    return fs::is_directory(PathFromUtf8(Name), ec);
}

} // namespace

// Reads back the same five settings that FormDestroy writes.
TPlacement RestoredPlacement(const TSTSettings& Settings)
{
    return TPlacement{TRect{Settings.Left, Settings.Top, Settings.Width, Settings.Height}, Settings.Maximized};
}

// An empty LinkFactory falls back to CreateDeviceLink. The port chooser is handed this object as
// its view while construction is still going on, so its constructor must not call the view back.
TPageLogic::TPageLogic(TSTSettings& Settings, IPageView& View, IWindowDialogs& Dialogs, IEventLoop& Loop,
                       TDeviceLinkFactory LinkFactory, TPortAccess Ports)
    : FSettings(Settings), FView(View), FDialogs(Dialogs), FLoop(Loop), FFixDialogs(Dialogs),
      FLinkFactory(LinkFactory ? std::move(LinkFactory) : TDeviceLinkFactory(CreateDeviceLink)),
      FPortChooser(std::make_unique<TPortChooser>(Settings, static_cast<IPortChooserView&>(*this), std::move(Ports)))
{
}

TPageLogic::~TPageLogic()
{
    // Does nothing if the teardown has already run. It is called from the destructor body because
    // stopping a run can still call back into this object, whose members all exist until the body
    // ends.
    FormDestroy();
}

// Runs Fn and turns whatever it throws into a failure box, so no exception reaches the event loop
// from code run this way.
void TPageLogic::Guard(const std::function<void()>& Fn)
{
    // Declared outside the try block so that it is destroyed after a catch has shown its box;
    // focus is settled last, with the controls in their final state.
    const TFocusKeeper keep(*this);
    try {
        Fn();
    } catch (const std::exception& e) {
        FDialogs.ShowFailure(e.what());
    } catch (...) {
        FDialogs.ShowFailure(wmsg::UnknownFailure);
    }
}

// ---------------------------------------------------------------------------
// Focus

bool TPageLogic::Usable(TControlId Id)
{
    // Walks from the control up through its parents, and one hidden or disabled ancestor makes it
    // unusable. A page on the way counts by being the selected one, so a control on the file page
    // is unusable while the folder page shows, even if its own flags are on.
    if (Id == None || Id == TControlId::Count) return false;
    for (TControlId at = Id; at != None; at = Control(at).Parent) {
        if (Control(at).Kind == TControlKind::Page) {
            const int page = ActivePageIndex();
            // The negative index must be ruled out before kPages is indexed.
            if (page < 0 || kPages[page] != at) return false;
            continue;
        }
        if (!FView.Visible(at) || !FView.Enabled(at)) return false;
    }
    return true;
}

// Picks where focus goes when its holder drops out: Stop, then the control remembered from before
// the run, then the first usable control directly on the active page in tab order, then a few
// fixed ones.
TControlId TPageLogic::FocusTarget()
{
    // During a run, its one action: Space stops it, and the summary follows.
    if (Usable(btnStop)) return btnStop;
    // FFocusBeforeBusy is None when nothing is remembered, and Usable(None) is false, so the
    // search simply goes on.
    if (Usable(FFocusBeforeBusy)) return FFocusBeforeBusy;
    const int page = ActivePageIndex();
    if (page >= 0)
        for (TControlId id : TabChain())
            if (Control(id).Parent == kPages[page] && Usable(id)) return id;
    for (TControlId id : {btnGo, pgcMethods, mmoStatus})
        if (Usable(id)) return id;
    return None;
}

// Moves focus only when the control that had it can no longer hold it. For example, a run disables
// btnGo: focus goes to btnStop and btnGo is remembered. When the run ends btnStop is hidden,
// FocusTarget returns the remembered btnGo, and the memory is cleared.
void TPageLogic::KeepFocus(TControlId Had)
{
    // None: the focus is in another window (a dialog), not ours to move.
    if (Had == None || Usable(Had)) return;
    const TControlId to = FocusTarget();
    if (to == btnStop)
        FFocusBeforeBusy = Had;
    else if (to == FFocusBeforeBusy)
        FFocusBeforeBusy = None;
    FView.SetFocus(to);
}

// Maps a control to its handler and runs it under Guard. InitCheck uses the same way in, so
// restoring a box at start has the same effects as a click.
void TPageLogic::ControlEvent(TControlId Id)
{
    using THandler = void (TPageLogic::*)();
    THandler handler = nullptr;
    switch (Id) {
    case pgcMethods:
        handler = &TPageLogic::pgcMethodsChange;
        break;
    case btnGo:
        handler = &TPageLogic::btnGoClick;
        break;
    case btnStop:
        handler = &TPageLogic::btnStopClick;
        break;
    case btnClose:
        handler = &TPageLogic::btnCloseClick;
        break;
    case lblLink:
        handler = &TPageLogic::lblLinkClick;
        break;
    case lblRecord:
        handler = &TPageLogic::lblRecordClick;
        break;
    case cbPort:
        handler = &TPageLogic::cbPortChange;
        break;
    case edtPortName:
        handler = &TPageLogic::edtPortNameChange;
        break;
    case chkShowAllPorts:
        handler = &TPageLogic::chkShowAllPortsClick;
        break;
    case chkHandEditPort:
        handler = &TPageLogic::chkHandEditPortClick;
        break;
    case btnUpdate:
        handler = &TPageLogic::btnUpdateClick;
        break;
    case chkBackupFlash:
        handler = &TPageLogic::chkBackupFlashClick;
        break;
    case btnOpen:
        handler = &TPageLogic::btnOpenClick;
        break;
    case edtFileName:
        handler = &TPageLogic::edtFileNameChange;
        break;
    case chkSaveConfigToNew:
        handler = &TPageLogic::chkSaveConfigToNewClick;
        break;
    case chkBackFile:
        handler = &TPageLogic::chkBackFileClick;
        break;
    case btnOpenDir:
        handler = &TPageLogic::btnOpenDirClick;
        break;
    case edtDir:
        handler = &TPageLogic::edtDirChange;
        break;
    case chkT0:
        handler = &TPageLogic::chkT0Click;
        break;
    case chkTKV:
        handler = &TPageLogic::chkTKVClick;
        break;
    case chkG0:
        handler = &TPageLogic::chkG0Click;
        break;
    case chkGRW:
        handler = &TPageLogic::chkGRWClick;
        break;
    case chkScanSubdir:
        handler = &TPageLogic::chkScanSubdirClick;
        break;
    case chkBackupForDir:
        handler = &TPageLogic::chkBackupForDirClick;
        break;
    // One handler serves the three boxes because CheckOnly looks up the box of the active page
    // itself.
    case chkCheckCom:
    case chkCheckFile:
    case chkCheckDir:
        handler = &TPageLogic::chkCheckClick;
        break;
    // Controls without a handler are ignored.
    default:
        return;
    }
    Guard([this, handler] { (this->*handler)(); });
}

// ---------------------------------------------------------------------------
// Start and end

void TPageLogic::InitCheck(TControlId Id, bool Value)
{
    // An unchanged box raises no event, so its dependent states are not recomputed here.
    if (FView.Checked(Id) == Value) return;
    // The box must be set before the event, because the handler reads the box and stores it in the
    // settings.
    FView.SetChecked(Id, Value);
    // As if the user had clicked: the dependent states follow.
    ControlEvent(Id);
}

void TPageLogic::FormCreate()
{
    // FormDestroy does nothing until this is set, so a window that was never created does not
    // overwrite the saved placement.
    FCreated = true;
    // Must be false while the boxes are restored below: the handlers of the kind boxes test it,
    // and would otherwise log why Go is off before the user has done anything.
    FStarted = false;
    FPortList.clear();
    FView.SetPlacement(RestoredPlacement(FSettings));

    InitCheck(chkShowAllPorts, FSettings.ShowAll);
    InitCheck(chkHandEditPort, FSettings.UserPortName);
    InitCheck(chkSaveConfigToNew, FSettings.FixInNewFile);
    // Choosing the page in code is not the user switching pages.
    const int tab = FSettings.ActiveTab;
    // A saved tab outside kPageCom to kPageDir becomes -1, which selects no page.
    FView.Select(pgcMethods, tab >= kPageCom && tab <= kPageDir ? tab : -1);
    InitCheck(chkBackFile, FSettings.BackupFile);
    InitCheck(chkBackupFlash, FSettings.BackupDevice);
    InitCheck(chkBackupForDir, FSettings.BackupDir);
    InitCheck(chkScanSubdir, FSettings.Subdir);
    InitCheck(chkT0, FSettings.t0);
    InitCheck(chkTKV, FSettings.TKV);
    InitCheck(chkG0, FSettings.g0);
    InitCheck(chkGRW, FSettings.GRW);

    // The link comes first because the workflow is built on a reference to it; FormDestroy drops
    // them in the opposite order.
    FPD = FLinkFactory(FLoop, *this, FSettings.Timeout);
    FWorkflow = std::make_unique<TDeviceWorkflow>(*FPD, *this, FLoop, &FFixDialogs, static_cast<ICableView&>(*this));

    FView.SetText(lblVersion, wmsg::VersionPrefix + ProgramVersion());
}

void TPageLogic::FormShow()
{
    // Showing the window again must not start a second timer: either the start work is done or its
    // timer is already waiting.
    if (FStarted || FStartTimer != 0) return;
    FView.SetFocus(Usable(btnGo) ? btnGo : FocusTarget());
    // The first port scan waits until the window has been painted.
    FStartTimer = FLoop.StartTimer(100, [this] { Guard([this] { StartUpdateTimeTimer(); }); });
}

void TPageLogic::StopStartTimer()
{
    // Zero stands for no timer, which makes a second call harmless.
    if (FStartTimer == 0) return;
    FLoop.StopTimer(FStartTimer);
    FStartTimer = 0;
}

void TPageLogic::StartUpdateTimeTimer()
{
    // Set before pgcMethodsChange below, which scans the ports only once this is true.
    FStarted = true;
    // Called from the timer's own callback, which makes the timer fire just once.
    StopStartTimer();
    // Writes cut short wait for their devices: say so before anything else.
    FWorkflow->ListKeptWrites();
    pgcMethodsChange();
}

// Tells whether the window may close now. A running cable job is first asked to end, and a refusal
// by the user keeps the window open. If the job needs more time the answer is also false, and
// CableEnded closes the window later through FCloseWhenEnded.
bool TPageLogic::FormClose()
{
    if (FWorkflow && FWorkflow->Running()) {
        if (!FWorkflow->Close([this](const std::string& Question) { return FDialogs.Confirm(Question); })) return false;
        // The device leaves programming mode in its own time; the window
        // goes once it has.
        if (FWorkflow->Running()) {
            FCloseWhenEnded = true;
            return false;
        }
    }
    // A folder run may be waiting further up the call stack, inside ProcessPendingMessages; this
    // flag ends it the next time it asks its StopRequested hook.
    FStopRequested = true;
    return true;
}

void TPageLogic::FormDestroy()
{
    // Runs once at most, and only after FormCreate, since both the owner and the destructor may
    // call it.
    if (!FCreated || FDestroyed) return;
    FDestroyed = true;
    StopStartTimer();
    const TPlacement now = FView.Placement();
    FSettings.Left = now.Bounds.Left;
    FSettings.Top = now.Bounds.Top;
    FSettings.Width = now.Bounds.Width;
    FSettings.Height = now.Bounds.Height;
    FSettings.Maximized = now.Maximized;
    // Ends a running exchange; its end still finds the controls.
    if (FWorkflow) FWorkflow->Stop();
    // The workflow refers to the link, so it must go before FPD.
    FWorkflow.reset();
    FPD.reset();
    FPortList.clear();
    // The file note timer would otherwise call back into an object that has been torn down.
    if (FFileNoteTimer != 0) FLoop.StopTimer(std::exchange(FFileNoteTimer, 0));
}

TFixUi TPageLogic::FixUi()
{
    return TFixUi{*this, &FFixDialogs, &FFixDialogs};
}

// ---------------------------------------------------------------------------
// Status log

void TPageLogic::AddStatus(const std::string& Text)
{
    // The line and its blank line in one append: half the layout work.
    Log(Text + "\r\n");
}

void TPageLogic::Append(const std::string& Text)
{
    Log(Text);
}

void TPageLogic::Log(const std::string& Text)
{
    // Counts log calls, held ones included, not appends to the view. NotePortListGaps compares
    // this count with FNoteEntry to see whether its note is still the last entry.
    ++FLogEntries;
    if (!FHoldLog) {
        FView.AppendLog(Text);
        return;
    }
    // One append of many lines costs the log one layout instead of one each.
    if (FHeldAny) FHeldLog += "\r\n";
    // While holding, the texts "a", "b" and "c" become the single append "a\r\nb\r\nc", yet
    // FLogEntries still rises by three.
    FHeldLog += Text;
    // Kept apart from FHeldLog being empty, because a held empty line, such as the one CheckFiles
    // appends, must still get its separator and be flushed.
    FHeldAny = true;
}

// Writes out what is held but leaves FHoldLog alone, so later lines go on gathering until the next
// flush.
void TPageLogic::FlushLog()
{
    if (!FHeldAny) return;
    FView.AppendLog(FHeldLog);
    FHeldLog.clear();
    FHeldAny = false;
}

void TPageLogic::ShowError(const std::string& Text)
{
    FDialogs.ShowError(Text);
}

// ---------------------------------------------------------------------------
// The pages together

int TPageLogic::ActivePageIndex()
{
    const int i = FView.Selected(pgcMethods);
    // Callers get -1 for no selection or an unknown page and must test for it before indexing
    // kPages.
    return i >= kPageCom && i <= kPageDir ? i : -1;
}

// Brings everything that depends on the page up to date: the port list, the caption of Go, the
// writing options and the saved tab. Code that selects a page itself calls this afterwards.
void TPageLogic::pgcMethodsChange()
{
    if (ActivePageIndex() == kPageCom && FStarted) UpdatePortList();
    ApplyCheckOnly();
    UpdateGoButton();
    FSettings.ActiveTab = ActivePageIndex();
}

// Recomputes whether Go can run on the active page. It reads the states of other controls, so it
// has to be called after they have been changed.
void TPageLogic::UpdateGoButton()
{
    const TFocusKeeper keep(*this);
    switch (ActivePageIndex()) {
    case kPageCom:
        // cbPort is disabled during a cable run, which keeps Go off as well. With a hand-typed
        // port the name is not judged here; Start reports a bad one as BadPortName.
        FView.SetEnabled(btnGo, FView.Enabled(cbPort) && (FSettings.UserPortName || FView.Selected(cbPort) >= 0));
        break;
    case kPageFile:
        FView.SetEnabled(btnGo, IsExistingFile(FView.Text(edtFileName)));
        // Restarts the delay, so each change of the name puts off the log line.
        NoteFileProblem(false);
        break;
    case kPageDir:
        // A folder alone is not enough: with none of the four kinds ticked there would be nothing
        // to look for.
        FView.SetEnabled(btnGo, IsExistingFolder(FView.Text(edtDir)) &&
                                    (FSettings.t0 || FSettings.TKV || FSettings.g0 || FSettings.GRW));
        break;
    default:
        break;
    }
    // A reason said once for a text is said again when it comes back.
    if (FView.Enabled(btnGo)) FGoReason.clear();
}

// Switches the window between idle (true) and a running cable job (false); btnStop shows exactly
// when the rest is off.
void TPageLogic::SetControlsEnabled(bool Value)
{
    const TFocusKeeper keep(*this);
    FView.SetEnabled(lbPort, Value);
    FView.SetEnabled(cbPort, Value);
    FView.SetEnabled(edtPortName, Value);
    // With a hand-typed port the refresh button and the box for all ports stay off even when idle,
    // in line with ShowManualModeControls.
    FView.SetVisible(btnUpdate, Value && !FSettings.UserPortName);
    FView.SetEnabled(chkShowAllPorts, Value && !FSettings.UserPortName);
    FView.SetEnabled(chkHandEditPort, Value);
    FView.SetEnabled(chkCheckCom, Value);
    FView.SetEnabled(pgcMethods, Value);
    // Must follow the change to pgcMethods, whose enabled state it reads.
    UpdateWritingOptions();
    FView.SetVisible(btnStop, !Value);
    // Must come last, since on the cable page it reads whether cbPort is enabled.
    UpdateGoButton();
}

void TPageLogic::btnGoClick()
{
    FView.ClearLog();
    FLogEntries = 0;
    // The port note went with the cleared log; a stale entry number could make NotePortListGaps
    // remove a line that is not its own.
    FNoteEntry = -1;
    FGoReason.clear();
    switch (ActivePageIndex()) {
    case kPageFile: {
        const std::string name = FView.Text(edtFileName);
        // Tested again because the file may have gone since the text last changed and Go was
        // enabled.
        if (!IsExistingFile(name)) {
            // The log keeps it: a box alone leaves nothing to look back at.
            AddStatus(FormatText(wmsg::FileNotUsable, EscapedText(name), FsErrorText(FileProblem(name))));
            ShowError(FormatText(wmsg::FileNotFound, name));
            return;
        }
        if (CheckOnly()) {
            CheckFiles(name, false);
            break;
        }
        const fs::path file = PathFromUtf8(name);
        // Dividing by an empty path adds a trailing separator, so "dir/a.bin" gives "dir/". A bare
        // file name has no parent and gives an empty string.
        FSettings.LastDir = file.has_parent_path() ? PathToUtf8(file.parent_path() / "") : std::string();
        TFixRecord record;
        // Named first: the fix's own "Готово." stays the run's last line.
        record.NameInLog(*this, true);
        TFileState state = TFileState::Unreadable;
        TFixOutcome outcome = TFixOutcome::Failed;
        fs::path written;
        try {
            // A backup is asked for only when the file is fixed in place. With both options on,
            // the backup argument is false and the new-file argument true, because the original is
            // left as it was.
            outcome = FixFile(FixUi(), file, FSettings.BackupFile && !FSettings.FixInNewFile, FSettings.FixInNewFile,
                              true, nullptr, &state, TFileFix::FixReadRules(), &written);
        } catch (const EFileWriteError& e) {
            // The error box shows it; the log and the record keep it too.
            AddStatus(e.what());
            RecordFileFix(&record, *this, file, TFixOutcome::Failed, TFileState::Unreadable);
            // Rethrown after the failure is logged and recorded, so that Guard shows the box when
            // the click came through ControlEvent.
            throw;
        }
        // A new file is the one fixed; the file itself keeps the configuration as it was.
        RecordFileFix(&record, *this, file, outcome, state, written);
        break;
    }
    case kPageCom: {
        FStopRequested = false;
        TCableRequest request;
        request.Port = FSettings.Port;
        // A check reads and judges the device: nothing saved, kept or recorded.
        FCheckingDevice = request.CheckOnly = CheckOnly();
        if (!FCheckingDevice) {
            // A record of its own per run, so the log names it at the end of each.
            FDeviceRecord = std::make_unique<TFixRecord>();
            request.SavePrevious = FSettings.BackupDevice;
            request.SaveFolder = FSettings.LastDir;
            // A plain pointer into FDeviceRecord. The record is a member and not a local because
            // the run goes on after this function has returned.
            request.Record = FDeviceRecord.get();
            request.NameRecordInLog = true;
        }
        // Start only begins the run. The controls are switched off on Started alone and come back
        // in CableEnded; in the other two cases they were never touched.
        switch (FWorkflow->Start(request)) {
        case TCableStart::Started:
            SetControlsEnabled(false);
            break;
        case TCableStart::BadPortName:
            AddStatus(FSettings.Port.empty() ? std::string(wmsg::NoPortName)
                                             : FormatText(wmsg::NotAPortName, FSettings.Port));
            break;
        case TCableStart::NotOpened:
            break;
        }
        break;
    }
    case kPageDir:
        if (CheckOnly()) {
            CheckFiles(FView.Text(edtDir), true);
            break;
        }
        FSettings.LastDir = FView.Text(edtDir);
        FixFolder();
        break;
    default:
        break;
    }
}

void TPageLogic::btnStopClick()
{
    // Both ways are needed: the flag ends a folder run at its next StopRequested question, and the
    // workflow's Stop ends a cable run.
    FStopRequested = true;
    FWorkflow->Stop();
}

void TPageLogic::btnCloseClick()
{
    FView.CloseWindow();
}

void TPageLogic::lblLinkClick()
{
    FDialogs.OpenUrl(wmsg::LinkAddress);
}

void TPageLogic::lblRecordClick()
{
    const TFixRecord record;
    const fs::path file = record.File();
    std::error_code ec;
    // The error code overload makes an unreadable place count as no record yet, which leads to the
    // log line below instead of an exception.
    if (fs::is_regular_file(file, ec)) {
        FDialogs.OpenDocument(file);
        return;
    }
    AddStatus(FormatText(wmsg::RecordNotYet, PathToUtf8(file)));
}

// ---------------------------------------------------------------------------
// Keyboard and paths from outside

std::string TPageLogic::WhyGoWaits()
{
    // Receives the error of the exists call below so that it does not throw; its value is not
    // looked at.
    std::error_code ec;
    switch (ActivePageIndex()) {
    case kPageFile: {
        const std::string name = FView.Text(edtFileName);
        if (name.empty()) return {};
        // The order of the tests matters: missing and folder have messages of their own, and
        // whatever remains is told with the system's reason.
        const TFsError problem = FileProblem(name);
        if (!problem) return {};
        if (problem.NotFound()) return FormatText(wmsg::FileMissing, name);
        if (problem.Is(TFsFault::Folder)) return FormatText(wmsg::FileIsFolder, name);
        // Anything else (no access, a device): the system's reason.
        return FormatText(wmsg::FileNotUsable, EscapedText(name), FsErrorText(problem));
    }
    case kPageDir: {
        const std::string name = FView.Text(edtDir);
        // Here the name is known not to be a folder, so if it exists it is something else, and if
        // not it is missing.
        if (!name.empty() && !IsExistingFolder(name))
            return FormatText(fs::exists(PathFromUtf8(name), ec) ? wmsg::FolderIsFile : wmsg::FolderMissing, name);
        // Asked only once a folder has been typed, so an untouched page gives no reason.
        if (!name.empty() && !(FSettings.t0 || FSettings.TKV || FSettings.g0 || FSettings.GRW)) return wmsg::NoKinds;
        return {};
    }
    default:
        return {};
    }
}

// Logs the reason once per text. If the delay timer has already told that a file is missing,
// leaving the field gives the same text and adds no line. UpdateGoButton forgets the text as soon
// as Go is enabled.
void TPageLogic::SayWhyGoWaits()
{
    const std::string why = WhyGoWaits();
    if (why.empty() || why == FGoReason) return;
    FGoReason = why;
    AddStatus(why);
}

void TPageLogic::EnterPressed(TControlId Id)
{
    if (Id != edtFileName && Id != edtDir && Id != edtPortName) return;
    if (Usable(btnGo)) {
        btnGoClick();
        return;
    }
    SayWhyGoWaits();
}

void TPageLogic::EditLeft(TControlId Id)
{
    // The port field is left out because WhyGoWaits has no reason to give for the cable page.
    if (Id == edtFileName || Id == edtDir) SayWhyGoWaits();
}

void TPageLogic::NextPage(bool Backwards)
{
    if (!Usable(pgcMethods)) return;
    const int n = int(std::size(kPages));
    const int at = ActivePageIndex();
    // Wraps around at both ends. Adding n keeps the C++ remainder from staying negative: with
    // three pages, going back from 0 gives -1 % 3 = -1, then -1 + 3 = 2, so page 2. With no page
    // selected it starts at 0.
    FView.Select(pgcMethods, at < 0 ? 0 : ((at + (Backwards ? -1 : 1)) % n + n) % n);
    pgcMethodsChange();
}

// Takes the first path only, puts it on the page that suits it and readies Go without pressing it.
void TPageLogic::OpenPaths(const std::vector<std::string>& Paths)
{
    if (Paths.empty()) return;
    // A run holds the pages; what comes in meanwhile is not taken.
    if (!FView.Enabled(pgcMethods) || FView.Visible(btnStop)) return;
    const std::string& path = Paths.front();
    // Whatever is not an existing folder goes to the file page, a missing path included;
    // SayWhyGoWaits below then tells what is wrong with it.
    const bool folder = IsExistingFolder(path);
    FView.Select(pgcMethods, folder ? kPageDir : kPageFile);
    FView.SetText(folder ? edtDir : edtFileName, path);
    pgcMethodsChange();
    if (Paths.size() > 1) AddStatus(FormatText(FormatNumber(wmsg::OnlyFirstPath, int(Paths.size())), path));
    SayWhyGoWaits();
    if (Usable(btnGo)) FView.SetFocus(btnGo);
}

void TPageLogic::HelpRequested()
{
    const auto programDir = SettingsFolders().ProgramDir;
    const auto guide = FindUserGuide(programDir);
    if (!guide.empty()) {
        FDialogs.OpenDocument(guide);
        return;
    }
    const auto places = UserGuidePlaces(programDir);
    // When no guide is found, the log names the first of the places where it is looked for.
    AddStatus(FormatText(wmsg::GuideMissing, places.empty() ? std::string() : PathToUtf8(places.front())));
}

// ---------------------------------------------------------------------------
// File page

void TPageLogic::btnOpenClick()
{
    const auto file = FDialogs.AskOpenFile(FSettings.LastDir, wmsg::OpenFilter);
    // A cancelled dialog leaves the field as it was.
    if (!file) return;
    FView.SetText(edtFileName, PathToUtf8(*file));
    edtFileNameChange();
}

void TPageLogic::edtFileNameChange()
{
    UpdateGoButton();
}

// Works in two steps. UpdateGoButton calls it with false, which starts the delay; the timer calls
// it with true, which logs the reason. Typing five letters quickly thus restarts the timer each
// time and gives at most one line.
void TPageLogic::NoteFileProblem(bool Now)
{
    const std::string name = FView.Text(edtFileName);
    // Judged anew when the timer fires, as the user may have changed the page or the file may have
    // appeared in the meantime.
    const bool problem = ActivePageIndex() == kPageFile && !IsExistingFile(name) && !name.empty();
    // Drops a waiting timer, and also the one whose callback is running now, so it does not
    // repeat.
    if (FFileNoteTimer != 0) FLoop.StopTimer(std::exchange(FFileNoteTimer, 0));
    if (!problem) return;
    if (!Now) {
        // Said once the name stands still, not at every key typed.
        FFileNoteTimer = FLoop.StartTimer(kFileNoteDelayMs, [this] { Guard([this] { NoteFileProblem(true); }); });
        return;
    }
    SayWhyGoWaits();
}

void TPageLogic::chkSaveConfigToNewClick()
{
    FSettings.FixInNewFile = FView.Checked(chkSaveConfigToNew);
    // chkBackFile keeps its own state while disabled.
    UpdateWritingOptions();
}

void TPageLogic::chkBackFileClick()
{
    FSettings.BackupFile = FView.Checked(chkBackFile);
}

// ---------------------------------------------------------------------------
// Folder page

void TPageLogic::btnOpenDirClick()
{
    const auto dir = FDialogs.AskDirectory(TDirectoryRequest{wmsg::DirTitle, wmsg::DirStatusText, FSettings.LastDir});
    if (!dir || dir->empty()) return;
    FView.SetText(edtDir, *dir);
    edtDirChange();
}

void TPageLogic::edtDirChange()
{
    UpdateGoButton();
}

void TPageLogic::chkT0Click()
{
    FSettings.t0 = FView.Checked(chkT0);
    UpdateGoButton();
    // Only unticking can leave Go without a kind. While another kind is ticked and the folder
    // exists, WhyGoWaits returns nothing and the log stays quiet. The three handlers below follow
    // the same pattern.
    if (FStarted && !FView.Checked(chkT0)) SayWhyGoWaits();
}

void TPageLogic::chkTKVClick()
{
    FSettings.TKV = FView.Checked(chkTKV);
    UpdateGoButton();
    if (FStarted && !FView.Checked(chkTKV)) SayWhyGoWaits();
}

void TPageLogic::chkG0Click()
{
    FSettings.g0 = FView.Checked(chkG0);
    UpdateGoButton();
    if (FStarted && !FView.Checked(chkG0)) SayWhyGoWaits();
}

void TPageLogic::chkGRWClick()
{
    FSettings.GRW = FView.Checked(chkGRW);
    UpdateGoButton();
    if (FStarted && !FView.Checked(chkGRW)) SayWhyGoWaits();
}

void TPageLogic::chkScanSubdirClick()
{
    FSettings.Subdir = FView.Checked(chkScanSubdir);
}

void TPageLogic::chkBackupForDirClick()
{
    FSettings.BackupDir = FView.Checked(chkBackupForDir);
}

void TPageLogic::FolderRunStarted(std::size_t Found)
{
    const TFocusKeeper keep(*this);
    // Positions start at 0, so 5 files give a maximum of 4; with no files the result is held at 0
    // instead of -1.
    FDirProgressMax = std::max(0, int(Found) - 1);
    FView.SetProgress(pbDir, FDirProgressMax, 0);
    FView.SetEnabled(btnGo, false);
    FView.SetEnabled(btnOpenDir, false);
    // Also makes NextPage and OpenPaths turn requests away while the run is on, since both look at
    // this control.
    FView.SetEnabled(pgcMethods, false);
    FView.SetVisible(btnStop, true);
}

void TPageLogic::FolderRunAfterFile(TFolderRun& Run, std::size_t Index)
{
    // The log and the bar catch up with the run a few times a second rather
    // than after every file: a log append and a repaint per file made the
    // run take several times as long as its work. The first file is told at once.
    const std::int64_t now = FLoop.NowMs();
    // CaughtUp is false in a new TFolderRun, so the first file passes whatever the clock says;
    // later ones wait until kBatchRoundMs has gone by since the last round.
    if (!Run.CaughtUp || now - Run.LastRound >= kBatchRoundMs) {
        Run.CaughtUp = true;
        Run.LastRound = now;
        FlushLog();
        FView.SetProgress(pbDir, FDirProgressMax, int(Index));
    }
    // Lets Stop and the window's close be seen before the next file
    // (cheap while nothing waits: nothing is repainted in between).
    FView.ProcessPendingMessages();
}

// Undoes FolderRunStarted. CheckFiles also calls it when a check throws, since the window would
// otherwise stay locked with Stop showing.
void TPageLogic::FolderRunFinished()
{
    const TFocusKeeper keep(*this);
    // Shows the lines gathered since the last round, which FolderRunAfterFile may have left held.
    FlushLog();
    FView.SetVisible(btnStop, false);
    FView.SetEnabled(pgcMethods, true);
    FView.SetEnabled(btnGo, true);
    FView.SetEnabled(btnOpenDir, true);
    FView.SetProgress(pbDir, FDirProgressMax, 0);
}

// Runs the whole batch inside this call. The hooks hold references to the locals record and run,
// which is sound only because the batch function returns before they go out of scope.
void TPageLogic::FixFolder()
{
    FStopRequested = false;
    TFixRecord record;
    TBatchHooks hooks;
    hooks.Record = &record;
    const THeldLog held(*this);
    TFolderRun run;
    hooks.Started = [this, &record](std::size_t Found) {
        // Every file found gets its line in the record: named before the first.
        if (Found > 0) record.NameInLog(*this, true);
        FolderRunStarted(Found);
    };
    // Reads the member afresh at each question, so a Stop click handled while messages are
    // processed between files is noticed.
    hooks.StopRequested = [this] { return FStopRequested; };
    hooks.SubfolderHint = wmsg::SubfolderHint;
    hooks.AfterFile = [this, &run](std::size_t Index) { FolderRunAfterFile(run, Index); };
    hooks.Finished = [this] { FolderRunFinished(); };
    // The namespace is spelled out because the plain name would find this member function instead
    // of the free one.
    tkv::FixFolder(FixUi(), PathFromUtf8(FView.Text(edtDir)), BatchKindsOf(FSettings), FSettings.Subdir,
                   FSettings.BackupDir, hooks);
}

// ---------------------------------------------------------------------------
// A check that changes nothing, on every page

bool TPageLogic::CheckOnly()
{
    switch (ActivePageIndex()) {
    case kPageCom:
        return FView.Checked(chkCheckCom);
    case kPageFile:
        return FView.Checked(chkCheckFile);
    case kPageDir:
        return FView.Checked(chkCheckDir);
    default:
        return false;
    }
}

void TPageLogic::chkCheckClick()
{
    ApplyCheckOnly();
}

void TPageLogic::ApplyCheckOnly()
{
    const TFocusKeeper keep(*this);
    // The caption follows the page as well as the box, which is why pgcMethodsChange calls this
    // too.
    FView.SetText(btnGo, CheckOnly() ? wmsg::GoCheckCaption : wmsg::GoCaption);
    UpdateWritingOptions();
}

void TPageLogic::UpdateWritingOptions()
{
    // What a check would not do is greyed out; the boxes keep their state.
    FView.SetEnabled(chkBackupFlash, FView.Enabled(pgcMethods) && !FView.Checked(chkCheckCom));
    FView.SetEnabled(chkSaveConfigToNew, !FView.Checked(chkCheckFile));
    // Off as well when fixing into a new file, since btnGoClick then asks for no backup.
    FView.SetEnabled(chkBackFile, !FView.Checked(chkCheckFile) && !FSettings.FixInNewFile);
    FView.SetEnabled(chkBackupForDir, !FView.Checked(chkCheckDir));
}

// Checks one file or a whole folder and logs a line for each result. Only a folder gets the
// progress bar, the Stop button and the closing counts; for a single file the hooks stay empty.
void TPageLogic::CheckFiles(const std::string& Path, bool Folder)
{
    FStopRequested = false;
    const THeldLog held(*this);
    TFolderRun run;
    TCheckHooks hooks;
    if (Folder) {
        hooks.Started = [this](std::size_t Found) { FolderRunStarted(Found); };
        hooks.StopRequested = [this] { return FStopRequested; };
        hooks.AfterFile = [this, &run](std::size_t Index) { FolderRunAfterFile(run, Index); };
    }
    TCheckResult result;
    try {
        result = CheckPaths(
            {Path}, BatchKindsOf(FSettings), FSettings.Subdir,
            [this](const TCheckedFile& File) { Append(CheckedLine(File)); }, hooks);
    } catch (...) {
        // Gives the controls back before the exception travels on, since the normal path below is
        // skipped.
        if (Folder) FolderRunFinished();
        throw;
    }
    if (Folder) {
        // Comes before the stop note and the counts, so the lines for the files are flushed ahead
        // of them.
        FolderRunFinished();
        if (result.Stopped) Append(msg::kBatchStopped);
        for (const std::string& line : CheckCountLines(result.Counts)) Append(line);
    }
    Append("");
    if (result.FixNeeded()) AddStatus(wmsg::CheckThenFix);
}

// ---------------------------------------------------------------------------
// Cable page

void TPageLogic::chkBackupFlashClick()
{
    FSettings.BackupDevice = FView.Checked(chkBackupFlash);
}

void TPageLogic::CableGuard(const std::function<void()>& Fn)
{
    Guard(Fn);
}

void TPageLogic::CableConnected()
{
    // Clears a stop request left over from earlier work.
    FStopRequested = false;
}

void TPageLogic::CableProgress(int Max, int Position)
{
    // Remembered so that CableEnded can set the bar back to 0 with the same range.
    FMainProgressMax = Max;
    FView.SetProgress(pbMain, Max, Position);
}

void TPageLogic::CableFailure(const std::string& Text)
{
    FDialogs.ShowFailure(Text);
}

void TPageLogic::CablePreviousSaved(const std::string& FullName)
{
    // The trailing separator is added as in btnGoClick: "a/b.bin" gives "a/".
    FSettings.LastDir = PathToUtf8(PathFromUtf8(FullName).parent_path() / "");
}

// The end of a run started in btnGoClick: gives advice after a check, frees the controls, resets
// the bar and carries out a close that FormClose had put off.
void TPageLogic::CableEnded()
{
    if (FCheckingDevice && FWorkflow->CheckedState() == TDeviceState::FixNeeded) AddStatus(wmsg::CheckThenFix);
    SetControlsEnabled(true);
    FView.SetProgress(pbMain, FMainProgressMax, 0);
    if (FCloseWhenEnded) {
        FCloseWhenEnded = false;
        // Posted instead of called, because closing can lead to FormDestroy, which destroys the
        // workflow that may still be making this call.
        FLoop.Post([this] { FView.CloseWindow(); });
    }
}

// ---------------------------------------------------------------------------
// Port chooser

void TPageLogic::UpdatePortList()
{
    RunChooser([&] { FPortChooser->UpdatePortList(); });
}

void TPageLogic::ApplyPortMode()
{
    FPortChooser->ApplyPortMode();
}

void TPageLogic::cbPortChange()
{
    // Needs no RunChooser: picking a row is not a refresh, so there are no gaps to note.
    FPortChooser->cbPortChange(FView.Selected(cbPort));
}

void TPageLogic::chkShowAllPortsClick()
{
    RunChooser([&] { FPortChooser->chkShowAllPortsClick(FView.Checked(chkShowAllPorts)); });
}

void TPageLogic::chkHandEditPortClick()
{
    RunChooser([&] { FPortChooser->chkHandEditPortClick(FView.Checked(chkHandEditPort)); });
}

void TPageLogic::btnUpdateClick()
{
    RunChooser([&] { FPortChooser->btnUpdateClick(); });
}

void TPageLogic::edtPortNameChange()
{
    FPortChooser->edtPortNameChange(FView.Text(edtPortName));
}

bool TPageLogic::CablePageActive()
{
    return ActivePageIndex() == kPageCom;
}

void TPageLogic::SetBusyCursor(bool Busy)
{
    FView.SetBusyCursor(Busy);
}

void TPageLogic::ProcessPendingMessages()
{
    // Lets Stop and closing the window through while ports are tried; every
    // control that could start another refresh is disabled meanwhile.
    FView.ProcessPendingMessages();
}

// Runs a chooser action and notes gaps only if it finished a refresh, which ShowPortRows counts in
// FRefreshes. An action handled while another refresh is still busy leaves the note to the outer
// call. Hand-typed ports get no note.
void TPageLogic::RunChooser(const std::function<void()>& Fn)
{
    const int before = FRefreshes;
    Fn();
    if (FRefreshes != before && !FPortChooser->Busy() && !FSettings.UserPortName) NotePortListGaps();
}

// Chooses one note in order of use to the user: the chosen port is there but could not be opened
// or listed; no port is listed but one refused to open; no port was found at all. Otherwise the
// note is empty, which still takes an outdated one away.
void TPageLogic::NotePortListGaps()
{
    // Compared without regard to case, so a saved "com3" matches a found "COM3".
    const auto same = [this](const std::string& Name) { return EqualNoCase(Name, FSettings.Port); };
    const auto& unopened = FPortChooser->UnopenedNames();
    const auto& unlisted = FPortChooser->UnlistedNames();
    std::string note;
    if (!FSettings.Port.empty() && (std::ranges::any_of(unopened, same) || std::ranges::any_of(unlisted, same)))
        note = FormatText(wmsg::PortInUse, FSettings.Port);
    else if (FPortList.empty() && !unopened.empty())
        note = FormatText(wmsg::PortInUse, unopened.front());
    else if (FPortList.empty())
        note = FSettings.ShowAll ? wmsg::NoPortsFound : wmsg::NoAdapterFound;
    // Said once: page changes refresh the list again and again.
    if (note == FPortNote) return;
    // A note that no longer holds (the user did what it said) goes, while
    // nothing has come after it.
    if (FNoteEntry >= 0 && FNoteEntry == FLogEntries) {
        FView.RemoveLastLog();
        // Keeps the count in step with the log. If the note was entry 1 and nothing followed, both
        // numbers are 1 and it is removed; after another line the count is 2 and the note stays.
        --FLogEntries;
    }
    FNoteEntry = -1;
    if (!note.empty()) {
        AddStatus(note);
        // Taken after AddStatus, so it equals the count exactly while the note is the last entry.
        FNoteEntry = FLogEntries;
    }
    // An empty note is remembered too, so a problem that goes and returns is told again.
    FPortNote = note;
}

// Fills the list and FPortList from the same rows in the same order, so an index in cbPort is also
// the index of its name in FPortList.
void TPageLogic::ShowPortRows(const std::vector<TPortRow>& Rows)
{
    if (FPortChooser->Busy()) ++FRefreshes; // the rows a refresh ends with
    std::vector<std::string> labels;
    FPortList.clear();
    for (const TPortRow& r : Rows) {
        labels.push_back(r.Label);
        FPortList.push_back(r.Name);
    }
    FView.SetRows(cbPort, labels);
}

void TPageLogic::SelectPortRow(int Index)
{
    FView.Select(cbPort, Index);
}

void TPageLogic::FitDropDownWidth(const std::string& LongestLabel)
{
    if (FPortList.empty()) return;
    FView.FitDropDownWidth(cbPort, LongestLabel);
}

void TPageLogic::ShowPortMode(bool Manual, const std::string& PortText)
{
    // The edit field and the list take turns: exactly one of them is visible.
    FView.SetVisible(edtPortName, Manual);
    FView.SetVisible(cbPort, !Manual);
    FView.SetText(edtPortName, PortText);
}

void TPageLogic::ShowManualModeControls(bool Manual)
{
    FView.SetEnabled(chkShowAllPorts, !Manual);
    FView.SetVisible(btnUpdate, !Manual);
}

} // namespace tkv
