/*
 * Keeps commands in order and tracks the one in flight. NextToSend picks a command, MarkSent makes
 * it current, Tick ages it, and CompleteCurrent removes it and passes on the reply. The list owns
 * the commands; FCurrent only points into it.
 */
#include "Commands.h"

#include "Messages.h"

#include <algorithm>

namespace tkv {

TPDCommand::TPDCommand(std::uint8_t Code, TReplyEvent OnReply, std::string Name, std::uint32_t Length,
                       const std::uint8_t* Payload)
    : Name(std::move(Name)), Data(Length, 0), Code(Code), OnReply(std::move(OnReply))
{
    if (Payload && Length) std::copy(Payload, Payload + Length, Data.begin());
}

// The copy starts afresh as Queued with no elapsed time.
std::unique_ptr<TPDCommand> TPDCommand::Clone() const
{
    return std::make_unique<TPDCommand>(Code, OnReply, Name, Length(), Data.data());
}

TCommCollector::TCommCollector(IStatusLog& Log, std::int32_t LimitMs) : FLog(Log), FLimit(LimitMs) {}

void TCommCollector::Add(std::unique_ptr<TPDCommand> Command)
{
    if (Command) FItems.push_back(std::move(Command));
}

TPDCommand* TCommCollector::NextToSend() const
{
    // An unanswered command is offered again until it completes or the queue is cleared.
    if (FCurrent) return FCurrent;
    for (const auto& c : FItems)
        if (c->State == TPDCommand::Queued) return c.get();
    return nullptr;
}

void TCommCollector::MarkSent(TPDCommand* Command)
{
    if (!Command) return;
    FCurrent = Command;
    Command->Elapsed = 0;
    Command->State = TPDCommand::Sent;
}

bool TCommCollector::Tick(std::int32_t Interval)
{
    if (!FCurrent) return true;
    FCurrent->Elapsed += Interval;
    // With a limit of 500 and ticks of 200, the third tick (600) times out.
    if (FCurrent->Elapsed >= FLimit) {
        FCurrent->State = TPDCommand::TimedOut;
        FLog.Append(msg::kCommandTimedOut);
        return false;
    }
    return true;
}

void TCommCollector::CompleteCurrent(const std::uint8_t* Data, std::uint16_t Length)
{
    if (!FCurrent) return;
    auto it = std::find_if(FItems.begin(), FItems.end(), [&](const auto& c) { return c.get() == FCurrent; });
    // Reset before the handler runs, so the handler already sees no command in flight.
    FCurrent = nullptr;
    if (it == FItems.end()) return;
    // Out of the list first, so a handler that clears the queue cannot destroy it.
    std::unique_ptr<TPDCommand> done = std::move(*it);
    FItems.erase(it);
    if (done->OnReply) done->OnReply(done.get(), Data, Length);
    done->State = TPDCommand::Answered;
}

void TCommCollector::Clear()
{
    FCurrent = nullptr;
    FItems.clear();
}

} // namespace tkv
