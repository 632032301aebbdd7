#pragma once
// An IEventLoop for tests, on virtual time: nothing runs until the test says
// so. Post queues, RunPending serves the queue, AdvanceBy moves the clock and
// fires the timers that fall due on the way, in order. Sleep only moves the
// clock (a blocked main thread serves nothing) and is recorded.
#include "base/EventLoop.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace tkv::test {

class TManualLoop final : public IEventLoop {
public:
    void Post(std::function<void()> fn) override
    {
        std::lock_guard lock(FMutex);
        FPosted.push_back(std::move(fn));
    }

    TimerId StartTimer(int intervalMs, std::function<void()> fn) override
    {
        TimerId id = FNextId++;
        FTimers[id] = Timer{std::max(1, intervalMs), FNow + std::max(1, intervalMs), std::move(fn)};
        return id;
    }

    void StopTimer(TimerId id) override { FTimers.erase(id); }

    void Sleep(int ms) override
    {
        Sleeps.push_back({FNow, ms});
        FNow += ms;
    }

    std::int64_t NowMs() override { return FNow; }

    // Serves posted calls (also those posted meanwhile); returns how many ran.
    int RunPending()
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
            fn();
            ++count;
        }
        return count;
    }

    // Moves the clock by ms, firing due timers one by one in time order, with
    // posted calls served before and after each.
    void AdvanceBy(std::int64_t ms)
    {
        const std::int64_t end = FNow + ms;
        RunPending();
        for (;;) {
            TimerId id = 0;
            std::int64_t due = std::numeric_limits<std::int64_t>::max();
            for (auto& [tid, t] : FTimers)
                if (t.due < due) {
                    due = t.due;
                    id = tid;
                }
            if (!id || due > end) break;
            FNow = std::max(FNow, due);
            Timer& t = FTimers[id];
            t.due = FNow + t.interval;
            auto fn = t.fn; // the handler may stop its own timer
            fn();
            RunPending();
        }
        FNow = std::max(FNow, end);
    }

    bool TimerRunning(TimerId id) const { return FTimers.count(id) != 0; }
    std::size_t TimerCount() const { return FTimers.size(); }

    struct SleepCall {
        std::int64_t at;
        int ms;
    };
    std::vector<SleepCall> Sleeps;

private:
    struct Timer {
        int interval;
        std::int64_t due;
        std::function<void()> fn;
    };
    std::mutex FMutex;
    std::deque<std::function<void()>> FPosted;
    std::map<TimerId, Timer> FTimers;
    TimerId FNextId = 1;
    std::int64_t FNow = 0;
};

} // namespace tkv::test
