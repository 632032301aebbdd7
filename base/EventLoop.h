#pragma once
// The small event-loop interface that the device link runs on. The command line
// uses TRealTimeLoop, the window binds it to Qt, tests use a manual loop with
// virtual time.
#include <chrono>
#include <cstdint>
#include <functional>

namespace tkv {

class IEventLoop {
public:
    using TimerId = std::uint64_t;
    virtual ~IEventLoop() = default;

    // Thread-safe: queue fn to run on the main thread.
    virtual void Post(std::function<void()> fn) = 0;

    // Main thread only. A periodic timer firing every intervalMs until stopped.
    // Returns a non-zero id.
    virtual TimerId StartTimer(int intervalMs, std::function<void()> fn) = 0;
    virtual void StopTimer(TimerId id) = 0;

    // Blocks the main thread for ms (posted calls and timers do not run).
    virtual void Sleep(int ms) = 0;

    // Monotonic milliseconds.
    virtual std::int64_t NowMs() = 0;
};

// The monotonic clock that the real loops share, in milliseconds.
inline std::int64_t SteadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace tkv
