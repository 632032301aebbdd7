#pragma once
// Virtual time for the cable simulation. Two kinds of events: the world's
// (bytes on the line, the device) and the program's main thread (timers,
// posted calls, data from the port's reader). The main thread can be busy
// for a while, and then its events wait, as they do on a loaded machine,
// while the world goes on. Everything runs on one thread, in time order, and
// in the order of scheduling within the same microsecond: a seed replays
// exactly.
#include "base/EventLoop.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <unordered_map>
#include <vector>

namespace tkv::sim {

class TSimLoop final : public IEventLoop {
public:
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max() / 4;

    // IEventLoop, for the program.
    void Post(std::function<void()> Fn) override { Main(FNow, std::move(Fn)); }
    TimerId StartTimer(int IntervalMs, std::function<void()> Fn) override
    {
        const TimerId id = FNextTimer++;
        FTimers[id] = TTimer{std::max(1, IntervalMs), 1, std::move(Fn)};
        ScheduleTimer(id, FNow + std::int64_t(std::max(1, IntervalMs)) * 1000);
        return id;
    }
    void StopTimer(TimerId Id) override { FTimers.erase(Id); }
    // The main thread blocks; the world goes on meanwhile.
    void Sleep(int Ms) override
    {
        const std::int64_t until = FNow + std::int64_t(Ms) * 1000;
        while (!FWorld.empty() && FWorld.top().At <= until) RunOne(FWorld);
        FNow = std::max(FNow, until);
    }
    std::int64_t NowMs() override { return FNow / 1000; }

    std::int64_t NowUs() const { return FNow; }
    void World(std::int64_t At, std::function<void()> Fn) { FWorld.push({std::max(At, FNow), FSeq++, std::move(Fn)}); }
    void Main(std::int64_t At, std::function<void()> Fn) { FMain.push({std::max(At, FNow), FSeq++, std::move(Fn)}); }
    // The program's main thread does something else until then.
    void BusyUntil(std::int64_t At) { FBusyUntil = std::max(FBusyUntil, At); }
    // A new program: its main thread is free.
    void NotBusy() { FBusyUntil = 0; }

    // Runs the next event if it falls at or before Limit; false when none does.
    bool Step(std::int64_t Limit)
    {
        const std::int64_t world = FWorld.empty() ? kNever : FWorld.top().At;
        const std::int64_t main = FMain.empty() ? kNever : std::max(FMain.top().At, FBusyUntil);
        const std::int64_t next = std::min(world, main);
        if (next > Limit || next >= kNever) return false;
        if (world <= main)
            RunOne(FWorld);
        else
            RunOne(FMain, main);
        return true;
    }
    // Runs everything up to At (a modal dialog's own loop, say), then moves there.
    void RunUntil(std::int64_t At)
    {
        while (Step(At)) {
        }
        FNow = std::max(FNow, At);
    }
    bool Idle() const { return FWorld.empty() && FMain.empty(); }
    // Drops whatever is scheduled (between runs: the program has ended).
    void Clear()
    {
        FWorld = {};
        FMain = {};
        FTimers.clear();
    }

private:
    struct TEvent {
        std::int64_t At;
        std::uint64_t Seq;
        std::function<void()> Fn;
        bool operator>(const TEvent& O) const { return At != O.At ? At > O.At : Seq > O.Seq; }
    };
    using TQueue = std::priority_queue<TEvent, std::vector<TEvent>, std::greater<TEvent>>;
    struct TTimer {
        int IntervalMs;
        std::uint64_t Generation;
        std::function<void()> Fn;
    };

    void RunOne(TQueue& Q, std::int64_t At = -1)
    {
        TEvent e = std::move(const_cast<TEvent&>(Q.top()));
        Q.pop();
        FNow = std::max(FNow, At >= 0 ? At : e.At);
        e.Fn();
    }

    void ScheduleTimer(TimerId Id, std::int64_t At)
    {
        const std::uint64_t generation = ++FTimers[Id].Generation;
        Main(At, [this, Id, generation] {
            auto t = FTimers.find(Id);
            if (t == FTimers.end() || t->second.Generation != generation) return;
            ScheduleTimer(Id, FNow + std::int64_t(t->second.IntervalMs) * 1000);
            auto fn = t->second.Fn; // the handler may stop its own timer
            fn();
        });
    }

    std::int64_t FNow = 0;
    std::int64_t FBusyUntil = 0;
    std::uint64_t FSeq = 0;
    TQueue FWorld, FMain;
    std::unordered_map<TimerId, TTimer> FTimers;
    TimerId FNextTimer = 1;
};

} // namespace tkv::sim
