#include "PD.h"

#include "Comm32.h"
#include "Messages.h"
#include "PortFailure.h"
#include "PortNames.h"
#include "base/Text.h"
#include "formats/Image.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace tkv {

namespace {

constexpr std::uint8_t kZero = 0;
constexpr std::size_t kBlock = kDeviceBlockSize;

bool IsWriteCode(std::uint8_t Code)
{
    return Code == frame::cWriteFlash || Code == frame::cWriteEeprom;
}

} // namespace

std::unique_ptr<IDeviceLink> CreateDeviceLink(IEventLoop& Loop, IStatusLog& Log, int TimeoutMs)
{
    return std::make_unique<TPD>(Loop, Log, TimeoutMs);
}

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
    const std::string commPort = LinkPortName(PortName);
    if (commPort.empty()) return false;
    bool opened = false;
    try {
        FConnected = false;
        FPortName = PortName;
        FComm->CommPort = commPort;
        FComm->Parity = pNone;
        FComm->BaudRate = kBaudRate;

        FReader.Reset();
        FRing.Reset();
        // Nothing of an earlier connection may go out on this one.
        FCommands.Clear();
        FStatusByte = -1;
        FDeviceType = 0;
        FMemorySize = 0;
        FProgrammingMode = false;
        FRefusalHeard = false;
        FTurn = -1;
        FRetries = 0;
        FBlockIndex = 0;
        FBytesRead = 0;
        FBlocksWritten = 0;
        FMismatches.clear();
        FStrays.clear();
        FRewriting = false;
        FTransfer = TTransfer::None;
        FReadCode = frame::cReadFlash;
        FWriteCode = frame::cWriteFlash;
        FNoChangeNeeded = false;
        FReadOnly = ReadOnly;

        opened = FComm->OpenPort();
        if (opened) {
            FLinked = true;
            FComm->EscapeFunction(SETRTS);
            FComm->EscapeFunction(CLRDTR);
            Log(msg::kConnecting);
            RestartLinkTimer();
            FActive = true;
        }
    } catch (const ECommsError& e) {
        FLinked = true;
        Log(msg::kOpenFailed);
        Log(OpenFailureLine(PortName, e));
        Disconnect();
        return false;
    }
    return opened;
}

void TPD::Disconnect()
{
    // One end per Connect: a link already closed has nothing to end.
    if (!FLinked) return;
    FLinked = false;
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
    FTurn = -1;
    FTransfer = TTransfer::None;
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
    if (OnDisconnect) OnDisconnect();
}

bool TPD::IsWaitingForDevice() const
{
    return FComm->Opened() && !FConnected;
}

TDeviceInfo TPD::Device() const
{
    return {FPortName, FDeviceType, FMemorySize, FBytesRead, FBlocksWritten, FMismatches, FStrays};
}

void TPD::ReceiveData(const std::uint8_t* Buffer, std::size_t BufferLength)
{
    if (!FActive) return;
    FReader.Receive(Buffer, BufferLength);
    // Polls that piled up (a late start, a busy machine) are answered once:
    // the older ones' turns are over, and answering each would send the
    // device a burst of copies that it answers one turn late.
    TakeTurn();
}

void TPD::SendCommand(TPDCommand* Command)
{
    if (!FActive || !Command) return;
    std::size_t size = 0;
    const std::uint8_t* f = FRing.Lay(Command->Code, Command->Data.data(), Command->Data.size(), size);
    if (!f) return;
    // The last gate before the line: whatever queued it, a read-only link
    // never lets a write command out.
    if (FReadOnly && IsWriteCode(f[2])) {
        FCommands.Clear();
        Log(msg::kWriteRefused);
        Disconnect();
        return;
    }
    // A request sent at every turn, yet unanswered for as long as the link
    // may stay silent, is given up like one that got no turn: a device that
    // polls on and never answers would otherwise hold the link for good.
    // (Entering programming mode is asked for as long as the device polls.)
    const std::int64_t now = FLoop.NowMs();
    if (Command != FCommands.Current()) {
        FFirstSentMs = now;
    } else if (Command->OnReply && now - FFirstSentMs >= FTimeout) {
        Command->State = TPDCommand::TimedOut;
        Log(msg::kCommandTimedOut);
        Disconnect();
        Log(msg::kNoReply);
        return;
    }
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
            // Noise on the line forms such a frame now and then; the device
            // itself says it again.
            if (FRefusalHeard) {
                Log(msg::kNoClockChange);
                FNoChangeNeeded = true;
                Disconnect();
                return false;
            }
            FRefusalHeard = true;
            return true;
        }
        FConnected = true;
        FRefusalHeard = false;
        if (OnConnect) OnConnect();
        if (!FActive) return false;
        FStatusRequests = 0;
        FDeviceType = 0;
        FStatusByte = -1;
        RestartLinkTimer();
    }
    // Only the device's turns and the replies it owes keep the link alive:
    // frames that make no sense now (noise that happens to add up) must not.
    if (marker != frame::kService) return true;

    const std::uint8_t code = Frame[2];
    const std::uint8_t* payload = Frame + 3;
    const auto payloadLength = static_cast<std::uint16_t>(Size - 4);

    const bool poll = code == frame::cPollNormal || code == frame::cProgramming;
    // A later frame of the device ends the turn of any poll before it.
    FTurn = poll ? code : -1;
    if (poll) RestartLinkTimer();

    TPDCommand* current = FCommands.Current();
    const bool reply = current && (current->Code == code || (code == frame::cWritten && current->Code == FWriteCode &&
                                                             FTransfer == TTransfer::Writing));
    if (reply) {
        // The block just confirmed, once more: an answer to a copy of the
        // command, not a reply to the one in flight.
        if (IsLateDuplicate(payload, payloadLength)) return true;
        FCommands.CompleteCurrent(payload, payloadLength);
        if (!FActive) return false;
        RestartLinkTimer();
    } else if ((code == FWriteCode || code == frame::cWritten) &&
               (FTransfer == TTransfer::Writing || FTransfer == TTransfer::Verifying)) {
        NoteStray(payload, payloadLength);
    }
    return true;
}

// The device confirms every block it stores. A confirmation of a block that
// holds what was not sent there (a command damaged on the line that its sum
// let through) is written again before the read-back; one that comes during
// the read-back counts as a difference.
void TPD::NoteStray(const std::uint8_t* Data, std::uint16_t Length)
{
    if (Length != 1 + kBlock) return;
    const int index = Data[0];
    const std::size_t at = kBlock * static_cast<std::size_t>(index);
    if (at + kBlock > FImage.size() || std::memcmp(Data + 1, FImage.data() + at, kBlock) == 0) return;
    TBlockRead stray{index, {}};
    std::memcpy(stray.Bytes.data(), Data + 1, kBlock);
    auto& list = FTransfer == TTransfer::Verifying ? FMismatches : FStrays;
    const auto known = std::find_if(list.begin(), list.end(), [&](const TBlockRead& b) { return b.Index == index; });
    if (known != list.end())
        *known = stray;
    else
        list.push_back(stray);
}

bool TPD::IsLateDuplicate(const std::uint8_t* Data, std::uint16_t Length) const
{
    if (FTransfer == TTransfer::None || Length != 1 + kBlock || FBlockIndex < 1) return false;
    const int previous = FBlockIndex - 1;
    const std::size_t at = kBlock * static_cast<std::size_t>(previous);
    return Data[0] == static_cast<std::uint8_t>(previous) && at + kBlock <= FImage.size() &&
           std::memcmp(Data + 1, FImage.data() + at, kBlock) == 0;
}

void TPD::TakeTurn()
{
    if (FTurn < 0 || !FActive) return;
    const int code = FTurn;
    FTurn = -1;
    if (code == frame::cPollNormal) {
        if (FProgrammingMode) {
            // Polled as outside programming mode: the device was switched off
            // and on, and whatever was under way went with it.
            FProgrammingMode = false;
            Log(msg::kLeftProgramming);
            Disconnect();
            return;
        }
        if (!FCommands.NextToSend()) Queue(frame::cProgramming, nullptr, msg::kCmdEnterProgramming, &kZero, 1);
    } else {
        FProgrammingMode = true;
        TPDCommand* next = FCommands.NextToSend();
        if (FStatusByte < 0 && (!next || next->Code == frame::cStatus)) {
            // A device that never answers the status request is given up, but
            // a resend counts only once the previous one had time for a reply.
            const std::int64_t now = FLoop.NowMs();
            if (!next || (now - FStatusCountedAtMs) * 1000 >= kStatusChanceUs) {
                if (FStatusRequests >= kStatusRequestLimit) {
                    Log(msg::kNoStatusAnswer);
                    FNoChangeNeeded = true;
                    Disconnect();
                    return;
                }
                ++FStatusRequests;
                FStatusCountedAtMs = now;
            }
            if (!next)
                Queue(
                    frame::cStatus,
                    [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { StatusReply(s, d, l); },
                    msg::kCmdStatus, &kZero, 1);
        }
    }
    SendCommand(FCommands.NextToSend());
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
            Log(FormatNumber(msg::kUnknownFlashSize, sizeCode));
    } else if (kind == 1) {
        FReadCode = frame::cReadEeprom;
        FWriteCode = frame::cWriteEeprom;
        if (sizeCode <= 9) {
            FMemorySize = sizeCode == 0 ? 0 : 16u << sizeCode;
            if (FMemorySize == 0) Log(msg::kEepromZero);
        } else {
            Log(FormatNumber(msg::kUnknownEepromSize, sizeCode));
        }
    } else {
        Log(FormatNumber(msg::kUnknownMemoryKind, kind));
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
    FBytesRead = 0;
    FFirstRead.reset();
    FImage.assign(FMemorySize, 0);
    FTransfer = TTransfer::Reading;
    QueueRead(0, msg::kCmdReadStart);
    Log(msg::kReading);
}

void TPD::QueueRead(int Index, const char* Name)
{
    const auto index = static_cast<std::uint8_t>(Index);
    Queue(
        FReadCode, [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { ReadBlockReply(s, d, l); }, Name,
        &index, 1);
}

void TPD::BadReply(TPDCommand* Sender, const char* Line)
{
    if (++FRetries > 9) {
        Log(Line);
        Disconnect();
    } else {
        FCommands.Add(Sender->Clone());
    }
}

// Each block counts as read once two reads of it agree. A frame's additive
// sum lets some line faults through (a byte lost or doubled shifts a frame
// onto a sum that happens to fit), and what is read is judged and written
// back to the device.
void TPD::ReadBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length)
{
    if (Length != 1 + kBlock || Data[0] != FBlockIndex) {
        BadReply(Sender, msg::kReadErrors);
        return;
    }
    const int index = Data[0];
    if (!FFirstRead) {
        FFirstRead.emplace();
        std::memcpy(FFirstRead->data(), Data + 1, kBlock);
        QueueRead(index, "");
        return;
    }
    if (std::memcmp(FFirstRead->data(), Data + 1, kBlock) != 0) {
        // The newer read stands until another one agrees with it.
        std::memcpy(FFirstRead->data(), Data + 1, kBlock);
        BadReply(Sender, msg::kReadErrors);
        return;
    }
    FFirstRead.reset();
    FRetries = 0;
    const std::size_t at = kBlock * static_cast<std::size_t>(index);
    if (FImage.size() < at + kBlock) FImage.resize(at + kBlock);
    std::memcpy(FImage.data() + at, Data + 1, kBlock);
    ++FBlockIndex;
    FBytesRead = at + kBlock;
    const int blocks = static_cast<int>(FMemorySize / kBlock);
    if (ImageEnd() > FBytesRead) {
        Progress(blocks, index);
        if (!FActive) return;
        QueueRead(index + 1, "");
    } else {
        FTransfer = TTransfer::None;
        Progress(blocks, 0);
        if (OnConfigRead) OnConfigRead();
    }
}

std::uint32_t TPD::ImageEnd() const
{
    const std::uint32_t m = FMemorySize;
    // These devices keep no configuration end that the read could stop at.
    if (FDeviceType == 6 || FDeviceType == 9) return m;
    const std::size_t n = std::min<std::size_t>(FBytesRead, FImage.size());
    return static_cast<std::uint32_t>(ControllerReadEnd(FImage.data(), static_cast<int>(n), static_cast<int>(m)));
}

bool TPD::StartWrite()
{
    // A request made after the link closed (the save dialog was still open)
    // must not reach whatever device is linked next.
    if (!FActive || !FConnected || FTransfer != TTransfer::None || FReadOnly) return false;
    if (FImage.empty() || FImage.size() % kBlock || FImage.size() > kMaxMemory) return false;
    FBlockIndex = 0;
    FBlocksWritten = 0;
    FMismatches.clear();
    FStrays.clear();
    FRewriting = false;
    FRetries = 0;
    FTransfer = TTransfer::Writing;
    QueueWriteBlock(0, msg::kCmdWrite);
    return true;
}

void TPD::QueueWriteBlock(int Index, const char* Name)
{
    std::uint8_t payload[1 + kBlock] = {};
    payload[0] = static_cast<std::uint8_t>(Index);
    // Image may have been changed meanwhile; never read past it.
    const std::size_t at = kBlock * static_cast<std::size_t>(Index);
    if (at < FImage.size())
        std::memcpy(payload + 1, FImage.data() + at, std::min<std::size_t>(kBlock, FImage.size() - at));
    Queue(
        FWriteCode, [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { WriteBlockReply(s, d, l); }, Name,
        payload, sizeof payload);
}

void TPD::WriteBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length)
{
    const std::size_t at = kBlock * static_cast<std::size_t>(FBlockIndex);
    const bool good = Length == 1 + kBlock && Data[0] == FBlockIndex && at + kBlock <= FImage.size() &&
                      std::memcmp(Data + 1, FImage.data() + at, kBlock) == 0;
    if (!good) {
        if (Length == 1 + kBlock && Data[0] != FBlockIndex) NoteStray(Data, Length);
        BadReply(Sender, msg::kWriteErrors);
        return;
    }
    FRetries = 0;
    const int index = FBlockIndex;
    if (FRewriting) {
        FStrays.erase(
            std::remove_if(FStrays.begin(), FStrays.end(), [&](const TBlockRead& b) { return b.Index == index; }),
            FStrays.end());
    } else {
        FBlocksWritten = static_cast<std::size_t>(++FBlockIndex);
        if (kBlock * static_cast<std::size_t>(FBlockIndex) < FImage.size()) {
            Progress(static_cast<int>(FImage.size() / kBlock), index);
            if (!FActive) return;
            QueueWriteBlock(FBlockIndex, "");
            return;
        }
    }
    if (!FStrays.empty()) {
        FRewriting = true;
        FBlockIndex = FStrays.front().Index;
        QueueWriteBlock(FBlockIndex, "");
        return;
    }
    FRewriting = false;
    Progress(static_cast<int>(FMemorySize / kBlock), 0);
    if (!FActive) return;
    if (!VerifyAfterWrite) {
        FTransfer = TTransfer::None;
        if (OnConfigWritten) OnConfigWritten();
        return;
    }
    // The device confirmed every block as it received it; what counts is
    // what its memory now holds.
    Log(msg::kVerifying);
    FTransfer = TTransfer::Verifying;
    FBlockIndex = 0;
    FSuspect.reset();
    QueueVerifyRead(0);
}

void TPD::QueueVerifyRead(int Index)
{
    const auto index = static_cast<std::uint8_t>(Index);
    Queue(
        FReadCode, [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { VerifyBlockReply(s, d, l); },
        Index == 0 ? msg::kCmdVerify : "", &index, 1);
}

void TPD::VerifyBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length)
{
    if (Length != 1 + kBlock || Data[0] != FBlockIndex) {
        BadReply(Sender, msg::kReadErrors);
        return;
    }
    const int index = FBlockIndex;
    const std::size_t at = kBlock * static_cast<std::size_t>(index);
    if (at + kBlock > FImage.size() || std::memcmp(Data + 1, FImage.data() + at, kBlock) != 0) {
        // A difference counts once a second read agrees with it.
        if (!FSuspect || std::memcmp(FSuspect->Bytes.data(), Data + 1, kBlock) != 0) {
            FSuspect = TBlockRead{index, {}};
            std::memcpy(FSuspect->Bytes.data(), Data + 1, kBlock);
            BadReply(Sender, msg::kReadErrors);
            return;
        }
        // Read on: the next run rewrites exactly what the device holds wrong.
        FMismatches.push_back(*FSuspect);
    }
    FSuspect.reset();
    FRetries = 0;
    ++FBlockIndex;
    if (kBlock * static_cast<std::size_t>(FBlockIndex) < FImage.size()) {
        Progress(static_cast<int>(FImage.size() / kBlock), index);
        if (!FActive) return;
        QueueVerifyRead(FBlockIndex);
        return;
    }
    Progress(static_cast<int>(FMemorySize / kBlock), 0);
    if (!FActive) return;
    if (!FMismatches.empty()) {
        Log(FormatNumber(msg::kVerifyMismatch, FMismatches.front().Index));
        Disconnect();
        return;
    }
    FTransfer = TTransfer::None;
    if (OnConfigWritten) OnConfigWritten();
}

void TPD::Progress(int Max, int Position)
{
    if (OnProgress) OnProgress(Max, Position);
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
