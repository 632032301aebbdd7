/*
 * Drives a Windows serial port with one reader and one writer thread for each opening. OpenPort
 * configures the port and starts both. The reader keeps an overlapped read in flight beside a
 * line-event wait, and posts bytes, line states and hangups to the event loop. WriteData queues
 * requests in the writer's thread message queue, and the writer sends them one at a time.
 * StopEvent ends both threads, while Token and Generation discard calls still queued from an
 * earlier opening. ClosePort drains output, joins the threads and only then closes the handles
 * they use.
 */
#include "Comm32.h"
#include "Comm32Messages.h"
#include "Comm32_win32.h"
#include "PortFailure.h"
#include "PortNames.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace tkv {

namespace comm32win {

// Clears both kinds of flow control before setting one, so modes never add up. For example, 0x1301
// with fcHardware1 first becomes 0x0001, then 0x2001.
std::uint32_t DcbFlagsWithFlowControl(std::uint32_t Flags, TFlowControl Value)
{
    Flags &= ~(kFlagsOutXInX | kRtsControlMask);
    switch (Value) {
    case fcHardware1:
        Flags |= kRtsHandshake << kRtsControlShift;
        break;
    case fcHardware2:
        Flags |= kRtsToggle << kRtsControlShift;
        break;
    case fcSoftware:
        Flags |= kFlagsOutXInX;
        break;
    default:
        break; // RTS_CONTROL_DISABLE
    }
    return Flags;
}

TFlowControl FlowControlOfDcbFlags(std::uint32_t Flags)
{
    // Toggle (0x3000) contains the handshake bit 0x2000, so it must be tested first; otherwise
    // fcHardware2 would read back as fcHardware1.
    if ((Flags & kRtsControlMask) == kRtsControlMask) return fcHardware2;
    if (Flags & 0x2000) return fcHardware1;
    // Both bits are required: XON/XOFF in one direction only counts as fcNone.
    if ((Flags & kFlagsOutXInX) == kFlagsOutXInX) return fcSoftware;
    return fcNone;
}

} // namespace comm32win

namespace {

constexpr DWORD kReadChunk = 32768;
// How long a read of kReadChunk bytes waits on a silent line with the timeouts set at opening.
constexpr ULONGLONG kSilentReadMs = kReadChunk * 1 + 5;
constexpr UINT kWriteRequest = WM_USER + 1;
constexpr DWORD kStopWaitMs = 10000;

// The DCB's bit fields as one word (the layout is fixed by the Windows ABI).
std::uint32_t FlagsOf(const DCB& Dcb)
{
    std::uint32_t flags;
    // Bit fields have no address of their own, so the word is found as the four bytes that follow
    // BaudRate.
    std::memcpy(&flags, reinterpret_cast<const char*>(&Dcb) + offsetof(DCB, BaudRate) + sizeof(DWORD), sizeof flags);
    return flags;
}

void SetFlags(DCB& Dcb, std::uint32_t Flags)
{
    std::memcpy(reinterpret_cast<char*>(&Dcb) + offsetof(DCB, BaudRate) + sizeof(DWORD), &Flags, sizeof Flags);
}

// Owns a manual-reset event, which stays signalled until ResetEvent, as the overlapped calls here
// expect. H is null if creation failed, so users test it first.
struct TEventHandle {
    HANDLE H;
    explicit TEventHandle(BOOL Signalled) : H(::CreateEventW(nullptr, TRUE, Signalled, nullptr)) {}
    ~TEventHandle()
    {
        if (H) ::CloseHandle(H);
    }
    TEventHandle(const TEventHandle&) = delete;
    TEventHandle& operator=(const TEventHandle&) = delete;
};

// Polls without blocking. It also serves for thread handles, which become signalled when the
// thread ends.
bool IsSignalled(HANDLE Event)
{
    return ::WaitForSingleObject(Event, 0) == WAIT_OBJECT_0;
}

// Waits for an operation that was cancelled or is finishing, so that the
// system no longer writes into its OVERLAPPED or buffer.
void Settle(HANDLE Port, OVERLAPPED& Ov, bool& Pending)
{
    // An operation that was not left pending has nothing to wait for. For a pending one the wait
    // has no time limit, so the caller cancels it first.
    if (!Pending) return;
    DWORD ignored = 0;
    ::GetOverlappedResult(Port, &Ov, &ignored, TRUE);
    Pending = false;
}

} // namespace

// What both threads share with the component. It outlives them: ClosePort
// waits for both before it goes.
struct TComm32::TImpl {
    // INVALID_HANDLE_VALUE here is what marks the port as closed throughout the class.
    HANDLE Handle = INVALID_HANDLE_VALUE;
    // Manual-reset, so a single SetEvent reaches both threads and stays visible to every later
    // check.
    HANDLE StopEvent = nullptr;
    HANDLE ReadThread = nullptr;
    HANDLE WriteThread = nullptr;
    DWORD WriteThreadId = 0;
    HANDLE WriterReady = nullptr;
    // Survives closing: settings changed while the port is closed are kept here along with the
    // flags word.
    DCB Dcb{};
    // The reader's copy of the owner's setting, taken before the thread starts. Zero or less turns
    // the silence report off.
    int SilenceHangupMs = 0;

    // Atomic because the reader thread stores LastErrors, while the other two are stored by calls
    // run from the event loop.
    std::atomic<DWORD> LastErrors{0};
    std::atomic<DWORD> EventMask{0};
    std::atomic<DWORD> ModemStatus{0};
    // Write requests posted and not yet finished by the writer.
    std::atomic<int> PendingWrites{0};

    IEventLoop* Loop = nullptr;
    TComm32* Owner = nullptr;
    // Posted calls carry the generation of the opening that made them and run
    // only while it is still current; closing and destruction move it on.
    std::shared_ptr<std::atomic<std::uint64_t>> Token = std::make_shared<std::atomic<std::uint64_t>>(1);
    std::uint64_t Generation = 0;

    void PostHangup()
    {
        // The lambda shares ownership of the counter, so the check works even after the component
        // is gone. self may be touched only once the check has passed.
        Loop->Post([token = Token, gen = Generation, self = Owner] {
            if (token->load() != gen) return;
            if (self->OnRequestHangup) self->OnRequestHangup();
        });
    }

    // Each delivery gets its own copy of the bytes, valid until its handler ran.
    bool PostData(const std::uint8_t* Data, DWORD Count)
    {
        Loop->Post(
            [token = Token, gen = Generation, self = Owner, bytes = std::vector<std::uint8_t>(Data, Data + Count)] {
                if (token->load() != gen) return;
                // A read brings at most kReadChunk (32768) bytes, so the count fits 16 bits.
                if (self->OnReceiveData) self->OnReceiveData(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
            });
        return true;
    }

    void PostLineEvent(DWORD Events, DWORD Status)
    {
        // impl is a bare pointer; it is valid here because the destructor moves the token on
        // before TImpl is destroyed.
        Loop->Post([token = Token, gen = Generation, impl = this, Events, Status] {
            if (token->load() != gen) return;
            impl->EventMask = Events;
            impl->ModemStatus = Status;
        });
    }

    void CloseHandles()
    {
        // Both threads must have ended, or never started, since they use these handles without a
        // lock. Resetting the fields makes a second call harmless.
        if (StopEvent) ::CloseHandle(StopEvent);
        if (WriterReady) ::CloseHandle(WriterReady);
        if (Handle != INVALID_HANDLE_VALUE) ::CloseHandle(Handle);
        StopEvent = WriterReady = nullptr;
        Handle = INVALID_HANDLE_VALUE;
    }

    static DWORD WINAPI ReaderMain(void* Param);
    static DWORD WINAPI WriterMain(void* Param);
    void Reader();
    void Writer();
    bool HandleLineEvent(DWORD Events);
    bool WriteRequest(const std::uint8_t* Data, DWORD Count, HANDLE WriteEvent);
    void StopThread(HANDLE& Thread, DWORD Purge);
};

DWORD WINAPI TComm32::TImpl::ReaderMain(void* Param)
{
    static_cast<TImpl*>(Param)->Reader();
    return 0;
}

DWORD WINAPI TComm32::TImpl::WriterMain(void* Param)
{
    static_cast<TImpl*>(Param)->Writer();
    return 0;
}

// Returns false when the error state cannot be read or no watched event is set; the reader then
// gives up line events but continues with data.
bool TComm32::TImpl::HandleLineEvent(DWORD Events)
{
    if (Events & EV_ERR) {
        DWORD errors = 0;
        COMSTAT stat{};
        // Besides fetching the error bits, this clears the device's error state so that further
        // I/O can proceed.
        if (!::ClearCommError(Handle, &errors, &stat)) return false;
        LastErrors = errors;
    }
    if (!(Events & comm32win::kWatchedEvents)) return false;
    DWORD status = 0;
    ::GetCommModemStatus(Handle, &status);
    PostLineEvent(Events & 0xFFFF, status);
    return true;
}

// Keeps at most one read and one line-event wait pending, and restarts each after handling its
// result. The system writes into buffer, events and both OVERLAPPED structures meanwhile, so the
// function may not return before both operations have settled.
void TComm32::TImpl::Reader()
{
    TEventHandle waitEvent(TRUE), readEvent(TRUE);
    OVERLAPPED ovWait{}, ovRead{};
    ovWait.hEvent = waitEvent.H;
    ovRead.hEvent = readEvent.H;
    bool waitPending = false, readPending = false;
    bool failed = !waitEvent.H || !readEvent.H;

    std::vector<std::uint8_t> buffer(kReadChunk);
    DWORD events = 0;
    ULONGLONG readStarted = 0;

    // Starts line-event waits until one stays pending. A port that cannot
    // report line events (a virtual port without modem lines) still carries
    // data: its line events are given up, not the port.
    bool lineEvents = true;
    // Returns true so that startWait reports success: losing line events must not count as a
    // failed port.
    auto giveUpLineEvents = [&] {
        lineEvents = false;
        ::ResetEvent(ovWait.hEvent);
        return true;
    };
    // A wait can complete at once, so events are handled in a loop until one stays pending. False
    // means only that a stop was requested.
    auto startWait = [&]() -> bool {
        for (;;) {
            if (IsSignalled(StopEvent)) return false;
            events = 0;
            ::ResetEvent(ovWait.hEvent);
            if (::WaitCommEvent(Handle, &events, &ovWait)) {
                if (!HandleLineEvent(events)) return giveUpLineEvents();
                continue;
            }
            if (::GetLastError() != ERROR_IO_PENDING) return giveUpLineEvents();
            waitPending = true;
            return true;
        }
    };
    // A read that ends with no bytes after its full timeout is silence, which
    // the wait below reports; one that ends at once with nothing means the
    // port is gone.
    ULONGLONG lastData = ::GetTickCount64();
    // The threshold is 32773 / 2 = 16386 ms. An empty read that took the full 32773 ms counts as
    // silence and returns true; one that ended after 5 ms returns false and leads to a hangup.
    auto delivered = [&](DWORD Count) -> bool {
        if (Count > 0) {
            lastData = ::GetTickCount64();
            return PostData(buffer.data(), Count);
        }
        return ::GetTickCount64() - readStarted >= kSilentReadMs / 2;
    };
    // Reads that finish at once are delivered here and followed by the next. True means a read is
    // pending; false means a stop, a read error or a port judged gone.
    auto startRead = [&]() -> bool {
        for (;;) {
            if (IsSignalled(StopEvent)) return false;
            DWORD got = 0;
            ::ResetEvent(ovRead.hEvent);
            readStarted = ::GetTickCount64();
            if (::ReadFile(Handle, buffer.data(), kReadChunk, &got, &ovRead)) {
                if (!delivered(got)) return false;
                continue;
            }
            if (::GetLastError() != ERROR_IO_PENDING) return false;
            readPending = true;
            return true;
        }
    };

    if (!failed) {
        ::SetCommMask(Handle, comm32win::kWatchedEvents);
        DWORD status = 0;
        // WaitCommEvent reports changes only, so lines already on at opening would go unnoticed.
        // They are reported once as if they had just changed.
        if (::GetCommModemStatus(Handle, &status) && status != 0) {
            DWORD bits = 0;
            if (status & MS_CTS_ON) bits |= EV_CTS;
            if (status & MS_DSR_ON) bits |= EV_DSR;
            if (status & MS_RING_ON) bits |= EV_RING;
            if (status & MS_RLSD_ON) bits |= EV_RLSD;
            PostLineEvent(bits, status);
        }
        failed = !startWait() || !startRead();
    }
    while (!failed) {
        // When several handles are signalled, the lowest index wins: stop comes before data, and
        // data before line events. The line event is last so that it can be left out by waiting on
        // two handles.
        HANDLE set[3] = {StopEvent, ovRead.hEvent, ovWait.hEvent};
        DWORD timeout = INFINITE;
        if (SilenceHangupMs > 0) {
            const ULONGLONG silent = ::GetTickCount64() - lastData;
            // With a limit of 3000 ms and data last seen 1200 ms ago, the wait is 1800 ms. Past
            // the limit it is 0, which also keeps the unsigned subtraction from wrapping.
            timeout = silent >= ULONGLONG(SilenceHangupMs) ? 0 : DWORD(ULONGLONG(SilenceHangupMs) - silent);
        }
        const DWORD r = ::WaitForMultipleObjects(lineEvents ? 3 : 2, set, FALSE, timeout);
        if (r == WAIT_OBJECT_0) break;
        if (r == WAIT_TIMEOUT) {
            // Silence: the owner hears of it, and reading goes on.
            PostHangup();
            // Starts a new silence period. Without this the next timeout would be 0 and hangups
            // would be posted in a tight loop.
            lastData = ::GetTickCount64();
            continue;
        }
        DWORD count = 0;
        if (r == WAIT_OBJECT_0 + 2 && waitPending) {
            waitPending = false;
            // events was filled in by the system when the pending wait completed, so it is read
            // only after the result has been checked.
            if (!::GetOverlappedResult(Handle, &ovWait, &count, FALSE) || !HandleLineEvent(events))
                giveUpLineEvents();
            else
                failed = !startWait();
        } else if (r == WAIT_OBJECT_0 + 1 && readPending) {
            readPending = false;
            // Short-circuiting keeps the order: the bytes are copied out by delivered before
            // startRead lets the system overwrite buffer.
            failed = !::GetOverlappedResult(Handle, &ovRead, &count, FALSE) || !delivered(count) || !startRead();
        } else {
            failed = true;
        }
    }
    // startWait and startRead also return false on a stop request, which is no hangup.
    if (failed && !IsSignalled(StopEvent)) PostHangup();
    // Nothing may complete into this frame once it is gone.
    if (waitPending || readPending) {
        ::CancelIo(Handle);
        ::SetCommMask(Handle, 0);
    }
    // CancelIo reaches only operations issued by the calling thread, so the reader has to cancel
    // and settle its own.
    Settle(Handle, ovWait, waitPending);
    Settle(Handle, ovRead, readPending);
    ::PurgeComm(Handle, PURGE_RXABORT | PURGE_RXCLEAR);
}

// Sends one request completely, or returns false, which ends the writer. A hangup is posted for
// failures other than a stop or an invalid handle.
bool TComm32::TImpl::WriteRequest(const std::uint8_t* Data, DWORD Count, HANDLE WriteEvent)
{
    OVERLAPPED ov{};
    ov.hEvent = WriteEvent;
    while (Count > 0) {
        DWORD written = 0;
        ::ResetEvent(WriteEvent);
        if (!::WriteFile(Handle, Data, Count, &written, &ov)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_INVALID_HANDLE) return false;
            if (error != ERROR_IO_PENDING) {
                PostHangup();
                return false;
            }
            // StopEvent comes first, so a stop wins even if the write completes at the same
            // moment.
            HANDLE set[2] = {StopEvent, WriteEvent};
            const DWORD r = ::WaitForMultipleObjects(2, set, FALSE, INFINITE);
            if (r != WAIT_OBJECT_0 + 1) {
                // Stopped, or the wait failed: the write must end before its
                // OVERLAPPED goes.
                ::CancelIo(Handle);
                ::GetOverlappedResult(Handle, &ov, &written, TRUE);
                if (r != WAIT_OBJECT_0) PostHangup();
                return false;
            }
            if (!::GetOverlappedResult(Handle, &ov, &written, TRUE)) {
                if (::GetLastError() != ERROR_INVALID_HANDLE) PostHangup();
                return false;
            }
        }
        // A driver may take only part of the bytes; the rest goes in the next call.
        Data += written;
        // If 12 of 20 bytes were taken, the next pass sends the remaining 8 from Data + 12.
        Count -= written;
    }
    return true;
}

// Handles requests in the order they were posted, until a stop, a failed write or a failed wait.
// Leaving the loop purges whatever output is still unsent.
void TComm32::TImpl::Writer()
{
    MSG msg;
    // The thread's message queue exists from here on; WriteData may post.
    ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    ::SetEvent(WriterReady);

    TEventHandle writeEvent(TRUE);
    if (!writeEvent.H) {
        PostHangup();
        ::PurgeComm(Handle, PURGE_TXABORT | PURGE_TXCLEAR);
        return;
    }
    for (;;) {
        // The queue is emptied before blocking, because MsgWaitForMultipleObjects does not wake
        // for messages that were already seen and left there.
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            const DWORD r = ::MsgWaitForMultipleObjects(1, &StopEvent, FALSE, INFINITE, QS_ALLINPUT);
            if (r == WAIT_OBJECT_0) break;
            if (r == WAIT_OBJECT_0 + 1) continue;
            PostHangup();
            break;
        }
        // Checked again for each message, so requests still queued at a stop are not sent.
        if (IsSignalled(StopEvent)) break;
        if (msg.hwnd) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            continue;
        }
        if (msg.message != kWriteRequest) continue;
        // The message carries only the address and count of the bytes, so the sender's buffer must
        // stay unchanged until the request is finished.
        const bool ok =
            WriteRequest(reinterpret_cast<const std::uint8_t*>(msg.lParam), DWORD(msg.wParam), writeEvent.H);
        // Counted down on failure too, as ClosePort waits for this number to reach zero.
        --PendingWrites;
        if (!ok) break;
    }
    ::PurgeComm(Handle, PURGE_TXABORT | PURGE_TXCLEAR);
}

// Signals the stop, aborts I/O in flight and waits for the thread to end. StopEvent is shared, so
// stopping one thread tells the other to finish as well.
void TComm32::TImpl::StopThread(HANDLE& Thread, DWORD Purge)
{
    if (!Thread) return;
    ::SetEvent(StopEvent);
    ::PurgeComm(Handle, Purge);
    // A thread is never killed: it may hold the port's I/O in flight.
    if (::WaitForSingleObject(Thread, kStopWaitMs) != WAIT_OBJECT_0) ::WaitForSingleObject(Thread, INFINITE);
    ::CloseHandle(Thread);
    Thread = nullptr;
}

TComm32::TComm32(IEventLoop& Loop) : FLoop(Loop), FImpl(std::make_unique<TImpl>())
{
    FImpl->Loop = &FLoop;
    FImpl->Owner = this;
    FImpl->Dcb.DCBlength = sizeof(DCB);
    // Windows supports only binary mode, so this flag must be set in any DCB passed to
    // SetCommState.
    SetFlags(FImpl->Dcb, comm32win::kFlagBinary);
}

TComm32::~TComm32()
{
    ClosePort();
    // ClosePort returns early on a closed port without moving the token, so it is moved here in
    // any case before the object goes.
    FImpl->Token->fetch_add(1);
}

bool TComm32::Opened() const
{
    return FImpl->Handle != INVALID_HANDLE_VALUE;
}

namespace {

void PutLineSettings(DCB& Dcb, const TSerialPortBase& Port)
{
    Dcb.BaudRate = Port.BaudRate;
    SetFlags(Dcb, comm32win::DcbFlagsWithFlowControl(FlagsOf(Dcb), Port.FlowControl) | comm32win::kFlagBinary);
    // The setting is an offset from 4: a value of 4 gives 8 data bits.
    Dcb.ByteSize = static_cast<BYTE>(4 + Port.ByteSize);
    // Parity and stop bits pass through as plain numbers, so their enum values must match the
    // Windows constants.
    Dcb.Parity = static_cast<BYTE>(Port.Parity);
    Dcb.StopBits = static_cast<BYTE>(Port.StopBits);
    Dcb.EvtChar = Port.EventChar;
}

} // namespace

// Throws if the port is already open, cannot be opened, is no character device or rejects the
// settings; returns false if the events cannot be created. On success the writer's message queue
// exists, so WriteData may be called at once.
bool TComm32::OpenPort()
{
    TImpl& m = *FImpl;
    if (m.Handle != INVALID_HANDLE_VALUE) throw ECommsError(comm32msg::kAlreadyOpen);

    const std::filesystem::path path = ResolvePortPath(CommPort);
    // Share mode 0 gives this process sole use of the port. Overlapped mode lets reads, writes and
    // event waits run on the one handle at the same time.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Fetched first, because a later system call could replace the error code.
        const int code = static_cast<int>(::GetLastError());
        throw ECommsError(comm32msg::kCannotOpen, PortFailureOfCode(code), code);
    }
    if (::GetFileType(h) != FILE_TYPE_CHAR) {
        ::CloseHandle(h);
        throw ECommsError(comm32msg::kNotACommPort, TPortFailure::NotAPort);
    }
    m.Handle = h;

    // The driver's own XON/XOFF limits and special characters stay.
    DCB dcb = m.Dcb;
    dcb.DCBlength = sizeof(DCB);
    if (::GetCommState(h, &dcb)) {
        // GetCommState has just filled in the driver's flags; the component's own flags word
        // replaces them.
        SetFlags(dcb, FlagsOf(m.Dcb));
    }
    PutLineSettings(dcb, *this);
    m.Dcb = dcb;

    COMMTIMEOUTS timeouts{};
    ::GetCommTimeouts(h, &timeouts);
    // A read returns about 1 ms after the line pauses.
    timeouts.ReadIntervalTimeout = 1;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 5;
    // The limit grows with the size of the write: 100 bytes get 100 * 1 + 10 = 110 ms.
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 10;
    ::SetCommTimeouts(h, &timeouts);

    if (!::SetCommState(h, &m.Dcb)) {
        m.CloseHandles();
        throw ECommsError(comm32msg::kBadParameters);
    }
    ::SetupComm(h, RxQueue, TxQueue);

    m.StopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m.WriterReady = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!m.StopEvent || !m.WriterReady) {
        m.CloseHandles();
        return false;
    }
    m.SilenceHangupMs = SilenceHangupMs;
    // Set before the threads start, since every call they post is stamped with it.
    m.Generation = m.Token->load();
    m.LastErrors = 0;
    m.PendingWrites = 0;

    m.ReadThread = ::CreateThread(nullptr, 0, &TImpl::ReaderMain, &m, CREATE_SUSPENDED, nullptr);
    if (!m.ReadThread) throw ECommsError(comm32msg::kNoReadThread);
    ::ResumeThread(m.ReadThread);

    // Created suspended, so the handle and thread id are stored before the writer runs.
    m.WriteThread = ::CreateThread(nullptr, 0, &TImpl::WriterMain, &m, CREATE_SUSPENDED, &m.WriteThreadId);
    if (!m.WriteThread) throw ECommsError(comm32msg::kNoWriteThread);
    ::ResumeThread(m.WriteThread);
    // Posts to the writer fail until its message queue exists.
    HANDLE ready[2] = {m.WriterReady, m.WriteThread};
    ::WaitForMultipleObjects(2, ready, FALSE, INFINITE);
    return true;
}

void TComm32::ClosePort()
{
    TImpl& m = *FImpl;
    if (m.Handle == INVALID_HANDLE_VALUE) return;

    // Let the last frames reach the line first: the device is told to leave
    // programming mode just before the port closes.
    const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG(CloseDrainMs > 0 ? CloseDrainMs : 0);
    // Stops waiting early if the writer has ended, since nobody would count the remaining requests
    // down.
    while (m.WriteThread && m.PendingWrites > 0 && !IsSignalled(m.WriteThread) && ::GetTickCount64() < deadline)
        ::Sleep(1);
    for (;;) {
        DWORD errors = 0;
        COMSTAT stat{};
        // The writer being done does not mean the driver's queue is empty. Both waits share one
        // deadline: if the first used 150 of 200 ms, 50 are left here.
        if (!::ClearCommError(m.Handle, &errors, &stat) || stat.cbOutQue == 0 || ::GetTickCount64() >= deadline) break;
        ::Sleep(1);
    }

    m.StopThread(m.ReadThread, PURGE_RXABORT | PURGE_RXCLEAR);
    m.StopThread(m.WriteThread, PURGE_TXABORT | PURGE_TXCLEAR);
    m.WriteThreadId = 0;
    m.CloseHandles();
    // Bytes and hangups posted but not yet run are dropped from here on.
    m.Token->fetch_add(1);
}

// True means queued, not sent. Buffer is not copied and must outlive the write; a writer that has
// already ended refuses new requests.
bool TComm32::WriteData(const std::uint8_t* Buffer, std::uint16_t Count)
{
    TImpl& m = *FImpl;
    if (m.Handle == INVALID_HANDLE_VALUE || !m.WriteThread || IsSignalled(m.WriteThread)) return false;
    // Counted before posting, because the writer may finish the request and count it down before
    // this thread continues.
    ++m.PendingWrites;
    if (!::PostThreadMessageW(m.WriteThreadId, kWriteRequest, Count, reinterpret_cast<LPARAM>(Buffer))) {
        --m.PendingWrites;
        return false;
    }
    return true;
}

bool TComm32::EscapeFunction(int Code)
{
    if (FImpl->Handle == INVALID_HANDLE_VALUE) return false;
    return ::EscapeCommFunction(FImpl->Handle, DWORD(Code)) != 0;
}

// Asks the driver for the rate in effect, which may differ from the BaudRate field. Returns 0 if
// the port is closed or the query fails.
std::uint32_t TComm32::ActualBaudRate() const
{
    if (FImpl->Handle == INVALID_HANDLE_VALUE) return 0;
    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    return ::GetCommState(FImpl->Handle, &dcb) ? dcb.BaudRate : 0;
}

namespace {

// Field refers to a member of Port, so it must be stored before PutLineSettings reads Port. On a
// closed port this succeeds without a system call, and OpenPort applies the value later.
template <class T>
bool StoreAndApply(TComm32& Port, T& Field, T Value, HANDLE Handle, DCB& Dcb)
{
    Field = Value;
    PutLineSettings(Dcb, Port);
    return Handle == INVALID_HANDLE_VALUE || ::SetCommState(Handle, &Dcb);
}

} // namespace

bool TComm32::SetBaudRate(std::uint32_t Value)
{
    return StoreAndApply(*this, BaudRate, Value, FImpl->Handle, FImpl->Dcb);
}
bool TComm32::SetByteSize(TBytesize Value)
{
    return StoreAndApply(*this, ByteSize, Value, FImpl->Handle, FImpl->Dcb);
}
bool TComm32::SetParity(TParity Value)
{
    return StoreAndApply(*this, Parity, Value, FImpl->Handle, FImpl->Dcb);
}
bool TComm32::SetStopBits(TStopBits Value)
{
    return StoreAndApply(*this, StopBits, Value, FImpl->Handle, FImpl->Dcb);
}
// Going from fcSoftware to fcHardware1 also clears the XON/XOFF bits, since the flow-control bits
// are rebuilt as a whole.
bool TComm32::SetFlowControl(TFlowControl Value)
{
    return StoreAndApply(*this, FlowControl, Value, FImpl->Handle, FImpl->Dcb);
}

} // namespace tkv
