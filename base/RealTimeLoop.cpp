/*
 * Runs posted calls and timers in turn on the thread that calls Run, and sleeps between them. Post
 * and Quit may come from any thread: they change the queue or the quit flag under FMutex and then
 * wake the loop. The timer map has no lock, so it belongs to the loop's thread alone.
 */
#include "RealTimeLoop.h"

#include <thread>
#include <vector>

namespace tkv {

void TRealTimeLoop::Post(std::function<void()> fn)
{
    {
        std::lock_guard lock(FMutex);
        FPosted.push_back(std::move(fn));
    }
    FWake.notify_one();
}

IEventLoop::TimerId TRealTimeLoop::StartTimer(int intervalMs, std::function<void()> fn)
{
    TimerId id = FNextId++;
    FTimers[id] = Timer{intervalMs, NowMs() + intervalMs, std::move(fn)};
    return id;
}

void TRealTimeLoop::StopTimer(TimerId id)
{
    FTimers.erase(id);
}

void TRealTimeLoop::Sleep(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t TRealTimeLoop::NowMs()
{
    return SteadyNowMs();
}

bool TRealTimeLoop::RunDueTimers()
{
    bool ran = false;
    std::int64_t now = NowMs();
    // Collect first: a handler may start or stop timers.
    std::vector<TimerId> due;
    for (auto& [id, t] : FTimers)
        if (t.due <= now) due.push_back(id);
    for (TimerId id : due) {
        auto it = FTimers.find(id);
        if (it == FTimers.end()) continue;
        // Counted from now, not from the missed time, so a late timer does not catch up: with
        // interval 100 and due 1000, served at 1350, it fires once and is next due at 1450.
        it->second.due = now + it->second.interval;
        auto fn = it->second.fn; // the handler may stop its own timer
        fn();
        ran = true;
    }
    return ran;
}

int TRealTimeLoop::ProcessPending()
{
    int count = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(FMutex);
            if (FPosted.empty()) break;
            fn = std::move(FPosted.front());
            FPosted.pop_front();
        }
        // Runs with the lock released, because a handler may call Post or Quit, which take the
        // same mutex.
        fn();
        ++count;
    }
    if (RunDueTimers()) ++count;
    return count;
}

void TRealTimeLoop::Run()
{
    for (;;) {
        ProcessPending();
        std::unique_lock lock(FMutex);
        if (FQuit) {
            // Cleared on the way out so that Run can be called again. A Quit made before Run still
            // counts: Run serves what is pending once and returns.
            FQuit = false;
            return;
        }
        if (!FPosted.empty()) continue;
        // Sleeps 50 ms at most, less if a timer is due sooner: one due in 20 ms gives 20, an
        // overdue one gives 0.
        std::int64_t wait = 50;
        std::int64_t now = NowMs();
        for (auto& [id, t] : FTimers) wait = std::min(wait, std::max<std::int64_t>(0, t.due - now));
        FWake.wait_for(lock, std::chrono::milliseconds(wait), [this] { return FQuit || !FPosted.empty(); });
        if (FQuit) {
            FQuit = false;
            return;
        }
    }
}

void TRealTimeLoop::Quit()
{
    {
        std::lock_guard lock(FMutex);
        FQuit = true;
    }
    FWake.notify_one();
}

} // namespace tkv
