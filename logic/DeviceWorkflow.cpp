#include "DeviceWorkflow.h"

#include "Messages.h"

#include "formats/DeviceImageFix.h"

namespace tkv {

void TDeviceWorkflow::LinkConnected()
{
    FWritten = false;
    FNoChange = false;
    FLog.AddStatus(msg::kLinkUp);
}

void TDeviceWorkflow::ConfigRead(const TFixUi& Ui, bool SavePrevious)
{
    FLog.AddStatus(msg::kConfigRead);
    const TFixOutcome outcome = FixDeviceImage(Ui, FLink.Image(), SavePrevious);
    if (outcome != TFixOutcome::Written) {
        FNoChange = outcome == TFixOutcome::NothingToDo;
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

void TDeviceWorkflow::LinkDisconnected()
{
    FLog.AddStatus(msg::kLinkDown);
}

} // namespace tkv
