#include "PD.h"

#include "Comm32.h"
#include "Messages.h"
#include "PortFailure.h"
#include "PortNames.h"

#include <algorithm>

namespace tkv {

std::unique_ptr<IDeviceLink> CreateDeviceLink(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs)
{
    return std::make_unique<TPD>(Loop, Log, TimeoutMs);
}

TPD::TPD(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs, std::unique_ptr<TSerialPortBase> Port)
    : FLoop(Loop), FLog(Log), FComm(Port ? std::move(Port) : std::make_unique<TComm32>(Loop)), FCore(TimeoutMs)
{
    FComm->FlowControl = fcNone;
    FComm->EventChar = 0;
    FComm->OnReceiveData = [this](const std::uint8_t* Buffer, std::uint16_t Length) { ReceiveData(Buffer, Length); };
}

TPD::~TPD()
{
    FComm->OnReceiveData = nullptr;
    if (FTimer) FLoop.StopTimer(FTimer);
    if (!FCore.Linked()) return;
    // Whatever is still to go out goes now; nobody is left to tell.
    FCore.Close(FLoop.NowMs());
    while (FCore.Linked()) {
        const std::optional<std::int64_t> due = FCore.NextDeadline();
        if (!due) break;
        FCore.Tick(*due);
    }
    const std::uint8_t* frame = nullptr;
    std::size_t size = 0;
    while (FCore.TakeFrame(frame, size)) FComm->WriteData(frame, static_cast<std::uint16_t>(size));
    try {
        FComm->ClosePort();
    } catch (const std::exception&) {
    }
}

bool TPD::Connect(const std::string& PortName)
{
    if (FComm->Opened() || FCore.Linked()) return true;
    const std::string commPort = LinkPortName(PortName);
    if (commPort.empty()) return false;
    try {
        FComm->CommPort = commPort;
        FComm->Parity = pNone;
        FComm->BaudRate = kBaudRate;
        if (!FComm->OpenPort()) return false;
        FComm->EscapeFunction(SETRTS);
        FComm->EscapeFunction(CLRDTR);
        FCore.Open(PortName, ReadOnly, FLoop.NowMs());
    } catch (const ECommsError& e) {
        FCore.OpenFailed({msg::kOpenFailed, OpenFailureLine(PortName, e)});
        Pump();
        return false;
    }
    Pump();
    return true;
}

void TPD::Disconnect()
{
    FCore.Close(FLoop.NowMs());
    Pump();
}

bool TPD::StartWrite()
{
    return FCore.StartWrite(VerifyAfterWrite);
}

bool TPD::IsWaitingForDevice() const
{
    return FComm->Opened() && FCore.Active() && !FCore.Connected();
}

void TPD::ReceiveData(const std::uint8_t* Buffer, std::size_t BufferLength)
{
    const std::int64_t now = FLoop.NowMs();
    FCore.Receive(Buffer, BufferLength, now);
    Pump();
    // The device's turn is answered once the events of this delivery have
    // been handled: a write they asked for goes out on it.
    FCore.TakeTurn(now);
    Pump();
}

void TPD::Pump()
{
    // A handler that asks the link for something lands here again: the
    // outer round takes what the core has then.
    if (FPumping) {
        FPumpAgain = true;
        // A handler may hold the loop for long (a modal dialog): the core's
        // deadlines run meanwhile.
        ArmTimer();
        return;
    }
    FPumping = true;
    do {
        FPumpAgain = false;
        const std::uint8_t* frame = nullptr;
        std::size_t size = 0;
        TLinkEvent event;
        for (;;) {
            // Frames first: those laid before an event leave before it is told.
            while (FCore.TakeFrame(frame, size)) FComm->WriteData(frame, static_cast<std::uint16_t>(size));
            if (!FCore.TakeEvent(event)) break;
            Dispatch(event);
        }
    } while (FPumpAgain);
    FPumping = false;
    ArmTimer();
}

void TPD::Dispatch(const TLinkEvent& Event)
{
    switch (Event.Kind) {
    case TLinkEvent::TKind::Line:
        FLog.Append(Event.Text);
        break;
    case TLinkEvent::TKind::Connected:
        if (OnConnect) OnConnect();
        break;
    case TLinkEvent::TKind::Progress:
        if (OnProgress) OnProgress(Event.Max, Event.Position);
        break;
    case TLinkEvent::TKind::ConfigRead:
        if (OnConfigRead) OnConfigRead();
        break;
    case TLinkEvent::TKind::ConfigWritten:
        if (OnConfigWritten) OnConfigWritten();
        break;
    case TLinkEvent::TKind::Closed:
        // The frames laid before are with the port; closing drains them to the line.
        try {
            FComm->ClosePort();
        } catch (const std::exception&) {
            FLog.Append(msg::kCloseFailed);
        }
        if (OnDisconnect) OnDisconnect();
        break;
    case TLinkEvent::TKind::Ended:
        if (OnEnded) OnEnded();
        break;
    }
}

void TPD::ArmTimer()
{
    const std::optional<std::int64_t> due = FCore.NextDeadline();
    if (due && FTimer && *due == FTimerAt) return;
    if (FTimer) FLoop.StopTimer(FTimer);
    FTimer = 0;
    FTimerAt = -1;
    if (!due) return;
    FTimerAt = *due;
    const std::int64_t wait = std::max<std::int64_t>(1, *due - FLoop.NowMs());
    FTimer = FLoop.StartTimer(static_cast<int>(wait), [this] {
        FLoop.StopTimer(FTimer);
        FTimer = 0;
        FTimerAt = -1;
        FCore.Tick(FLoop.NowMs());
        Pump();
    });
}

} // namespace tkv
