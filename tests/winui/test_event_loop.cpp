// The engine's event loop on the Win32 message loop: calls posted from other
// threads, timers that stop themselves, calls that arrive while a modal loop
// runs, failures kept out of the window procedures.
#include "winui/Win32EventLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Dispatches messages until Done or the time is up.
bool Pump(const std::function<bool()>& Done, DWORD TimeoutMs = 5000)
{
    const ULONGLONG end = ::GetTickCount64() + TimeoutMs;
    while (!Done()) {
        const ULONGLONG now = ::GetTickCount64();
        if (now >= end) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        tkv::winui::ProcessPendingMessages();
    }
    return true;
}

} // namespace

TEST(Win32EventLoop, CallsPostedFromOtherThreadsRunOnTheMainThreadInOrder)
{
    tkv::winui::TWin32EventLoop loop;
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> seen;
    std::atomic<bool> offMain{false};
    // More than a thread's message queue holds (10000): the calls must not
    // each need a message of their own.
    constexpr int kThreads = 4, kEach = 5000;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                loop.Post([&, t, i] {
                    if (std::this_thread::get_id() != mainThread) offMain = true;
                    seen.push_back(t * kEach + i);
                });
        });
    for (auto& p : posters) p.join();
    ASSERT_TRUE(Pump([&] { return seen.size() == std::size_t(kThreads * kEach); }));
    EXPECT_FALSE(offMain);
    std::vector<int> last(kThreads, -1);
    for (int v : seen) {
        EXPECT_GT(v % kEach, last[std::size_t(v / kEach)]);
        last[std::size_t(v / kEach)] = v % kEach;
    }
}

TEST(Win32EventLoop, TimerRepeatsUntilItStopsItselfAndAnotherKeepsGoing)
{
    tkv::winui::TWin32EventLoop loop;
    int a = 0, b = 0;
    tkv::IEventLoop::TimerId idA = 0;
    idA = loop.StartTimer(10, [&] {
        if (++a == 3) loop.StopTimer(idA);
    });
    const auto idB = loop.StartTimer(10, [&] { ++b; });
    EXPECT_NE(idA, idB);
    ASSERT_TRUE(Pump([&] { return b >= 8; }));
    EXPECT_EQ(a, 3);
    loop.StopTimer(idB);
    loop.StopTimer(idB); // twice is harmless
    const int bAtStop = b;
    Pump([] { return false; }, 60);
    EXPECT_EQ(b, bAtStop);
}

TEST(Win32EventLoop, CallsPostedDuringAModalLoopRunInsideItInOrder)
{
    // A posted call that opens a dialog (its own message loop) must not hold
    // back what the port's reader posts meanwhile: the device keeps talking.
    tkv::winui::TWin32EventLoop loop;
    std::vector<std::string> seen;
    std::atomic<bool> modalDone{false};
    loop.Post([&] {
        seen.push_back("modal opens");
        std::thread reader([&] {
            for (int i = 0; i < 3; ++i) loop.Post([&, i] { seen.push_back("data " + std::to_string(i)); });
            loop.Post([&] { modalDone = true; });
        });
        reader.join();
        Pump([&] { return modalDone.load(); });
        seen.push_back("modal closes");
    });
    loop.Post([&] { seen.push_back("after"); });
    ASSERT_TRUE(Pump([&] { return seen.size() == 6; }));
    // One queue, first in first out: "after" was posted before the reader's
    // calls, so it too runs inside the modal loop.
    const std::vector<std::string> want{"modal opens", "after", "data 0", "data 1", "data 2", "modal closes"};
    EXPECT_EQ(seen, want);
}

TEST(Win32EventLoop, FailuresGoToTheRunner)
{
    std::vector<std::string> caught;
    tkv::winui::TWin32EventLoop loop([&](const std::function<void()>& Fn) {
        try {
            Fn();
        } catch (const std::exception& e) {
            caught.push_back(e.what());
        }
    });
    bool after = false;
    loop.Post([] { throw std::runtime_error("posted"); });
    tkv::IEventLoop::TimerId id = 0;
    id = loop.StartTimer(5, [&] {
        loop.StopTimer(id);
        throw std::runtime_error("tick");
    });
    loop.Post([&] { after = true; });
    ASSERT_TRUE(Pump([&] { return after && caught.size() == 2; }));
    EXPECT_EQ(caught[0], "posted");
    EXPECT_EQ(caught[1], "tick");
}

TEST(Win32EventLoop, CallsLeftQueuedAtDestructionAreDropped)
{
    int ran = 0;
    {
        tkv::winui::TWin32EventLoop loop;
        loop.Post([&] { ++ran; });
        loop.StartTimer(1, [&] { ++ran; });
    }
    Pump([] { return false; }, 50);
    EXPECT_EQ(ran, 0);
}
