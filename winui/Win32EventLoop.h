#pragma once
// The engine's event loop on the Win32 message loop: posted calls arrive as a
// message to a message-only window, timers are the system's SetTimer. Both run
// wherever messages are dispatched on the main thread, modal dialogs included.
#include "base/EventLoop.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tkv::winui {

class TWin32EventLoop final : public IEventLoop {
public:
    // Runner: how each posted call and timer tick is run; the window passes its
    // failure guard, so no exception crosses a window procedure.
    using TRunner = std::function<void(const std::function<void()>&)>;
    // Make it on the thread that dispatches the messages (the main thread).
    explicit TWin32EventLoop(TRunner Runner = {});
    ~TWin32EventLoop() override;
    TWin32EventLoop(const TWin32EventLoop&) = delete;
    TWin32EventLoop& operator=(const TWin32EventLoop&) = delete;

    void Post(std::function<void()> Fn) override;
    TimerId StartTimer(int IntervalMs, std::function<void()> Fn) override;
    void StopTimer(TimerId Id) override;
    void Sleep(int Ms) override;
    std::int64_t NowMs() override;

    HWND Hwnd() const { return FWnd; }

private:
    static LRESULT CALLBACK WndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
    void RunPosted();
    void RunTimer(UINT_PTR Id);
    void Run(const std::function<void()>& Fn);

    TRunner FRunner;
    HWND FWnd = nullptr;
    std::mutex FMutex;
    std::deque<std::function<void()>> FPosted; // guarded by FMutex
    bool FWakePending = false;                 // guarded by FMutex
    // Shared so that a tick may stop its own timer while it runs.
    std::map<TimerId, std::shared_ptr<std::function<void()>>> FTimers;
    TimerId FNextId = 1;
};

// Dispatches the messages waiting now, without blocking. PreTranslate (may be
// empty) sees each message first and returns true for one it handled. A quit
// request is left in the queue for the main loop; returns false when one was
// seen.
bool ProcessPendingMessages(const std::function<bool(MSG&)>& PreTranslate = {});

} // namespace tkv::winui
