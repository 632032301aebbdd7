#include "DeviceWorkflow.h"

#include "Messages.h"

#include "formats/DeviceImageFix.h"
#include "formats/FileIo.h"
#include "formats/Image.h"
#include "formats/Messages.h"

#include <algorithm>
#include <stdexcept>

namespace tkv {

void TDeviceWorkflow::LinkConnected()
{
    FWritten = false;
    FNoChange = false;
    FWriting = false;
    FKept.reset();
    FLog.AddStatus(msg::kLinkUp);
}

void TDeviceWorkflow::ConfigRead(const TFixUi& Ui, bool SavePrevious)
{
    FLog.AddStatus(msg::kConfigRead);
    std::vector<std::uint8_t>& image = FLink.Image();
    const TDeviceInfo device = FLink.Device();
    const std::size_t have = device.BytesRead ? std::min(device.BytesRead, image.size()) : image.size();
    if (HandleKeptWrite(device, have)) return;

    const std::vector<std::uint8_t> asRead(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(have));
    const TFixOutcome outcome = FixDeviceImage(Ui, image, SavePrevious);
    if (outcome != TFixOutcome::Written) {
        FNoChange = outcome == TFixOutcome::NothingToDo;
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

bool TDeviceWorkflow::HandleKeptWrite(const TDeviceInfo& Device, std::size_t Have)
{
    if (Device.Port.empty()) return false;
    std::optional<TPendingWrite> kept = LoadPendingWrite(Device.Port);
    if (!kept || !IsPendingFor(*kept, Device.Port, Device.Type, Device.MemorySize)) return false;
    std::vector<std::uint8_t>& image = FLink.Image();
    if (InterruptedAtBlock(*kept, image.data(), Have) >= 0) {
        FLog.AddStatus(msg::kInterruptedFound);
        image = kept->After;
        FKept = std::move(kept);
        StartWrite();
        return true;
    }
    // A whole configuration that is neither: another one on this port.
    if (IsDeviceImageIntact(image.data(), static_cast<int>(Have))) return false;
    // Damaged some other way: left alone, and the old image stays for the user.
    FLog.AddStatus(msg::kImageHalfWritten);
    FLog.AddStatus(msg::FormatText(msg::kBeforeKeptIn, PathToUtf8(PendingBeforePath(*kept))));
    FLink.Disconnect();
    return true;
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
    FLog.AddStatus(FLink.VerifyAfterWrite ? msg::kConfigWrittenVerified : msg::kConfigWritten);
    if (FKept) RemovePendingWrite(*FKept);
    FKept.reset();
    FLink.Disconnect();
}

void TDeviceWorkflow::LinkDisconnected()
{
    // Blocks still unconfirmed: the device holds part of each image.
    if (FWriting && FLink.Device().BlocksWritten * 16 < FLink.Image().size())
        FLog.AddStatus(FKept ? msg::kWriteInterrupted : msg::kWriteInterruptedNotKept);
    FWriting = false;
    FLog.AddStatus(msg::kLinkDown);
}

} // namespace tkv
