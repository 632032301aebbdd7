#include "DeviceWorkflow.h"

#include "Messages.h"

#include "base/Text.h"
#include "formats/DeviceImageFix.h"
#include "fsys/Paths.h"
#include "formats/Image.h"
#include "formats/Messages.h"
#include "link/PortNames.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string_view>

namespace tkv {

static_assert(std::size(msg::kCheckedStates) == static_cast<std::size_t>(TDeviceState::Count));

namespace {

constexpr std::size_t kBlock = kDeviceBlockSize;

// Answers the save dialog with what the user chose earlier.
class TAnswered final : public ISaveDialog {
public:
    explicit TAnswered(std::optional<std::string> Answer) : FAnswer(std::move(Answer)) {}
    std::optional<std::string> AskSaveFile(const TSaveRequest&) override { return FAnswer; }

private:
    std::optional<std::string> FAnswer;
};

} // namespace

const char* DeviceStateKey(TDeviceState State)
{
    switch (State) {
    case TDeviceState::FlagSet:
        return "flag-set";
    case TDeviceState::FixNeeded:
        return "fix-needed";
    case TDeviceState::Damaged:
        return "damaged";
    case TDeviceState::Interrupted:
        return "interrupted";
    case TDeviceState::NotSupported:
        return "not-supported";
    case TDeviceState::Unreadable:
    case TDeviceState::Count:
        break;
    }
    return "unreadable";
}

std::string PreviousConfigName(const std::string& Port, int DeviceType, const std::string& Ext,
                               std::chrono::system_clock::time_point When)
{
    // "/dev/ttyUSB0" and "\\.\COM12" offer "ttyUSB0" and "COM12".
    const std::size_t slash = Port.find_last_of("/\\");
    std::string name = Port.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string_view refused = "<>:\"/\\|?*";
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || refused.find(c) != std::string_view::npos) c = '_';
    if (!name.empty()) name += '_';
    // The date part of the record's local time stamp.
    name += std::to_string(DeviceType) + "_" + IsoLocalTime(When).substr(0, 10);
    if (!Ext.empty() && Ext.front() != '.') name += '.';
    return name + Ext;
}

TDeviceWorkflow::TDeviceWorkflow(IDeviceLink& Link, IStatusLog& Log, IEventLoop& Loop, ISaveDialog* SaveDialog,
                                 ICableView& View)
    : FLink(Link), FLog(Log), FLoop(Loop), FSaveDialog(SaveDialog), FView(View)
{
    FLink.OnConnect = [this] { FView.CableGuard([this] { LinkConnected(); }); };
    FLink.OnDisconnect = [this] { FView.CableGuard([this] { LinkDisconnected(); }); };
    FLink.OnProgress = [this](int Max, int Position) { FView.CableGuard([&] { FView.CableProgress(Max, Position); }); };
    FLink.OnConfigRead = [this] { FView.CableGuard([this] { ConfigRead(); }); };
    FLink.OnConfigWritten = [this] { FView.CableGuard([this] { ConfigWritten(); }); };
    FLink.OnEnded = [this] { FView.CableGuard([this] { LinkEnded(); }); };
}

TDeviceWorkflow::~TDeviceWorkflow()
{
    FLink.OnConnect = nullptr;
    FLink.OnDisconnect = nullptr;
    FLink.OnProgress = nullptr;
    FLink.OnConfigRead = nullptr;
    FLink.OnConfigWritten = nullptr;
    FLink.OnEnded = nullptr;
}

void TDeviceWorkflow::ReportRefused(const TKeptWrites& Kept)
{
    for (const TKeptRefusal& r : Kept.Refused)
        FLog.AddStatus(FormatText(msg::kKeptRefused, DisplayName(r.File), r.Reason));
}

void TDeviceWorkflow::ListKeptWrites()
{
    const TKeptWrites kept = LoadKeptWrites();
    ReportRefused(kept);
    // The oldest first, as they happened.
    for (auto w = kept.Writes.rbegin(); w != kept.Writes.rend(); ++w) {
        FLog.AddStatus(FormatText(FormatText(msg::kKeptWaiting, w->Port, std::to_string(w->Type)),
                                  LocalTimeText(static_cast<std::time_t>(w->When), "%d.%m.%Y %H:%M")));
        FLog.AddStatus(FormatText(msg::kBeforeKeptIn, DisplayName(KeptBeforePath(*w))));
    }
    if (!kept.Writes.empty()) FLog.AddStatus(msg::kKeptWaitingHint);
}

TCableStart TDeviceWorkflow::Start(const TCableRequest& Request)
{
    if (FRunning) return TCableStart::Started;
    if (LinkPortName(Request.Port).empty()) return TCableStart::BadPortName;
    if (Request.ListKeptWrites) ListKeptWrites();
    FRequest = Request;
    ++FRun;
    FRunning = true;
    FDeviceSeen = false;
    FWritten = false;
    FNoChange = false;
    FWriting = false;
    FWrittenThisLink = false;
    FFound.reset();
    FChecked.reset();
    FSavedPrevious.clear();
    FStopAsked = false;
    FAnswered = false;
    FWriteBegun = false;
    FEndDue = false;
    FCut = TCut::None;
    FLink.ReadOnly = Request.CheckOnly;
    if (FLink.Connect(Request.Port)) return TCableStart::Started;
    // The link has said why and closed; a link that closed without a word
    // still ends the run.
    if (FRunning) {
        FRunning = false;
        FView.CableEnded();
    }
    return TCableStart::NotOpened;
}

void TDeviceWorkflow::Stop()
{
    if (!FLink.Connected() && !FLink.IsWaitingForDevice()) return;
    if (FRunning) FStopAsked = true;
    FLink.Disconnect();
}

bool TDeviceWorkflow::Close(const std::function<bool(const std::string& Question)>& Ask)
{
    // Closing cuts a write short; the device keeps part of each image.
    if (FWriting && !Ask(msg::kCloseDuringWrite)) return false;
    Stop();
    return true;
}

void TDeviceWorkflow::LinkConnected()
{
    FWritten = false;
    FNoChange = false;
    FWriting = false;
    FKept.reset();
    FFinishing = false;
    FDeviceSeen = true;
    FAnswered = true;
    FResult.reset();
    FPreviousFile.clear();
    FFound.reset();
    FSavedPrevious.clear();
    FImageRead.clear();
    FHave = 0;
    FLog.AddStatus(msg::kLinkUp);
    FView.CableConnected();
}

void TDeviceWorkflow::ConfigRead()
{
    FLog.AddStatus(msg::kConfigRead);
    std::vector<std::uint8_t>& image = FLink.Image();
    const TDeviceInfo device = FLink.Device();
    FHave = device.BytesRead ? std::min(device.BytesRead, image.size()) : image.size();
    FImageRead = image;
    const TKeptWrites kept = LoadKeptWrites();
    ReportRefused(kept);
    if (FRequest.CheckOnly) {
        FFound = JudgeImage(kept);
        FLink.Disconnect();
        return;
    }

    const TKeptWrite* interrupted = nullptr;
    const TKeptWrite* confirmed = nullptr;
    for (const TKeptWrite& w : kept.Writes) {
        switch (MatchKeptWrite(w, device.Type, device.MemorySize, image.data(), FHave)) {
        case TKeptMatch::Interrupted:
            if (!interrupted) interrupted = &w;
            break;
        case TKeptMatch::Finished:
            // Only a write whose every changed block the device confirmed:
            // another device that held the same configuration may still
            // need a write kept before its last block was confirmed.
            if (w.Complete && !confirmed) confirmed = &w;
            break;
        case TKeptMatch::None:
        case TKeptMatch::Untouched:
            break;
        }
    }
    if (interrupted) {
        FLog.AddStatus(msg::kInterruptedFound);
        FFinishing = true;
        FKept = *interrupted;
        FKept->Port = device.Port;
        FPreviousFile = PathToUtf8(KeptBeforePath(*FKept));
        image = FKept->After;
        BeginWrite();
        return;
    }
    if (confirmed) {
        RemoveKeptWrite(*confirmed);
        FLog.AddStatus(msg::kKeptConfirmed);
    }

    // Judged as the write will judge it; the lines say why nothing is written.
    std::vector<std::uint8_t> probe = image;
    const TFixOutcome outcome = FixDeviceImage(TFixUi{FLog}, probe, false);
    if (outcome != TFixOutcome::Written) {
        FNoChange = outcome == TFixOutcome::NothingToDo;
        FResult = FNoChange ? TRecordResult::AlreadySet : TRecordResult::Damaged;
        FLink.Disconnect();
        return;
    }
    if (!FRequest.SavePrevious) {
        KeepAndWrite();
        return;
    }
    // The dialog is asked from the loop, not from inside the link's frame
    // handling; the link goes on answering the device meanwhile.
    const bool controller = DetectImageKind(image.data(), static_cast<int>(image.size())) == ikController;
    TSaveRequest request{controller ? msg::kFilterControllerConfig : msg::kFilterSignalConfig,
                         controller ? ".t0" : ".g0",
                         FRequest.SaveFolder,
                         {}};
    request.FileName =
        PreviousConfigName(device.Port, device.Type, request.DefaultExt, std::chrono::system_clock::now());
    const unsigned run = FRun;
    FLoop.Post([this, run, request] {
        FView.CableGuard([&] {
            if (run != FRun) return;
            std::optional<std::string> answer;
            if (FSaveDialog) answer = FSaveDialog->AskSaveFile(request);
            SaveAnswered(run, std::move(answer));
        });
    });
}

void TDeviceWorkflow::SaveAnswered(unsigned Run, std::optional<std::string> Answer)
{
    if (Run != FRun) return;
    std::vector<std::uint8_t> image = FImageRead;
    TAnswered dialog(Answer);
    TFixOutcome outcome = TFixOutcome::Failed;
    try {
        outcome = FixDeviceImage(TFixUi{FLog, nullptr, &dialog}, image, true);
    } catch (const std::exception& e) {
        // Nothing is written without the copy asked for: say why, and let the
        // device leave programming mode at once instead of at the timeout.
        FLog.AddStatus(e.what());
        FView.CableFailure(e.what());
        FResult = TRecordResult::Failed;
        if (FRunning && (FLink.Connected() || FLink.IsWaitingForDevice())) FLink.Disconnect();
        return;
    }
    if (outcome == TFixOutcome::Written && Answer) {
        FSavedPrevious = PathToUtf8(FullPath(PathFromUtf8(*Answer)));
        // The record names it as the log does, wherever the program was started.
        FPreviousFile = FSavedPrevious;
        FLog.AddStatus(FormatText(msg::kPreviousSaved, FSavedPrevious));
        FView.CablePreviousSaved(FSavedPrevious);
    }
    // The link may have closed while the dialog was open.
    if (!FRunning || !FLink.Connected()) return;
    if (outcome != TFixOutcome::Written) {
        // A cancelled dialog is the user's choice, not a fault of the device.
        FResult = outcome == TFixOutcome::Cancelled ? TRecordResult::Cancelled : TRecordResult::Failed;
        FLink.Disconnect();
        return;
    }
    KeepAndWrite();
}

void TDeviceWorkflow::KeepAndWrite()
{
    const TDeviceInfo device = FLink.Device();
    std::optional<TKeptWrite> kept = NewKeptWrite(
        device.Port, device.Type, device.MemorySize,
        std::vector<std::uint8_t>(FImageRead.begin(), FImageRead.begin() + static_cast<std::ptrdiff_t>(FHave)));
    if (!kept) {
        FLink.Disconnect();
        return;
    }
    try {
        SaveKeptWrite(*kept);
    } catch (const std::exception& e) {
        // A write cut short without this could never be finished.
        FLog.AddStatus(FormatText(msg::kWriteNotKept, e.what()));
        FResult = TRecordResult::Failed;
        FLink.Disconnect();
        return;
    }
    FKept = std::move(kept);
    FLink.Image() = FKept->After;
    BeginWrite();
}

void TDeviceWorkflow::BeginWrite()
{
    FLog.AddStatus(msg::kWritingFixed);
    if (!FLink.StartWrite()) {
        // Nothing went out: a write kept for this run only is not needed.
        if (FKept && !FFinishing) RemoveKeptWrite(*FKept);
        FKept.reset();
        FLink.Disconnect();
        return;
    }
    FWriting = true;
    FWriteBegun = true;
}

void TDeviceWorkflow::ConfigWritten()
{
    FWriting = false;
    FWritten = true;
    FWrittenThisLink = true;
    FLog.AddStatus(FLink.VerifyAfterWrite ? msg::kConfigWrittenVerified : msg::kConfigWritten);
    FResult = FFinishing ? TRecordResult::FinishedInterrupted
                         : (FLink.VerifyAfterWrite ? TRecordResult::Verified : TRecordResult::Fixed);
    if (FKept) RemoveKeptWrite(*FKept);
    FKept.reset();
    FLink.Disconnect();
}

void TDeviceWorkflow::WriteCut()
{
    const TDeviceInfo device = FLink.Device();
    FResult = TRecordResult::Interrupted;
    if (!FKept) {
        FLog.AddStatus(msg::kWriteInterruptedNotKept);
        FCut = TCut::NotKept;
        return;
    }
    TKeptWrite& kept = *FKept;
    kept.Port = device.Port;
    const auto save = [&] {
        try {
            SaveKeptWrite(kept);
        } catch (const std::exception& e) {
            FLog.AddStatus(FormatText(msg::kKeptNotUpdated, e.what()));
        }
    };
    // Blocks known to hold neither image, as the device holds them: the next
    // run tells this device by them too.
    for (const auto* list : {&device.Mismatches, &device.Strays})
        for (const TBlockRead& m : *list) {
            const auto at = std::find_if(kept.Wrong.begin(), kept.Wrong.end(),
                                         [&](const TKeptBlock& b) { return b.Index == m.Index; });
            TKeptBlock& b = at != kept.Wrong.end() ? *at : kept.Wrong.emplace_back();
            b.Index = m.Index;
            b.Bytes = m.Bytes;
        }
    if (!device.Mismatches.empty()) {
        kept.Complete = false;
        save();
        FLog.AddStatus(msg::kVerifyWillRewrite);
        FResult = TRecordResult::Failed;
        FCut = TCut::Mismatch;
        return;
    }
    // The blocks this write changes against what this run read. Blocks below
    // BlocksWritten are confirmed; the one after may or may not have landed.
    const std::size_t blocks = kept.After.size() / kBlock;
    std::size_t first = blocks, last = 0;
    for (std::size_t b = 0; b < blocks; ++b)
        if (b * kBlock + kBlock > FHave ||
            !std::equal(kept.After.begin() + static_cast<std::ptrdiff_t>(b * kBlock),
                        kept.After.begin() + static_cast<std::ptrdiff_t>(b * kBlock + kBlock),
                        FImageRead.begin() + static_cast<std::ptrdiff_t>(b * kBlock))) {
            first = std::min(first, b);
            last = b;
        }
    const std::size_t confirmed = device.BlocksWritten;
    const bool strays = !device.Strays.empty();
    if (!FFinishing && !strays && (first == blocks || first > confirmed)) {
        RemoveKeptWrite(kept);
        FKept.reset();
        FLog.AddStatus(msg::kWriteStoppedUnchanged);
        FCut = TCut::Unchanged;
        return;
    }
    // The record names the configuration as it was, kept beside the write.
    if (FPreviousFile.empty()) FPreviousFile = PathToUtf8(KeptBeforePath(kept));
    if (!strays && (first == blocks || last < confirmed)) {
        kept.Complete = true;
        save();
        FLog.AddStatus(msg::kWriteUnverified);
        FCut = TCut::Unverified;
        return;
    }
    save();
    FLog.AddStatus(msg::kWriteInterrupted);
    FCut = TCut::Kept;
}

void TDeviceWorkflow::LinkDisconnected()
{
    // One end per run: a link closed again (its owner going) says nothing.
    if (!FRunning) return;
    if (FRequest.CheckOnly) {
        FLog.AddStatus(msg::kLinkDown);
        FChecked = FFound ? *FFound : FLink.NoChangeNeeded() ? TDeviceState::NotSupported : TDeviceState::Unreadable;
        FLog.AddStatus(FormatText(msg::kCheckedStates[static_cast<int>(*FChecked)], FLink.Device().Port));
    } else {
        if (FWriting) WriteCut();
        FWriting = false;
        FKept.reset();
        Record();
        FLog.AddStatus(msg::kLinkDown);
        if (FWrittenThisLink) FLog.AddStatus(msg::kClockChangeOff);
        FWrittenThisLink = false;
    }
    FRunning = false;
    FEndDue = true;
    FView.CableEnded();
}

void TDeviceWorkflow::LinkEnded()
{
    if (!FEndDue) return;
    FEndDue = false;
    // A check ends with its state; a fix that went through, with its own line.
    if (FRequest.CheckOnly || FWritten) return;
    const TLinkEnd end = FLink.End();
    if (FStopAsked && end == TLinkEnd::Asked)
        FLog.AddStatus(FWriteBegun ? msg::kStoppedDuringWrite : msg::kStoppedUnchanged);
    const char* next = nullptr;
    switch (FCut) {
    case TCut::Kept:
    case TCut::NotKept:
        next = msg::kNextFinishWrite;
        break;
    case TCut::Unverified:
        next = msg::kNextCheckWrite;
        break;
    case TCut::Mismatch:
        next = msg::kNextVerify;
        break;
    case TCut::None:
    case TCut::Unchanged:
        switch (end) {
        case TLinkEnd::Asked:
            // The workflow ended it: a damaged image is the one case with a
            // step to take (a set flag, a cancelled dialog need none).
            if (FCut == TCut::None && !FStopAsked && FResult == TRecordResult::Damaged) next = msg::kNextDamaged;
            break;
        case TLinkEnd::OpenFailed:
            next = msg::kNextPort;
            break;
        case TLinkEnd::NoLink:
        case TLinkEnd::NoReply:
            next = FAnswered ? msg::kNextLinkLost : msg::kNextNoAnswer;
            break;
        case TLinkEnd::ReadErrors:
        case TLinkEnd::WriteErrors:
        case TLinkEnd::VerifyMismatch:
            next = msg::kNextLinkLost;
            break;
        case TLinkEnd::LeftProgramming:
            next = msg::kNextRestarted;
            break;
        case TLinkEnd::NoStatusReply:
            next = msg::kNextNoStatus;
            break;
        case TLinkEnd::UnknownDevice:
            next = msg::kNextUnknownDevice;
            break;
        case TLinkEnd::NotSupported:
        case TLinkEnd::WriteRefused:
            break;
        }
        break;
    }
    if (next) FLog.AddStatus(next);
}

TDeviceState TDeviceWorkflow::JudgeImage(const TKeptWrites& Kept)
{
    const std::vector<std::uint8_t>& image = FLink.Image();
    const TDeviceInfo device = FLink.Device();
    for (const TKeptWrite& w : Kept.Writes)
        if (MatchKeptWrite(w, device.Type, device.MemorySize, image.data(), FHave) == TKeptMatch::Interrupted) {
            FLog.AddStatus(FormatText(msg::kBeforeKeptIn, DisplayName(KeptBeforePath(w))));
            return TDeviceState::Interrupted;
        }
    // The lines the fix would give where they tell more than the state.
    switch (DeviceImageState(image.data(), static_cast<int>(FHave))) {
    case TDeviceImageState::Unknown:
        FLog.AddStatus(msg::kImageUnknown);
        return TDeviceState::Damaged;
    case TDeviceImageState::Damaged:
        FLog.AddStatus(msg::kImageDamaged);
        return TDeviceState::Damaged;
    case TDeviceImageState::HalfWritten:
        FLog.AddStatus(msg::kImageHalfWritten);
        return TDeviceState::Damaged;
    case TDeviceImageState::FlagSet:
        return TDeviceState::FlagSet;
    case TDeviceImageState::FixNeeded:
        break;
    }
    return TDeviceState::FixNeeded;
}

void TDeviceWorkflow::Record()
{
    const bool unsupported = FLink.NoChangeNeeded();
    if (!FRequest.Record || !(FDeviceSeen || unsupported)) return;
    FDeviceSeen = false;
    const TDeviceInfo device = FLink.Device();
    TRecordEntry entry{TRecordKind::Device, {}, TRecordResult::Failed, FPreviousFile};
    entry.What = FormatText(msg::kRecordDevice, device.Port, std::to_string(device.Type));
    entry.What = FormatNumber(entry.What, device.MemorySize);
    // Stopped before any outcome: nothing was written (a write cut short has its own).
    const bool stopped = FStopAsked && FLink.End() == TLinkEnd::Asked;
    entry.Result = unsupported ? TRecordResult::NoOption
                               : FResult.value_or(stopped ? TRecordResult::Stopped : TRecordResult::Failed);
    FRequest.Record->Add(entry, FLog);
    if (FRequest.NameRecordInLog) FRequest.Record->NameInLog(FLog);
}

} // namespace tkv
