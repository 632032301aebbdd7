#pragma once
#include "EventLoop.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace tkv {

// A queue of posted calls and timers served on the thread that calls Run.
class TRealTimeLoop final : public IEventLoop {
public:
    void Post(std::function<void()> fn) override;
    TimerId StartTimer(int intervalMs, std::function<void()> fn) override;
    void StopTimer(TimerId id) override;
    void Sleep(int ms) override;
    std::int64_t NowMs() override;

    // Serves posted calls and timers until Quit is called (from any thread,
    // or from a handler).
    void Run();
    // Serves what is due now without waiting; returns the number of calls run.
    int ProcessPending();
    void Quit();

private:
    struct Timer {
        int interval;
        std::int64_t due;
        std::function<void()> fn;
    };
    bool RunDueTimers();

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FPosted;
    bool FQuit = false;
    std::map<TimerId, Timer> FTimers; // main thread only
    TimerId FNextId = 1;
};

} // namespace tkv
