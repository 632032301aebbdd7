#include "DeviceWorkflow.h"

#include "Messages.h"

#include "formats/DeviceImageFix.h"
#include "fsys/Paths.h"
#include "formats/Image.h"
#include "formats/Messages.h"
#include "base/Text.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace tkv {

static_assert(std::size(msg::kCheckedStates) == static_cast<std::size_t>(TDeviceState::Count));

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

void TDeviceWorkflow::SetCheckOnly(bool On)
{
    FCheckOnly = On;
    FLink.ReadOnly = On;
    FFound.reset();
    FChecked.reset();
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

void TDeviceWorkflow::LinkConnected()
{
    FWritten = false;
    FNoChange = false;
    FWriting = false;
    FKept.reset();
    FDeviceSeen = true;
    FFinishing = false;
    FResult.reset();
    FPreviousFile.clear();
    FFound.reset();
    FChecked.reset();
    FSavedPrevious.clear();
    FLog.AddStatus(msg::kLinkUp);
}

void TDeviceWorkflow::ConfigRead(const TFixUi& Ui, bool SavePrevious)
{
    FLog.AddStatus(msg::kConfigRead);
    std::vector<std::uint8_t>& image = FLink.Image();
    const TDeviceInfo device = FLink.Device();
    const std::size_t have = device.BytesRead ? std::min(device.BytesRead, image.size()) : image.size();
    if (FCheckOnly) {
        FFound = CheckImage(device, have);
        FLink.Disconnect();
        return;
    }
    if (HandleKeptWrite(device, have)) return;

    const std::vector<std::uint8_t> asRead(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(have));
    // The dialog opens in the save folder offering a name of this device; the
    // name chosen goes to the record.
    struct TNoted final : ISaveDialog {
        ISaveDialog* To;
        std::string& Name;
        const std::string& Folder;
        const TDeviceInfo& Device;
        TNoted(ISaveDialog* T, std::string& N, const std::string& F, const TDeviceInfo& D)
            : To(T), Name(N), Folder(F), Device(D)
        {
        }
        std::optional<std::string> AskSaveFile(const TSaveRequest& Request) override
        {
            if (!To) return std::nullopt;
            TSaveRequest request = Request;
            request.StartDir = Folder;
            request.FileName =
                PreviousConfigName(Device.Port, Device.Type, Request.DefaultExt, std::chrono::system_clock::now());
            auto name = To->AskSaveFile(request);
            if (name) Name = *name;
            return name;
        }
    } noted(Ui.saveDialog, FPreviousFile, FSaveFolder, device);
    const TFixUi ui{Ui.log, Ui.errors, Ui.saveDialog ? &noted : nullptr};
    const TFixOutcome outcome = FixDeviceImage(ui, image, SavePrevious);
    if (SavePrevious && outcome == TFixOutcome::Written && !FPreviousFile.empty()) {
        std::error_code ec;
        const auto full = std::filesystem::absolute(PathFromUtf8(FPreviousFile), ec);
        FSavedPrevious = ec ? FPreviousFile : PathToUtf8(full);
        // The record names it as the log does, wherever the program was started.
        FPreviousFile = FSavedPrevious;
        FLog.AddStatus(msg::FormatText(msg::kPreviousSaved, FSavedPrevious));
    }
    if (outcome != TFixOutcome::Written) {
        FNoChange = outcome == TFixOutcome::NothingToDo;
        FResult = FNoChange ? TRecordResult::AlreadySet : TRecordResult::Damaged;
        FLink.Disconnect();
        return;
    }
    // The save dialog runs its own message loop: the link may have closed
    // meanwhile, and a write asked for now would reach whatever device comes next.
    if (!FLink.Connected()) return;
    if (!device.Port.empty()) {
        TPendingWrite write{device.Port, device.Type, device.MemorySize, asRead, image};
        try {
            SavePendingWrite(write);
            FKept = std::move(write);
        } catch (const std::exception& e) {
            FLog.AddStatus(msg::FormatText(msg::kWriteNotKept, e.what()));
        }
    }
    StartWrite();
}

TDeviceWorkflow::TKeptFinding TDeviceWorkflow::FindKeptWrite(const TDeviceInfo& Device, std::size_t Have,
                                                             std::optional<TPendingWrite>& Kept)
{
    if (Device.Port.empty()) return TKeptFinding::None;
    Kept = LoadPendingWrite(Device.Port);
    if (!Kept || !IsPendingFor(*Kept, Device.Port, Device.Type, Device.MemorySize)) return TKeptFinding::None;
    const std::uint8_t* memory = FLink.Image().data();
    if (InterruptedAtBlock(*Kept, memory, Have) >= 0) return TKeptFinding::Interrupted;
    // A whole configuration that is neither: another one on this port.
    if (IsDeviceImageIntact(memory, static_cast<int>(Have))) return TKeptFinding::None;
    return TKeptFinding::Damaged;
}

bool TDeviceWorkflow::HandleKeptWrite(const TDeviceInfo& Device, std::size_t Have)
{
    std::optional<TPendingWrite> kept;
    switch (FindKeptWrite(Device, Have, kept)) {
    case TKeptFinding::None:
        return false;
    case TKeptFinding::Interrupted:
        FLog.AddStatus(msg::kInterruptedFound);
        FFinishing = true;
        FLink.Image() = kept->After;
        FKept = std::move(kept);
        StartWrite();
        return true;
    case TKeptFinding::Damaged:
        break;
    }
    // Damaged some other way: left alone, and the old image stays for the user.
    FLog.AddStatus(msg::kImageHalfWritten);
    FLog.AddStatus(msg::FormatText(msg::kBeforeKeptIn, PathToUtf8(PendingBeforePath(*kept))));
    FResult = TRecordResult::Damaged;
    FPreviousFile = PathToUtf8(PendingBeforePath(*kept));
    FLink.Disconnect();
    return true;
}

TDeviceState TDeviceWorkflow::CheckImage(const TDeviceInfo& Device, std::size_t Have)
{
    std::optional<TPendingWrite> kept;
    switch (FindKeptWrite(Device, Have, kept)) {
    case TKeptFinding::None:
        break;
    case TKeptFinding::Interrupted: {
        // Wholly the old image (no block landed) or wholly the new one (every
        // block did) is judged as it is; a mix is the write cut short, even
        // where its sums happen to hold.
        const std::vector<std::uint8_t>& memory = FLink.Image();
        const bool allNew = std::equal(kept->After.begin(), kept->After.end(), memory.begin());
        if (!allNew && InterruptedAtBlock(*kept, memory.data(), Have) != 0) return TDeviceState::Interrupted;
        break;
    }
    case TKeptFinding::Damaged:
        FLog.AddStatus(msg::kImageHalfWritten);
        FLog.AddStatus(msg::FormatText(msg::kBeforeKeptIn, PathToUtf8(PendingBeforePath(*kept))));
        return TDeviceState::Damaged;
    }
    // The lines the fix would give where they tell more than the state.
    switch (DeviceImageState(FLink.Image().data(), static_cast<int>(Have))) {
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

void TDeviceWorkflow::StartWrite()
{
    FLog.AddStatus(msg::kWritingFixed);
    if (!FLink.StartWrite()) {
        FLink.Disconnect();
        return;
    }
    FWriting = true;
}

void TDeviceWorkflow::ConfigWritten()
{
    FWriting = false;
    FWritten = true;
    FWrittenThisLink = true;
    FLog.AddStatus(FLink.VerifyAfterWrite ? msg::kConfigWrittenVerified : msg::kConfigWritten);
    FResult = FFinishing ? TRecordResult::FinishedInterrupted
                         : (FLink.VerifyAfterWrite ? TRecordResult::Verified : TRecordResult::Fixed);
    if (FKept) RemovePendingWrite(*FKept);
    FKept.reset();
    FLink.Disconnect();
}

void TDeviceWorkflow::LinkDisconnected()
{
    if (FCheckOnly) {
        FLog.AddStatus(msg::kLinkDown);
        // Once per link: the engine's destructor may close it again.
        if (FChecked) return;
        FChecked = FFound ? *FFound : FLink.NoChangeNeeded() ? TDeviceState::NotSupported : TDeviceState::Unreadable;
        FLog.AddStatus(msg::FormatText(msg::kCheckedStates[static_cast<int>(*FChecked)], FLink.Device().Port));
        return;
    }
    // Blocks still unconfirmed: the device holds part of each image.
    if (FWriting && FLink.Device().BlocksWritten * 16 < FLink.Image().size()) {
        FLog.AddStatus(FKept ? msg::kWriteInterrupted : msg::kWriteInterruptedNotKept);
        FResult = TRecordResult::Interrupted;
    }
    FWriting = false;
    Record();
    FLog.AddStatus(msg::kLinkDown);
    // Once per link: a later Stop before the device answers wrote nothing.
    if (FWrittenThisLink) FLog.AddStatus(msg::kClockChangeOff);
    FWrittenThisLink = false;
}

void TDeviceWorkflow::Record()
{
    const bool unsupported = FLink.NoChangeNeeded();
    if (!FRecord || !(FDeviceSeen || unsupported)) return;
    FDeviceSeen = false;
    const TDeviceInfo device = FLink.Device();
    TRecordEntry entry{TRecordKind::Device, {}, TRecordResult::Failed, FPreviousFile};
    entry.What = FormatText(msg::kRecordDevice, device.Port, std::to_string(device.Type));
    entry.What = FormatNumber(entry.What, device.MemorySize);
    entry.Result = unsupported ? TRecordResult::NoOption : FResult.value_or(TRecordResult::Failed);
    FRecord->Add(entry, FLog);
    if (FNameRecord) FRecord->NameInLog(FLog);
}

} // namespace tkv
