#include "Win32EventLoop.h"

#include <cstdio>
#include <exception>

namespace tkv::winui {

namespace {

constexpr UINT kRunPosted = WM_APP + 1;
constexpr const wchar_t* kClassName = L"TkvStimeEventLoop";

ATOM RegisterLoopClass(WNDPROC Proc)
{
    static const ATOM atom = [Proc] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = Proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kClassName;
        return ::RegisterClassExW(&wc);
    }();
    return atom;
}

} // namespace

TWin32EventLoop::TWin32EventLoop(TRunner Runner) : FRunner(std::move(Runner))
{
    RegisterLoopClass(&TWin32EventLoop::WndProc);
    FWnd = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr),
                             nullptr);
    ::SetWindowLongPtrW(FWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TWin32EventLoop::~TWin32EventLoop()
{
    for (const auto& [id, fn] : FTimers) ::KillTimer(FWnd, static_cast<UINT_PTR>(id));
    FTimers.clear();
    // Calls still queued are dropped with the window, as with any message
    // left for a window that is gone.
    ::SetWindowLongPtrW(FWnd, GWLP_USERDATA, 0);
    ::DestroyWindow(FWnd);
}

void TWin32EventLoop::Post(std::function<void()> Fn)
{
    bool wake = false;
    {
        std::lock_guard lock(FMutex);
        FPosted.push_back(std::move(Fn));
        wake = !FWakePending;
        FWakePending = true;
    }
    // One message per batch keeps the thread's message queue far from its
    // limit however fast the port's reader posts.
    if (wake) ::PostMessageW(FWnd, kRunPosted, 0, 0);
}

void TWin32EventLoop::RunPosted()
{
    // One call at a time from the shared queue: a call that opens a modal loop
    // (a dialog of the cable page) lets the calls posted meanwhile run inside
    // it, in order, through a message of their own. Only the calls there at
    // the start run here, so one that posts itself again waits behind the
    // other messages.
    std::size_t budget;
    {
        std::lock_guard lock(FMutex);
        FWakePending = false;
        budget = FPosted.size();
    }
    for (; budget > 0; --budget) {
        std::function<void()> fn;
        {
            std::lock_guard lock(FMutex);
            if (FPosted.empty()) break;
            fn = std::move(FPosted.front());
            FPosted.pop_front();
        }
        Run(fn);
    }
    std::lock_guard lock(FMutex);
    if (!FPosted.empty() && !FWakePending) {
        FWakePending = true;
        ::PostMessageW(FWnd, kRunPosted, 0, 0);
    }
}

IEventLoop::TimerId TWin32EventLoop::StartTimer(int IntervalMs, std::function<void()> Fn)
{
    const TimerId id = FNextId++;
    FTimers[id] = std::make_shared<std::function<void()>>(std::move(Fn));
    ::SetTimer(FWnd, static_cast<UINT_PTR>(id), static_cast<UINT>(IntervalMs < 1 ? 1 : IntervalMs), nullptr);
    return id;
}

void TWin32EventLoop::StopTimer(TimerId Id)
{
    if (FTimers.erase(Id)) ::KillTimer(FWnd, static_cast<UINT_PTR>(Id));
}

void TWin32EventLoop::RunTimer(UINT_PTR Id)
{
    const auto it = FTimers.find(static_cast<TimerId>(Id));
    // A tick already queued when its timer was stopped.
    if (it == FTimers.end()) return;
    const auto fn = it->second;
    Run(*fn);
}

void TWin32EventLoop::Sleep(int Ms)
{
    ::Sleep(static_cast<DWORD>(Ms < 0 ? 0 : Ms));
}

std::int64_t TWin32EventLoop::NowMs()
{
    return SteadyNowMs();
}

void TWin32EventLoop::Run(const std::function<void()>& Fn)
{
    if (FRunner) {
        FRunner(Fn);
        return;
    }
    try {
        Fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Unhandled failure: %s\n", e.what());
    } catch (...) {
        std::fputs("Unhandled failure\n", stderr);
    }
}

LRESULT CALLBACK TWin32EventLoop::WndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam)
{
    auto* self = reinterpret_cast<TWin32EventLoop*>(::GetWindowLongPtrW(Wnd, GWLP_USERDATA));
    if (self) {
        if (Msg == kRunPosted) {
            self->RunPosted();
            return 0;
        }
        if (Msg == WM_TIMER) {
            self->RunTimer(WParam);
            return 0;
        }
    }
    return ::DefWindowProcW(Wnd, Msg, WParam, LParam);
}

bool ProcessPendingMessages(const std::function<bool(MSG&)>& PreTranslate)
{
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (PreTranslate && PreTranslate(msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return true;
}

} // namespace tkv::winui
