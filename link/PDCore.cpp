#include "PDCore.h"

#include "DeviceTypes.h"
#include "Messages.h"
#include "base/Text.h"
#include "formats/Image.h"

#include <algorithm>
#include <cstring>

namespace tkv {

namespace {

constexpr std::uint8_t kZero = 0;
constexpr std::size_t kBlock = kDeviceBlockSize;

bool IsWriteCode(std::uint8_t Code)
{
    return Code == frame::cWriteFlash || Code == frame::cWriteEeprom;
}

} // namespace

TPDCore::TPDCore(int TimeoutMs)
    : FTimeout(TimeoutMs),
      // The command limit is the same Timeout, in milliseconds.
      FCommands(FLines, TimeoutMs), FReader([this](const std::uint8_t* Frame, std::size_t Size) {
          return HandleFrame(Frame, Size) && FPhase == TPhase::Open;
      })
{
}

void TPDCore::Open(const std::string& PortName, bool ReadOnly, std::int64_t NowMs)
{
    FNow = NowMs;
    FPortName = PortName;
    FReadOnly = ReadOnly;
    FReader.Reset();
    FRing.Reset();
    FFrames.clear();
    // Nothing of an earlier connection may go out on this one.
    FCommands.Clear();
    FConnected = false;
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
    FFirstRead.reset();
    FSuspect.reset();
    FTransfer = TTransfer::None;
    FReadCode = frame::cReadFlash;
    FWriteCode = frame::cWriteFlash;
    FNoChangeNeeded = false;
    FCommandDeadline = FLeaveAt = -1;
    FCloseLine = nullptr;
    FEnd = TLinkEnd::Asked;
    FPhase = TPhase::Open;
    Line(msg::kConnecting);
    FLinkDeadline = NowMs + FTimeout;
}

void TPDCore::OpenFailed(const std::vector<std::string>& Lines)
{
    FPhase = TPhase::Open;
    FEnd = TLinkEnd::OpenFailed;
    for (const std::string& l : Lines) Line(l);
    Finish();
}

void TPDCore::Receive(const std::uint8_t* Data, std::size_t Size, std::int64_t NowMs)
{
    if (FPhase != TPhase::Open) return;
    FNow = NowMs;
    FReader.Receive(Data, Size);
}

bool TPDCore::HandleFrame(const std::uint8_t* Frame, std::size_t Size)
{
    const std::uint8_t marker = Frame[0];
    if (!FConnected) {
        if (marker == frame::kDevice02) {
            // Noise on the line forms such a frame now and then; the device
            // itself says it again.
            if (FRefusalHeard) {
                Line(msg::kNoClockChange);
                FNoChangeNeeded = true;
                CloseWith(TLinkEnd::NotSupported);
                return false;
            }
            FRefusalHeard = true;
            return true;
        }
        FConnected = true;
        FRefusalHeard = false;
        Event(TLinkEvent::TKind::Connected);
        FStatusRequests = 0;
        FDeviceType = 0;
        FStatusByte = -1;
        FLinkDeadline = FNow + FTimeout;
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
    if (poll) FLinkDeadline = FNow + FTimeout;

    TPDCommand* current = FCommands.Current();
    const bool reply = current && (current->Code == code || (code == frame::cWritten && current->Code == FWriteCode &&
                                                             FTransfer == TTransfer::Writing));
    if (reply) {
        // The block just confirmed, once more: an answer to a copy of the
        // command, not a reply to the one in flight.
        if (IsLateDuplicate(payload, payloadLength)) return true;
        FCommands.CompleteCurrent(payload, payloadLength);
        if (FPhase != TPhase::Open) return false;
        FLinkDeadline = FNow + FTimeout;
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
void TPDCore::NoteStray(const std::uint8_t* Data, std::uint16_t Length)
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

bool TPDCore::IsLateDuplicate(const std::uint8_t* Data, std::uint16_t Length) const
{
    if (FTransfer == TTransfer::None || Length != 1 + kBlock || FBlockIndex < 1) return false;
    const int previous = FBlockIndex - 1;
    const std::size_t at = kBlock * static_cast<std::size_t>(previous);
    return Data[0] == static_cast<std::uint8_t>(previous) && at + kBlock <= FImage.size() &&
           std::memcmp(Data + 1, FImage.data() + at, kBlock) == 0;
}

// Polls that piled up (a late start, a busy machine) are answered once: the
// older ones' turns are over, and answering each would send the device a
// burst of copies that it answers one turn late.
void TPDCore::TakeTurn(std::int64_t NowMs)
{
    if (FTurn < 0 || FPhase != TPhase::Open) return;
    FNow = NowMs;
    const int code = FTurn;
    FTurn = -1;
    if (code == frame::cPollNormal) {
        if (FProgrammingMode) {
            // Polled as outside programming mode: the device was switched off
            // and on, and whatever was under way went with it.
            FProgrammingMode = false;
            Line(msg::kLeftProgramming);
            CloseWith(TLinkEnd::LeftProgramming);
            return;
        }
        if (!FCommands.NextToSend()) Queue(frame::cProgramming, nullptr, msg::kCmdEnterProgramming, &kZero, 1);
    } else {
        FProgrammingMode = true;
        TPDCommand* next = FCommands.NextToSend();
        if (FStatusByte < 0 && (!next || next->Code == frame::cStatus)) {
            // A device that never answers the status request is given up, but
            // a resend counts only once the previous one had time for a reply,
            // and a device that polls fast gets a second at least: one that
            // lost a request on the line may take that long to hear the next.
            if (!next || (NowMs - FStatusCountedAtMs) * 1000 >= kStatusChanceUs) {
                if (FStatusRequests == 0) FStatusFirstAtMs = NowMs;
                if (FStatusRequests >= kStatusRequestLimit && NowMs - FStatusFirstAtMs >= kStatusPatienceMs) {
                    Line(msg::kNoStatusAnswer);
                    FNoChangeNeeded = true;
                    CloseWith(TLinkEnd::NoStatusReply);
                    return;
                }
                ++FStatusRequests;
                FStatusCountedAtMs = NowMs;
            }
            if (!next)
                Queue(
                    frame::cStatus,
                    [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { StatusReply(s, d, l); },
                    msg::kCmdStatus, &kZero, 1);
        }
    }
    SendCommand(FCommands.NextToSend(), NowMs);
}

void TPDCore::SendCommand(TPDCommand* Command, std::int64_t NowMs)
{
    if (FPhase == TPhase::Closed || !Command) return;
    FNow = NowMs;
    // The last gate before the line: whatever queued it, a read-only link
    // never lets a write command out.
    if (FReadOnly && IsWriteCode(Command->Code)) {
        FCommands.Clear();
        Line(msg::kWriteRefused);
        CloseWith(TLinkEnd::WriteRefused);
        return;
    }
    // A request sent at every turn, yet unanswered for as long as the link
    // may stay silent, is given up like one that got no turn: a device that
    // polls on and never answers would otherwise hold the link for good.
    // (Entering programming mode is asked for as long as the device polls.)
    if (Command != FCommands.Current()) {
        FFirstSentMs = NowMs;
    } else if (Command->OnReply && NowMs - FFirstSentMs >= FTimeout) {
        Command->State = TPDCommand::TimedOut;
        Line(msg::kCommandTimedOut);
        CloseWith(TLinkEnd::NoReply, msg::kNoReply);
        return;
    }
    std::size_t size = 0;
    const std::uint8_t* f = FRing.Lay(Command->Code, Command->Data.data(), Command->Data.size(), size);
    if (!f) return;
    FFrames.emplace_back(f, size);
    FCommands.MarkSent(Command);
    if (FPhase == TPhase::Open) FCommandDeadline = NowMs + kCommandInterval;
}

void TPDCore::StatusReply(TPDCommand*, const std::uint8_t* Data, std::uint16_t Length)
{
    Line(msg::kStatusReceived);
    if (Length <= 6) {
        CloseWith(TLinkEnd::UnknownDevice);
        return;
    }
    FDeviceType = Data[0] >> 4;
    if (devtype::Unknown(FDeviceType)) {
        FDeviceType = 0;
        Line(msg::kUnknownDevice);
        CloseWith(TLinkEnd::UnknownDevice);
        return;
    }
    if (devtype::WithoutClockChange(FDeviceType)) {
        Line(msg::kNoSeasonChange);
        FNoChangeNeeded = true;
        CloseWith(TLinkEnd::NotSupported);
        return;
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
            Line(FormatNumber(msg::kUnknownFlashSize, sizeCode));
    } else if (kind == 1) {
        FReadCode = frame::cReadEeprom;
        FWriteCode = frame::cWriteEeprom;
        if (sizeCode <= 9) {
            FMemorySize = sizeCode == 0 ? 0 : 16u << sizeCode;
            if (FMemorySize == 0) Line(msg::kEepromZero);
        } else {
            Line(FormatNumber(msg::kUnknownEepromSize, sizeCode));
        }
    } else {
        Line(FormatNumber(msg::kUnknownMemoryKind, kind));
    }
    if (FMemorySize == 0) {
        CloseWith(TLinkEnd::UnknownDevice);
        return;
    }
    if (FMemorySize > kMaxMemory) {
        Line(msg::kMemoryTooLarge);
        CloseWith(TLinkEnd::UnknownDevice);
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
    Line(msg::kReading);
}

void TPDCore::QueueRead(int Index, const char* Name)
{
    const auto index = static_cast<std::uint8_t>(Index);
    Queue(
        FReadCode, [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { ReadBlockReply(s, d, l); }, Name,
        &index, 1);
}

void TPDCore::BadReply(TPDCommand* Sender, const char* Text)
{
    if (++FRetries > 9) {
        Line(Text);
        CloseWith(std::strcmp(Text, msg::kWriteErrors) == 0 ? TLinkEnd::WriteErrors : TLinkEnd::ReadErrors);
    } else {
        FCommands.Add(Sender->Clone());
    }
}

// Each block counts as read once two reads of it agree. A frame's additive
// sum lets some line faults through (a byte lost or doubled shifts a frame
// onto a sum that happens to fit), and what is read is judged and written
// back to the device.
void TPDCore::ReadBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length)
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
        QueueRead(index + 1, "");
    } else {
        FTransfer = TTransfer::None;
        Progress(blocks, 0);
        Event(TLinkEvent::TKind::ConfigRead);
    }
}

std::uint32_t TPDCore::ImageEnd() const
{
    const std::uint32_t m = FMemorySize;
    // These devices keep no configuration end that the read could stop at.
    if (devtype::ReadWhole(FDeviceType)) return m;
    const std::size_t n = std::min<std::size_t>(FBytesRead, FImage.size());
    return static_cast<std::uint32_t>(ControllerReadEnd(FImage.data(), static_cast<int>(n), static_cast<int>(m)));
}

bool TPDCore::StartWrite(bool Verify)
{
    // A request made after the link closed (the save dialog was still open)
    // must not reach whatever device is linked next.
    if (FPhase != TPhase::Open || !FConnected || FTransfer != TTransfer::None || FReadOnly) return false;
    if (FImage.empty() || FImage.size() % kBlock || FImage.size() > kMaxMemory) return false;
    FBlockIndex = 0;
    FBlocksWritten = 0;
    FMismatches.clear();
    FStrays.clear();
    FRewriting = false;
    FRetries = 0;
    FVerify = Verify;
    FTransfer = TTransfer::Writing;
    QueueWriteBlock(0, msg::kCmdWrite);
    return true;
}

void TPDCore::QueueWriteBlock(int Index, const char* Name)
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

void TPDCore::WriteBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length)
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
    if (!FVerify) {
        FTransfer = TTransfer::None;
        Event(TLinkEvent::TKind::ConfigWritten);
        return;
    }
    // The device confirmed every block as it received it; what counts is
    // what its memory now holds.
    Line(msg::kVerifying);
    FTransfer = TTransfer::Verifying;
    FBlockIndex = 0;
    FSuspect.reset();
    QueueVerifyRead(0);
}

void TPDCore::QueueVerifyRead(int Index)
{
    const auto index = static_cast<std::uint8_t>(Index);
    Queue(
        FReadCode, [this](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) { VerifyBlockReply(s, d, l); },
        Index == 0 ? msg::kCmdVerify : "", &index, 1);
}

void TPDCore::VerifyBlockReply(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length)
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
        QueueVerifyRead(FBlockIndex);
        return;
    }
    Progress(static_cast<int>(FMemorySize / kBlock), 0);
    if (!FMismatches.empty()) {
        Line(FormatNumber(msg::kVerifyMismatch, FMismatches.front().Index));
        CloseWith(TLinkEnd::VerifyMismatch);
        return;
    }
    FTransfer = TTransfer::None;
    Event(TLinkEvent::TKind::ConfigWritten);
}

void TPDCore::Queue(std::uint8_t Code, TReplyEvent OnReply, std::string Name, const std::uint8_t* Payload,
                    std::uint32_t Length)
{
    FCommands.Add(std::make_unique<TPDCommand>(Code, std::move(OnReply), std::move(Name), Length, Payload));
}

void TPDCore::Tick(std::int64_t NowMs)
{
    FNow = NowMs;
    if (FPhase == TPhase::Leaving) {
        if (FLeaveAt < 0 || NowMs < FLeaveAt) return;
        // Sent twice for a device that misses one; nothing is awaited.
        SendCommand(FCommands.NextToSend(), NowMs);
        if (++FLeaveFramesSent < 2) {
            FLeaveAt += kLeaveDelayMs;
            return;
        }
        FCommands.Clear();
        Finish();
        return;
    }
    if (FPhase != TPhase::Open) return;
    // Whichever is due first; the link's silence first when both are.
    for (;;) {
        const bool command = FCommandDeadline >= 0 && NowMs >= FCommandDeadline;
        const bool link = FLinkDeadline >= 0 && NowMs >= FLinkDeadline;
        if (!command && !link) return;
        if (command && (!link || FCommandDeadline < FLinkDeadline)) {
            if (!FCommands.Tick(kCommandInterval)) {
                CloseWith(TLinkEnd::NoReply, msg::kNoReply);
                return;
            }
            FCommandDeadline += kCommandInterval;
        } else {
            CloseWith(TLinkEnd::NoLink, msg::kNoLink);
            return;
        }
    }
}

void TPDCore::Close(std::int64_t NowMs)
{
    if (FPhase != TPhase::Open) return;
    FNow = NowMs;
    CloseWith(TLinkEnd::Asked);
}

void TPDCore::CloseWith(TLinkEnd Why, const char* After)
{
    if (FPhase != TPhase::Open) return;
    FEnd = Why;
    FCloseLine = After;
    FTurn = -1;
    FTransfer = TTransfer::None;
    FLinkDeadline = FCommandDeadline = -1;
    FReader.Clear();
    if (!FProgrammingMode) {
        Finish();
        return;
    }
    FProgrammingMode = false;
    FCommands.Clear();
    Queue(frame::cLeaveProgramming, nullptr, msg::kCmdLeaveProgramming, &kZero, 1);
    FPhase = TPhase::Leaving;
    FLeaveFramesSent = 0;
    FLeaveAt = FNow + kLeaveDelayMs;
}

void TPDCore::Finish()
{
    FPhase = TPhase::Closed;
    FLinkDeadline = FCommandDeadline = FLeaveAt = -1;
    FConnected = false;
    FProgrammingMode = false;
    FTurn = -1;
    FTransfer = TTransfer::None;
    FCommands.Clear();
    FReader.Clear();
    Line(msg::kDisconnecting);
    Line("");
    Event(TLinkEvent::TKind::Closed);
    if (FCloseLine) Line(FCloseLine);
    FCloseLine = nullptr;
    Event(TLinkEvent::TKind::Ended);
}

std::optional<std::int64_t> TPDCore::NextDeadline() const
{
    std::optional<std::int64_t> next;
    for (std::int64_t d : {FLinkDeadline, FCommandDeadline, FLeaveAt})
        if (d >= 0 && (!next || d < *next)) next = d;
    return next;
}

bool TPDCore::TakeFrame(const std::uint8_t*& Frame, std::size_t& Size)
{
    if (FFrames.empty()) return false;
    Frame = FFrames.front().first;
    Size = FFrames.front().second;
    FFrames.pop_front();
    return true;
}

bool TPDCore::TakeEvent(TLinkEvent& Event)
{
    if (FEvents.empty()) return false;
    Event = std::move(FEvents.front());
    FEvents.pop_front();
    return true;
}

TDeviceInfo TPDCore::Device() const
{
    return {FPortName, FDeviceType, FMemorySize, FBytesRead, FBlocksWritten, FMismatches, FStrays};
}

} // namespace tkv
