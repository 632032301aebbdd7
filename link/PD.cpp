#include "PD.h"

#include "Comm32.h"
#include "Messages.h"
#include "PortNames.h"
#include "formats/Checksums.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tkv {

namespace {

std::string WithNumber(const char* Text, int Value)
{
    const std::string s = Text;
    const auto at = s.find("%d");
    if (at == std::string::npos) return s;
    return s.substr(0, at) + std::to_string(Value) + s.substr(at + 2);
}

std::uint16_t Word(const std::vector<std::uint8_t>& B, std::size_t At)
{
    return static_cast<std::uint16_t>(B[At] | (B[At + 1] << 8));
}

constexpr std::uint8_t kZero = 0;

} // namespace

TPD::TPD(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs, std::unique_ptr<TSerialPortBase> Port)
    : FLoop(Loop), FLog(Log), FComm(Port ? std::move(Port) : std::make_unique<TComm32>(Loop)), FTimeout(TimeoutMs),
      // The command limit is the same Timeout, in milliseconds.
      FCommands(Log, TimeoutMs),
      FReader([this](const std::uint8_t* Frame, std::size_t Size) { return HandleFrame(Frame, Size) && FActive; })
{
    FComm->FlowControl = fcNone;
    FComm->EventChar = 0;
    FComm->OnReceiveData = [this](const std::uint8_t* Buffer, std::uint16_t Length) { ReceiveData(Buffer, Length); };
}

TPD::~TPD()
{
    Disconnect();
    FComm->OnReceiveData = nullptr;
}

bool TPD::Connect(const std::string& PortName)
{
    if (FComm->Opened()) return true;
    if (PortNumberOf(PortName) <= 0) return false;
    bool opened = false;
    try {
        FConnected = false;
        FComm->CommPort = "//./" + PortName;
        FComm->Parity = pNone;
        FComm->BaudRate = kBaudRate;

        FReader.Reset();
        FRing.Reset();
        // Nothing of an earlier connection may go out on this one.
        FCommands.Clear();
        FStatusByte = -1;
        FProgrammingMode = false;
        FRetries = 0;
        FBlockIndex = 0;
        FReadCode = frame::cReadFlash;
        FWriteCode = frame::cWriteFlash;
        FNotifyOnRead = true;
        FNoChangeNeeded = false;

        opened = FComm->OpenPort();
        if (opened) {
            FComm->EscapeFunction(SETRTS);
            FComm->EscapeFunction(CLRDTR);
            Log(msg::kConnecting);
            RestartLinkTimer();
            FActive = true;
        }
    } catch (const ECommsError&) {
        Log(msg::kOpenFailed);
        Disconnect();
        return false;
    }
    return opened;
}

bool TPD::Disconnect()
{
    if (FProgrammingMode) {
        FProgrammingMode = false;
        FCommands.Clear();
        Queue(frame::cLeaveProgramming, nullptr, msg::kCmdLeaveProgramming, &kZero, 1);
        // Sent twice for a device that misses one; nothing is awaited.
        FLoop.Sleep(kLeaveDelayMs);
        SendCommand(FCommands.NextToSend());
        FLoop.Sleep(kLeaveDelayMs);
        SendCommand(FCommands.NextToSend());
        FCommands.Clear();
    }
    FActive = false;
    StopTimers();
    FConnected = false;
    FCommands.Clear();
    FReader.Clear();
    Log(msg::kDisconnecting);
    Log("");
    // Both frames above are with the port now; closing drains them to the line.
    try {
        FComm->ClosePort();
    } catch (const std::exception&) {
        Log(msg::kCloseFailed);
    }
    if (OnDisconnect) OnDisconnect(this);
    return true;
}

bool TPD::IsWaitingForDevice() const
{
    return FComm->Opened() && !FConnected;
}

void TPD::ReceiveData(const std::uint8_t* Buffer, std::size_t BufferLength)
{
    if (!FActive) return;
    FReader.Receive(Buffer, BufferLength);
}

void TPD::SendCommand(TPDCommand* Command)
{
    if (!FActive || !Command) return;
    std::size_t size = 0;
    const std::uint8_t* f = FRing.Lay(Command->Code, Command->Data.data(), Command->Data.size(), size);
    if (!f) return;
    FComm->WriteData(f, static_cast<std::uint16_t>(size));
    FCommands.MarkSent(Command);
    RestartCommandTimer();
}

bool TPD::HandleFrame(const std::uint8_t* Frame, std::size_t Size)
{
    if (!FActive) return false;
    const std::uint8_t marker = Frame[0];
    if (!FConnected) {
        if (marker == frame::kDevice02) {
            Log(msg::kNoClockChange);
            FNoChangeNeeded = true;
            Disconnect();
            return false;
        }
        FConnected = true;
        if (OnConnect) OnConnect(this);
        if (!FActive) return false;
        FStatusRequests = 0;
        FDeviceType = 0;
        FStatusByte = -1;
    }
    RestartLinkTimer();
    if (marker != frame::kService) return true;

    const std::uint8_t code = Frame[2];
    const std::uint8_t* payload = Frame + 3;
    const auto payloadLength = static_cast<std::uint16_t>(Size - 4);

    if (TPDCommand* current = FCommands.Current(); current && current->Code == code) {
        FCommands.CompleteCurrent(payload, payloadLength);
        if (!FActive) return false;
    }

    switch (code) {
    case frame::cPollNormal:
        Queue(frame::cProgramming, nullptr, msg::kCmdEnterProgramming, &kZero, 1);
        SendCommand(FCommands.NextToSend());
        break;
    case frame::cProgramming: {
        FProgrammingMode = true;
        if (FStatusByte < 0) {
            // Each turn spent on the status request counts, also a repeat of
            // the one in flight: a device that never answers it is given up.
            TPDCommand* next = FCommands.NextToSend();
            if (!next || next->Code == frame::cStatus) {
                if (FStatusRequests > 10) {
                    Log(msg::kNoStatusAnswer);
                    FNoChangeNeeded = true;
                    Disconnect();
                    return false;
                }
                if (!next)
                    Queue(
                        frame::cStatus,
                        [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { StatusReply(s, d, l); },
                        msg::kCmdStatus, &kZero, 1);
                ++FStatusRequests;
            }
        }
        SendCommand(FCommands.NextToSend());
        break;
    }
    case frame::cWritten:
        if (TPDCommand* current = FCommands.Current(); current && current->Code == FWriteCode) {
            FCommands.CompleteCurrent(payload, payloadLength);
            if (!FActive) return false;
        }
        break;
    default:
        break;
    }
    return true;
}

void TPD::StatusReply(TPDCommand*, const std::uint8_t* Data, std::uint16_t Length)
{
    Log(msg::kStatusReceived);
    if (Length <= 6) {
        Disconnect();
        return;
    }
    FDeviceType = Data[0] >> 4;
    if (FDeviceType > 9) FDeviceType = 0;
    switch (FDeviceType) {
    case 0:
        Log(msg::kUnknownDevice);
        Disconnect();
        return;
    case 1:
    case 5:
    case 7:
    case 8:
        Log(msg::kNoSeasonChange);
        FNoChangeNeeded = true;
        Disconnect();
        return;
    default:
        break;
    }

    const int kind = Data[2] >> 4;
    const int sizeCode = Data[2] & 0x0F;
    FMemorySize = 0;
    FReadCode = frame::cReadFlash;
    FWriteCode = frame::cWriteFlash;
    if (kind == 0 || kind == 2) {
        if (sizeCode <= 8)
            FMemorySize = 1024u << sizeCode;
        else
            Log(WithNumber(msg::kUnknownFlashSize, sizeCode));
    } else if (kind == 1) {
        FReadCode = frame::cReadEeprom;
        FWriteCode = frame::cWriteEeprom;
        if (sizeCode <= 9) {
            FMemorySize = sizeCode == 0 ? 0 : 16u << sizeCode;
            if (FMemorySize == 0) Log(msg::kEepromZero);
        } else {
            Log(WithNumber(msg::kUnknownEepromSize, sizeCode));
        }
    }
    if (FMemorySize == 0) {
        Disconnect();
        return;
    }
    if (FMemorySize > kMaxMemory) {
        Log(msg::kMemoryTooLarge);
        Disconnect();
        return;
    }

    FStatusByte = Data[3];
    FRetries = 0;
    FBlockIndex = 0;
    Image.assign(FMemorySize, 0);
    Queue(
        FReadCode, [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { ReadBlockReply(s, d, l); },
        msg::kCmdReadStart, &kZero, 1);
    Log(msg::kReading);
}

void TPD::ReadBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length)
{
    const bool good = Length == 17 && Data[0] == FBlockIndex;
    if (!good) {
        if (++FRetries > 9) {
            Log(msg::kReadErrors);
            Disconnect();
        } else {
            FCommands.Add(Sender->Clone());
        }
        return;
    }
    FRetries = 0;
    const int index = Data[0];
    const std::size_t at = 16u * static_cast<std::size_t>(index);
    if (Image.size() < at + 16) Image.resize(at + 16);
    std::memcpy(Image.data() + at, Data + 1, 16);
    ++FBlockIndex;
    const std::uint32_t end = ImageEnd();
    const int blocks = static_cast<int>(FMemorySize / 16);
    if (end > 16u * static_cast<std::uint32_t>(FBlockIndex)) {
        if (OnProgress) OnProgress(this, blocks, index);
        if (!FActive) return;
        const std::uint8_t next = static_cast<std::uint8_t>(index + 1);
        Queue(
            FReadCode, [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { ReadBlockReply(s, d, l); }, "",
            &next, 1);
    } else {
        if (OnProgress) OnProgress(this, blocks, 0);
        if (FNotifyOnRead && OnConfigRead) OnConfigRead(this);
    }
}

std::uint32_t TPD::ImageEnd()
{
    const std::uint32_t m = FMemorySize;
    if (FDeviceType == 6 || FDeviceType == 9) return m;
    const std::size_t n = std::min<std::size_t>(16u * static_cast<std::size_t>(FBlockIndex), Image.size());
    if (n <= 36) return m;

    const std::size_t h = Image[0];
    if (n >= h && CheckSum16(Image.data(), static_cast<int>(h)) && (Image[35] & 0x08)) {
        FNotifyOnRead = false;
        Log(msg::kFlagAlreadySet);
        FNoChangeNeeded = true;
        Disconnect();
        return 0;
    }

    const std::size_t t = Word(Image, 5);
    if (n < t) return m;
    if (!CheckSum16(Image.data(), static_cast<int>(t))) return m;
    if (n <= t) return m;
    const std::size_t pad = (16 - t % 16) % 16;
    if (n <= t + pad + 8) return m;
    const std::size_t l = Word(Image, t + pad);
    if (l == 0xFFFF) return static_cast<std::uint32_t>(t);
    if (n < t + pad + l) return m;
    // A trailer shorter than its own sum byte cannot hold.
    if (l >= 2 && CheckSum8(Image.data() + t + pad, static_cast<int>(l)))
        return static_cast<std::uint32_t>(t + pad + l);
    return static_cast<std::uint32_t>(t);
}

bool TPD::StartWrite()
{
    // A request made after the link closed (the save dialog was still open)
    // must not reach whatever device is linked next.
    if (!FActive || !FConnected) return false;
    if (Image.empty() || Image.size() % 16 || Image.size() > kMaxMemory) return false;
    FBlockIndex = 0;
    QueueWriteBlock(0, msg::kCmdWrite);
    return true;
}

void TPD::QueueWriteBlock(int Index, const char* Name)
{
    std::uint8_t payload[17] = {};
    payload[0] = static_cast<std::uint8_t>(Index);
    // Image may have been changed meanwhile; never read past it.
    const std::size_t at = 16u * static_cast<std::size_t>(Index);
    if (at < Image.size()) std::memcpy(payload + 1, Image.data() + at, std::min<std::size_t>(16, Image.size() - at));
    Queue(
        FWriteCode, [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { WriteBlockReply(s, d, l); }, Name,
        payload, sizeof payload);
}

void TPD::WriteBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length)
{
    const std::size_t at = 16u * static_cast<std::size_t>(FBlockIndex);
    const bool good = Length == 17 && Data[0] == FBlockIndex && at + 16 <= Image.size() &&
                      std::memcmp(Data + 1, Image.data() + at, 16) == 0;
    if (!good) {
        if (++FRetries > 9) {
            Log(msg::kWriteErrors);
            Disconnect();
        } else {
            FCommands.Add(Sender->Clone());
        }
        return;
    }
    FRetries = 0;
    const int index = FBlockIndex++;
    if (16u * static_cast<std::size_t>(FBlockIndex) < Image.size()) {
        if (OnProgress) OnProgress(this, static_cast<int>(Image.size() / 16), index);
        if (!FActive) return;
        QueueWriteBlock(FBlockIndex, "");
    } else {
        if (OnProgress) OnProgress(this, static_cast<int>(FMemorySize / 16), 0);
        if (OnConfigWritten) OnConfigWritten(this);
    }
}

void TPD::CommandTick()
{
    if (!FCommands.Tick(kCommandInterval)) {
        Disconnect();
        Log(msg::kNoReply);
    }
}

void TPD::LinkTimeout()
{
    Disconnect();
    Log(msg::kNoLink);
}

void TPD::Queue(std::uint8_t Code, TReplyEvent OnReply, std::string Name, const std::uint8_t* Payload,
                std::uint32_t Length)
{
    FCommands.Add(std::make_unique<TPDCommand>(Code, std::move(OnReply), std::move(Name), Length, Payload));
}

void TPD::RestartCommandTimer()
{
    if (FCommandTimer) FLoop.StopTimer(FCommandTimer);
    FCommandTimer = FLoop.StartTimer(kCommandInterval, [this] { CommandTick(); });
}

void TPD::RestartLinkTimer()
{
    if (FLinkTimer) FLoop.StopTimer(FLinkTimer);
    FLinkTimer = FLoop.StartTimer(FTimeout, [this] { LinkTimeout(); });
}

void TPD::StopTimers()
{
    if (FCommandTimer) FLoop.StopTimer(FCommandTimer);
    if (FLinkTimer) FLoop.StopTimer(FLinkTimer);
    FCommandTimer = FLinkTimer = 0;
}

} // namespace tkv
