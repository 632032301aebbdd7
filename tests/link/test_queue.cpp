/*
 * Tests the queue of commands for the device, of which one at a time is in flight. MarkSent takes
 * a command from Queued to Sent; then CompleteCurrent removes it and calls its reply handler, or
 * Tick ages it to TimedOut. NextToSend gives the command in flight before any queued one, so the
 * same command can be sent again.
 */
#include "link/Commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tkv;

namespace {

struct TLines final : IStatusLog {
    std::vector<std::string> lines;
    // AddStatus leaves an empty line behind its text and Append does not, so the stored lines tell
    // which of the two was called.
    void AddStatus(const std::string& t) override { lines.push_back(t), lines.push_back(""); }
    void Append(const std::string& t) override { lines.push_back(t); }
};

// The local byte may go out of scope, since the command keeps its payload in a vector of its own.
std::unique_ptr<TPDCommand> Cmd(std::uint8_t code, TReplyEvent reply = nullptr)
{
    const std::uint8_t zero = 0;
    return std::make_unique<TPDCommand>(code, std::move(reply), "", 1, &zero);
}

} // namespace

TEST(CommandQueue, NextToSendPrefersTheCommandInFlightThenTheOldestQueued)
{
    TLines log;
    TCommCollector q(log, 5000);
    EXPECT_EQ(q.NextToSend(), nullptr);

    q.Add(Cmd(1));
    q.Add(Cmd(2));
    q.Add(Cmd(3));
    q.Add(Cmd(4));
    TPDCommand* first = q.NextToSend();
    ASSERT_EQ(first->Code, 1);
    // Send the first, then check that the one in flight wins over three queued.
    q.MarkSent(first);
    EXPECT_EQ(q.NextToSend(), first);
    EXPECT_EQ(first->State, TPDCommand::Sent);

    q.CompleteCurrent(nullptr, 0);
    ASSERT_NE(q.NextToSend(), nullptr);
    EXPECT_EQ(q.NextToSend()->Code, 2);
    EXPECT_EQ(q.Count(), 3u);
}

TEST(CommandQueue, CompleteWithNothingInFlightCallsNoHandler)
{
    TLines log;
    TCommCollector q(log, 5000);
    int calls = 0;
    q.Add(Cmd(0x8B, [&](TPDCommand*, const std::uint8_t*, std::uint16_t) { ++calls; }));
    // The command is still Queued, so a stray reply must neither complete it nor remove it.
    q.CompleteCurrent(nullptr, 0);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(q.Count(), 1u);
    EXPECT_EQ(q.NextToSend()->State, TPDCommand::Queued);
}

TEST(CommandQueue, ReplyReachesHandlerWhichMayClearTheQueue)
{
    TLines log;
    TCommCollector q(log, 5000);
    const std::uint8_t reply[] = {7, 8, 9};
    TPDCommand* seen = nullptr;
    std::vector<std::uint8_t> got;
    q.Add(Cmd(0x81, [&](TPDCommand* s, const std::uint8_t* d, std::uint16_t l) {
        seen = s;
        got.assign(d, d + l);
        // A disconnect from inside the handler: the command being answered
        // must survive until the handler has returned.
        q.Clear();
        EXPECT_EQ(s->Code, 0x81);
        q.Add(s->Clone());
    }));
    q.Add(Cmd(0x82));
    q.MarkSent(q.NextToSend());
    q.CompleteCurrent(reply, 3);

    // Compared with null only: the command it points to need not exist once the handler has
    // returned.
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(got, (std::vector<std::uint8_t>{7, 8, 9}));
    EXPECT_EQ(q.Current(), nullptr);
    ASSERT_EQ(q.Count(), 1u); // only the clone made inside the handler
    EXPECT_EQ(q.NextToSend()->Code, 0x81);
    EXPECT_EQ(q.NextToSend()->State, TPDCommand::Queued);
}

TEST(CommandQueue, TickAgesOnlyTheCommandInFlightUpToTheLimitInMilliseconds)
{
    TLines log;
    TCommCollector q(log, 2000);
    EXPECT_TRUE(q.Tick(500));
    EXPECT_TRUE(log.lines.empty());

    q.Add(Cmd(0x8B));
    EXPECT_TRUE(q.Tick(500)); // queued, not in flight
    q.MarkSent(q.NextToSend());
    EXPECT_TRUE(q.Tick(500));
    EXPECT_TRUE(q.Tick(500));
    EXPECT_TRUE(q.Tick(500));
    // Sending again starts the count afresh.
    q.MarkSent(q.NextToSend());
    // Without the restart the total would now be 1500 + 1500 = 3000, past the limit of 2000. The
    // next 500 reaches exactly 2000, which already counts as expired.
    EXPECT_TRUE(q.Tick(1500));
    EXPECT_FALSE(q.Tick(500)); // 2000 ms reached
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Истекло время ожидания ответа от устройства."}));
    ASSERT_NE(q.Current(), nullptr);
    EXPECT_EQ(q.Current()->State, TPDCommand::TimedOut);
    EXPECT_EQ(q.NextToSend(), q.Current()); // until the queue is cleared
    q.Clear();
    EXPECT_EQ(q.NextToSend(), nullptr);
}

TEST(CommandQueue, PayloadIsOwnedAndZeroFilledWithoutSource)
{
    const std::uint8_t src[] = {1, 2, 3, 4};
    TPDCommand a(0x82, nullptr, "Запись", 4, src);
    auto b = a.Clone();
    b->Data[0] = 99;
    EXPECT_EQ(a.Data[0], 1);
    EXPECT_EQ(b->Name, "Запись");
    EXPECT_EQ(b->Code, 0x82);
    EXPECT_EQ(b->State, TPDCommand::Queued);

    TPDCommand z(0x8B, nullptr, "", 17);
    EXPECT_EQ(z.Data, std::vector<std::uint8_t>(17, 0));
    EXPECT_EQ(z.Elapsed, 0);
}
