#include "DeviceWorkflow.h"

#include "Messages.h"

#include "formats/DeviceImageFix.h"
#include "formats/Image.h"

namespace tkv {

namespace {

// Whether an intact image was refused because its flag is already set.
bool FlagAlreadySet(const std::vector<std::uint8_t>& Image)
{
    const int size = static_cast<int>(Image.size());
    switch (DetectImageKind(Image.data(), size)) {
    case ikController:
        return IsControllerImageValid(Image.data(), size) && IsFlagSet(Image.data(), ikController);
    case ikSignalDevice:
        return IsSignalImageValid(Image.data(), size) && IsFlagSet(Image.data(), ikSignalDevice);
    default:
        return false;
    }
}

} // namespace

void TDeviceWorkflow::LinkConnected()
{
    FWritten = false;
    FNoChange = false;
    FLog.AddStatus(msg::kLinkUp);
}

void TDeviceWorkflow::ConfigRead(const TFixUi& Ui, bool SavePrevious)
{
    FLog.AddStatus(msg::kConfigRead);
    if (!FixDeviceImage(Ui, FLink.Image(), SavePrevious)) {
        FNoChange = FlagAlreadySet(FLink.Image());
        FLink.Disconnect();
        return;
    }
    // The save dialog runs its own message loop: the link may have closed
    // meanwhile, and a write asked for now would reach whatever device comes next.
    if (!FLink.Connected()) return;
    FLog.AddStatus(msg::kWritingFixed);
    if (!FLink.StartWrite()) FLink.Disconnect();
}

void TDeviceWorkflow::ConfigWritten()
{
    FWritten = true;
    FLog.AddStatus(msg::kConfigWritten);
    FLink.Disconnect();
}

void TDeviceWorkflow::LinkDisconnected() { FLog.AddStatus(msg::kLinkDown); }

} // namespace tkv
