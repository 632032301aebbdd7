/*
 * Runs the real loop against the real clock and real threads: calls posted from another thread, a
 * timer that stops itself, and a quit from outside. Each test ends only when Quit makes Run
 * return, so a lost call or wake-up shows as a hang.
 */
#include "base/RealTimeLoop.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using tkv::TRealTimeLoop;

TEST(RealTimeLoop, PostedCallsRunInOrderOnTheLoopThread)
{
    TRealTimeLoop loop;
    std::vector<int> seen;
    std::thread::id loopThread = std::this_thread::get_id();
    bool allOnLoop = true;
    std::thread other([&] {
        for (int i = 0; i < 100; ++i)
            loop.Post([&, i] {
                seen.push_back(i);
                allOnLoop = allOnLoop && std::this_thread::get_id() == loopThread;
            });
        // Posted last, so the loop quits only after the 100 calls before it, provided order is
        // kept.
        loop.Post([&] { loop.Quit(); });
    });
    loop.Run();
    other.join();
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_TRUE(allOnLoop);
}

TEST(RealTimeLoop, TimerRepeatsUntilStoppedFromItsOwnHandler)
{
    TRealTimeLoop loop;
    int fired = 0;
    TRealTimeLoop::TimerId id = 0;
    id = loop.StartTimer(5, [&] {
        if (++fired == 3) {
            loop.StopTimer(id);
            loop.Post([&] { loop.Quit(); });
        }
    });
    std::int64_t start = loop.NowMs();
    loop.Run();
    EXPECT_EQ(fired, 3);
    // Three periods of 5 ms make 15; start is read after the timer was set, so 1 ms less is
    // accepted.
    EXPECT_GE(loop.NowMs() - start, 14);
}

TEST(RealTimeLoop, QuitFromAnotherThreadWakesAnIdleLoop)
{
    TRealTimeLoop loop;
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.Quit();
    });
    loop.Run();
    t.join();
    SUCCEED();
}
