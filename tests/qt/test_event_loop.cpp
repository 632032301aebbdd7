// The engine's event loop on Qt's: posted calls from other threads, timers that
// stop themselves, failures kept out of Qt's loop.
#include "qt/QtEventLoop.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// A timeout is recorded but does not end the test, so a caller that depends on the result checks
// it again with ASSERT.
void Spin(const std::function<bool()>& Done, int TimeoutMs = 3000)
{
    EXPECT_TRUE(QTest::qWaitFor(Done, TimeoutMs));
}

} // namespace

TEST(QtEventLoop, CallsPostedFromOtherThreadsRunOnTheMainThreadInOrder)
{
    tkv::TQtEventLoop loop;
    const auto mainThread = std::this_thread::get_id();
    // The list needs no lock as long as the calls run on the main thread, which is what is being
    // tested. The flag is atomic because it would be set from another thread if that failed.
    std::vector<int> seen;
    std::atomic<bool> offMain{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i)
                loop.Post([&, t, i] {
                    if (std::this_thread::get_id() != mainThread) offMain = true;
                    seen.push_back(t * 1000 + i);
                });
        });
    // The posters are joined before the main loop runs, so Post must queue the call and return
    // without waiting for it to be carried out.
    for (auto& p : posters) p.join();
    Spin([&] { return seen.size() == 1000; });
    ASSERT_EQ(seen.size(), 1000u);
    EXPECT_FALSE(offMain);
    // Each thread's calls keep their order.
    std::vector<int> last(4, -1);
    for (int v : seen) {
        // A value holds the thread in its thousands and the call in the rest: 2017 is call 17 of
        // thread 2. Starting from -1 lets call 0 pass.
        EXPECT_GT(v % 1000, last[std::size_t(v / 1000)]);
        last[std::size_t(v / 1000)] = v % 1000;
    }
}

TEST(QtEventLoop, TimerRepeatsUntilItStopsItselfAndAnotherKeepsGoing)
{
    tkv::TQtEventLoop loop;
    int a = 0, b = 0;
    // Declared ahead of the timer because the callback captures it by reference. It has its value
    // before the first tick, since timers fire only once the loop runs.
    tkv::IEventLoop::TimerId idA = 0;
    idA = loop.StartTimer(5, [&] {
        if (++a == 3) loop.StopTimer(idA);
    });
    const auto idB = loop.StartTimer(5, [&] { ++b; });
    EXPECT_NE(idA, idB);
    // Ten ticks of the second timer leave the first one ample time for a fourth tick if it had not
    // stopped.
    Spin([&] { return b >= 10; });
    EXPECT_EQ(a, 3);
    loop.StopTimer(idB);
    loop.StopTimer(idB); // twice is harmless
    const int bAtStop = b;
    QTest::qWait(30);
    EXPECT_EQ(b, bAtStop);
}

TEST(QtEventLoop, FailuresGoToTheRunnerNotToQt)
{
    std::vector<std::string> caught;
    // The runner is handed the call and decides what happens to an exception, which must not pass
    // through Qt's event loop. The second call below shows that the loop goes on after a failure.
    tkv::TQtEventLoop loop([&](const std::function<void()>& Fn) {
        try {
            Fn();
        } catch (const std::exception& e) {
            caught.push_back(e.what());
        }
    });
    bool after = false;
    loop.Post([] { throw std::runtime_error("сбой"); });
    loop.Post([&] { after = true; });
    Spin([&] { return after; });
    EXPECT_EQ(caught, std::vector<std::string>{"сбой"});
}

TEST(QtEventLoop, CallsLeftForADestroyedLoopAreDropped)
{
    bool ran = false;
    {
        tkv::TQtEventLoop loop;
        loop.Post([&] { ran = true; });
        loop.StartTimer(1, [&] { ran = true; });
    }
    // Runs Qt's loop after the object is gone, long enough for the 1 ms timer and the posted call
    // to show up if they had survived.
    QTest::qWait(20);
    EXPECT_FALSE(ran);
}
