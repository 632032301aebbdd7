#pragma once
// The engine's event loop on top of Qt's: posted calls and timers run on the
// thread that owns this object (the main thread).
#include "base/EventLoop.h"

#include <QObject>

#include <functional>
#include <map>

class QTimer;

namespace tkv {

class TQtEventLoop final : public QObject, public IEventLoop {
public:
    // Runner: how each posted call and timer tick is run; the window passes its
    // failure guard so no exception reaches Qt's loop.
    using TRunner = std::function<void(const std::function<void()>&)>;
    explicit TQtEventLoop(TRunner Runner = {}, QObject* Parent = nullptr);
    ~TQtEventLoop() override;

    void Post(std::function<void()> Fn) override;
    TimerId StartTimer(int IntervalMs, std::function<void()> Fn) override;
    void StopTimer(TimerId Id) override;
    void Sleep(int Ms) override;
    std::int64_t NowMs() override;

private:
    void Run(const std::function<void()>& Fn);

    TRunner FRunner;
    std::map<TimerId, QTimer*> FTimers;
    TimerId FNextId = 1;
};

} // namespace tkv
