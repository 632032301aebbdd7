#pragma once
// Requests to the device and the queue that holds them. The queue never sends:
// the engine sends what NextToSend names whenever the device gives it a turn.
#include "base/UiSinks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tkv {

class TPDCommand;

// Data is valid only during the call.
using TReplyEvent = std::function<void(TPDCommand* Sender, const std::uint8_t* Data, std::uint16_t Length)>;

class TPDCommand {
public:
    enum TState : std::uint8_t { Queued = 0, Sent = 1, Answered = 3, TimedOut = 4 };

    // Without a payload the block is Length zero bytes.
    TPDCommand(std::uint8_t Code, TReplyEvent OnReply, std::string Name, std::uint32_t Length,
               const std::uint8_t* Payload = nullptr);

    std::unique_ptr<TPDCommand> Clone() const;

    std::string Name;
    std::vector<std::uint8_t> Data;
    std::uint32_t Length() const { return static_cast<std::uint32_t>(Data.size()); }
    std::uint8_t Code;
    TReplyEvent OnReply;
    std::int32_t Elapsed = 0;
    std::uint8_t State = Queued;
};

class TCommCollector {
public:
    // LimitMs: how long the command in flight may wait for its next sending.
    TCommCollector(IStatusLog& Log, std::int32_t LimitMs);

    void Add(std::unique_ptr<TPDCommand> Command);
    TPDCommand* NextToSend() const;
    // Records that Command went out (again).
    void MarkSent(TPDCommand* Command);
    // False when the command in flight has reached its limit.
    bool Tick(std::int32_t Interval);
    // Hands the reply to the command in flight and destroys it afterwards; its
    // handler may add, clone or clear.
    void CompleteCurrent(const std::uint8_t* Data, std::uint16_t Length);
    void Clear();

    TPDCommand* Current() const { return FCurrent; }
    std::size_t Count() const { return FItems.size(); }
    std::int32_t Limit() const { return FLimit; }

private:
    IStatusLog& FLog;
    std::int32_t FLimit;
    std::vector<std::unique_ptr<TPDCommand>> FItems;
    TPDCommand* FCurrent = nullptr;
};

} // namespace tkv
