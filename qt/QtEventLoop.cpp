#include "QtEventLoop.h"

#include <QMetaObject>
#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <chrono>
#include <exception>
#include <thread>

namespace tkv {

TQtEventLoop::TQtEventLoop(TRunner Runner, QObject* Parent) : QObject(Parent), FRunner(std::move(Runner)) {}

TQtEventLoop::~TQtEventLoop()
{
    for (auto& [id, timer] : FTimers) delete timer;
}

void TQtEventLoop::Run(const std::function<void()>& Fn)
{
    if (FRunner) {
        FRunner(Fn);
        return;
    }
    try {
        Fn();
    } catch (const std::exception& e) {
        qWarning("Unhandled failure: %s", e.what());
    }
}

void TQtEventLoop::Post(std::function<void()> Fn)
{
    // A queued call to an object is delivered on its thread; calls left for an
    // object already destroyed are dropped by Qt.
    QMetaObject::invokeMethod(
        this, [this, fn = std::move(Fn)] { Run(fn); }, Qt::QueuedConnection);
}

IEventLoop::TimerId TQtEventLoop::StartTimer(int IntervalMs, std::function<void()> Fn)
{
    const TimerId id = FNextId++;
    auto* timer = new QTimer(this);
    timer->setInterval(IntervalMs);
    connect(timer, &QTimer::timeout, this, [this, id, fn = std::move(Fn)] {
        // The timer may have been stopped by an earlier tick in the same pass.
        if (FTimers.count(id)) Run(fn);
    });
    FTimers[id] = timer;
    timer->start();
    return id;
}

void TQtEventLoop::StopTimer(TimerId Id)
{
    auto it = FTimers.find(Id);
    if (it == FTimers.end()) return;
    // It may be the timer whose tick is running right now.
    it->second->stop();
    it->second->deleteLater();
    FTimers.erase(it);
}

void TQtEventLoop::Sleep(int Ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

std::int64_t TQtEventLoop::NowMs()
{
    return SteadyNowMs();
}

} // namespace tkv
