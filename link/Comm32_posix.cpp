/*
 * Drives a serial line through a terminal device, with one thread that reads and one that writes.
 * Opening checks and locks the device, applies the line settings and starts both threads. Received
 * bytes and hangups are posted to the event loop, tagged with the generation of the opening, so
 * calls from a closed port do nothing. Output goes through a mutex-guarded queue, with one event
 * descriptor to wake the writer and another to stop both threads. Closing has a fixed order:
 * drain, signal the stop, join the threads, close the descriptors, move the generation on.
 */
#include "Comm32.h"
#include "Comm32Messages.h"
#include "PortFailure.h"
#include "PortNames.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace tkv {

namespace {

#if defined(__linux__)
// The kernel's termios2 (asm/termbits.h cannot be included beside termios.h).
// It carries the rate as a number, so 10417 baud needs no standard speed.
struct TTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
// The size of TTermios2 is built into these request numbers, so the struct must match the kernel's
// layout exactly; a field added or resized would give a request the kernel does not know.
constexpr unsigned long kTCGETS2 = _IOR('T', 0x2A, TTermios2);
constexpr unsigned long kTCSETS2 = _IOW('T', 0x2B, TTermios2);
constexpr tcflag_t kCBAUD = 0010017;
constexpr tcflag_t kBOTHER = 0010000;
constexpr int kIBSHIFT = 16;
#endif

// Must not exceed 65535, because the size of one read is handed to OnReceiveData as a 16-bit
// count.
constexpr std::size_t kReadChunk = 32768;

// A rate the driver rounds by more than this does not suit the device.
bool RateAccepted(std::uint32_t wanted, std::uint32_t got)
{
    // Zero is refused on either side. The product below is taken in 64 bits so that high rates
    // cannot overflow. For 9600 the limit is a difference of 288 (28800 <= 28800), so 9312 to 9888
    // pass.
    if (wanted == 0 || got == 0) return false;
    std::uint64_t diff = wanted > got ? wanted - got : got - wanted;
    return diff * 100 <= std::uint64_t(wanted) * 3;
}

bool SetRate(int fd, std::uint32_t rate)
{
#if defined(__linux__)
    TTermios2 t2{};
    if (ioctl(fd, kTCGETS2, &t2) != 0) return false;
    // The output rate code and, 16 bits higher, the input rate code are both cleared and set to
    // kBOTHER, which makes the kernel take the numbers from c_ospeed and c_ispeed.
    t2.c_cflag &= ~(kCBAUD | (kCBAUD << kIBSHIFT));
    t2.c_cflag |= kBOTHER | (kBOTHER << kIBSHIFT);
    t2.c_ispeed = rate;
    t2.c_ospeed = rate;
    if (ioctl(fd, kTCSETS2, &t2) != 0) return false;
    // A driver may accept the request and still set the nearest rate it can make, so the result is
    // read back and compared instead of relying on the ioctl's success.
    TTermios2 back{};
    if (ioctl(fd, kTCGETS2, &back) != 0) return false;
    return RateAccepted(rate, back.c_ospeed);
#else
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    speed_t s;
    // Without termios2 only these standard rates can be set; another one, such as 10417, is
    // refused before the device is touched.
    switch (rate) {
    case 9600:
        s = B9600;
        break;
    case 19200:
        s = B19200;
        break;
    case 38400:
        s = B38400;
        break;
    case 57600:
        s = B57600;
        break;
    case 115200:
        s = B115200;
        break;
    default:
        return false;
    }
    return cfsetspeed(&t, s) == 0 && tcsetattr(fd, TCSANOW, &t) == 0;
#endif
}

std::uint32_t GetRate(int fd)
{
#if defined(__linux__)
    TTermios2 t2{};
    if (ioctl(fd, kTCGETS2, &t2) != 0) return 0;
    return t2.c_ospeed;
#else
    termios t{};
    if (tcgetattr(fd, &t) != 0) return 0;
    return static_cast<std::uint32_t>(cfgetospeed(&t));
#endif
}

// Builds the whole line setup from the port's fields on top of the driver's present settings. An
// unsupported byte size or parity returns false before anything is sent to the device.
bool ApplyLine(int fd, const TSerialPortBase& p)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    // Whatever the switches below may set is cleared first; otherwise a bit from an earlier
    // setting, such as PARODD after a change from odd to even parity, would survive.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS
#ifdef CMSPAR
                   | CMSPAR
#endif
    );
    // CLOCAL makes the driver ignore the carrier line, so a device that does not raise it can
    // still be used; CREAD enables the receiver.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    switch (p.ByteSize) {
    case sz_5:
        t.c_cflag |= CS5;
        break;
    case sz_6:
        t.c_cflag |= CS6;
        break;
    case sz_7:
        t.c_cflag |= CS7;
        break;
    case sz_8:
        t.c_cflag |= CS8;
        break;
    default:
        return false; // no 4-bit characters on this system
    }
    switch (p.Parity) {
    case pNone:
        break;
    case pOdd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case pEven:
        t.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    case pMark:
        // With CMSPAR the parity bit is constant, and PARODD selects which: set for mark, clear
        // for space.
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case pSpace:
        t.c_cflag |= PARENB | CMSPAR;
        break;
#endif
    default:
        return false;
    }
    // With 5 data bits the second stop bit is one and a half.
    if (p.StopBits == sb1_5 || p.StopBits == sb2_0) t.c_cflag |= CSTOPB;
    switch (p.FlowControl) {
    case fcHardware1:
        t.c_cflag |= CRTSCTS;
        break;
    case fcSoftware:
        t.c_iflag |= IXON | IXOFF;
        break;
    default:
        break; // RTS toggling has no counterpart here: no flow control
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return false;
    // The rate comes after tcsetattr, because on Linux it needs the separate termios2 request to
    // carry an arbitrary number.
    return SetRate(fd, p.BaudRate);
}

// Adds one to an event descriptor's count, which makes it readable for poll. A write interrupted
// by a signal is repeated, or the wake-up would be lost.
void Signal(int efd)
{
    std::uint64_t one = 1;
    while (write(efd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// One read takes the whole count and resets it to zero, however many signals it holds. The
// descriptors are non-blocking, so an empty one ends the loop with EAGAIN.
void Consume(int efd)
{
    std::uint64_t value;
    while (read(efd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

// Only a terminal may be opened from a typed path: opening some other device
// can act on it (a watchdog starts counting when opened).
bool IsTerminalDevice(const struct stat& St)
{
#if defined(__linux__)
    const unsigned maj = major(St.st_rdev);
    if (maj >= 136 && maj <= 143) return true; // pseudo-terminal slaves, which sysfs does not list
    std::error_code ec;
    // The link's target is named after the device's subsystem. The error code form does not throw
    // for a missing entry; such a device counts as no terminal.
    const auto subsystem = std::filesystem::canonical(
        "/sys/dev/char/" + std::to_string(maj) + ":" + std::to_string(minor(St.st_rdev)) + "/subsystem", ec);
    return !ec && subsystem.filename() == "tty";
#else
    (void)St;
    return true;
#endif
}

[[noreturn]] void ThrowOpenError(const char* What, int Code, const std::string& Path)
{
    throw ECommsError(What, Code ? PortFailureOfCode(Code) : TPortFailure::Other, Code, Path);
}

// Holds only a pointer to the caller's bytes, so queuing copies nothing.
struct TWriteRequest {
    const std::uint8_t* Data;
    std::uint16_t Count;
};

} // namespace

struct TComm32::TImpl {
    int Fd = -1;
    int StopFd = -1; // signalled once to end both threads; never reset
    int WorkFd = -1; // counts write requests for the writer's poll
    std::thread Reader;
    std::thread Writer;

    // Guards Queue and WriterDone. The writer releases it before writing to the device, so
    // WriteData does not wait for the line.
    std::mutex Mutex;
    std::condition_variable Idle;
    std::deque<TWriteRequest> Queue; // the front one is being written
    // Set when the writer leaves its loop, on a stop or a failure; from then on WriteData refuses
    // new requests.
    bool WriterDone = false;

    // Posted calls carry the generation of the opening that made them and run
    // only while it is still current; closing and destruction move it on.
    std::shared_ptr<std::atomic<std::uint64_t>> Token = std::make_shared<std::atomic<std::uint64_t>>(1);

    void CloseFds()
    {
        if (Fd >= 0) {
            // Exclusive mode belongs to the terminal, not to this descriptor, so it would outlast
            // the close if another process still had the device open.
            ioctl(Fd, TIOCNXCL);
            close(Fd);
        }
        if (StopFd >= 0) close(StopFd);
        if (WorkFd >= 0) close(WorkFd);
        Fd = StopFd = WorkFd = -1;
    }
};

namespace {

// The reader: each read is posted with its own copy of the bytes.
void ReaderLoop(int fd, int stopFd, int silenceMs, const std::function<void(std::vector<std::uint8_t>)>& deliver,
                const std::function<void()>& hangup)
{
    std::vector<std::uint8_t> buf(kReadChunk);
    for (;;) {
        pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, POLLIN, 0}};
        // Zero or a negative silence time becomes -1, an endless wait that only data, an error or
        // the stop ends.
        int r = poll(p, 2, silenceMs > 0 ? silenceMs : -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            hangup();
            return;
        }
        // The stop is looked at before data, so input that arrives during closing is not
        // delivered.
        if (p[0].revents) return;
        if (r == 0) {
            // The wait starts afresh afterwards, so a lasting silence reports again each time:
            // with 1000 ms, about three times in three seconds.
            hangup(); // silence: tell the owner, keep listening
            continue;
        }
        // Readable data is taken before POLLHUP is considered, so bytes received just before the
        // device vanished are still delivered.
        if (p[1].revents & POLLIN) {
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n > 0) {
                deliver(std::vector<std::uint8_t>(buf.begin(), buf.begin() + n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            hangup(); // end of file or a read error: the device went away
            return;
        }
        if (p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            hangup();
            return;
        }
    }
}

// Only Failed makes the writer report a hangup. Stopped is a normal close, and Quiet, for a
// descriptor that is no longer valid, ends the thread without a report.
enum class TWriteEnd { Done, Stopped, Failed, Quiet };

// Writes until the driver has taken all bytes, going on after a partial write: of 100 bytes with
// 60 taken, the next call offers the remaining 40. Done means the driver holds them, not that they
// have left the line.
TWriteEnd WriteAll(int fd, int stopFd, const std::uint8_t* data, std::size_t count)
{
    std::size_t off = 0;
    while (off < count) {
        ssize_t n = write(fd, data + off, count - off);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EBADF) return TWriteEnd::Quiet;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return TWriteEnd::Failed;
        // The driver's queue is full: wait until it takes more, or for the stop.
        pollfd p[2] = {{stopFd, POLLIN, 0}, {fd, POLLOUT, 0}};
        // There is no timeout, so a line held up by flow control can keep the writer here until
        // the stop is signalled.
        int r = poll(p, 2, -1);
        if (r < 0 && errno != EINTR) return TWriteEnd::Failed;
        if (p[0].revents) return TWriteEnd::Stopped;
        if (p[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return TWriteEnd::Failed;
    }
    return TWriteEnd::Done;
}

} // namespace

TComm32::TComm32(IEventLoop& Loop) : FLoop(Loop), FImpl(std::make_unique<TImpl>()) {}

TComm32::~TComm32()
{
    ClosePort();
    // ClosePort returns early when the port is already closed, so the generation is moved on here
    // as well. Posted calls share ownership of the token and can check it after this object is
    // gone.
    FImpl->Token->fetch_add(1);
}

bool TComm32::Opened() const
{
    return FImpl->Fd >= 0;
}

bool TComm32::OpenPort()
{
    TImpl& m = *FImpl;
    if (m.Fd >= 0) throw ECommsError(comm32msg::kAlreadyOpen);

    const std::filesystem::path path = ResolvePortPath(CommPort);
    // The device node behind a COM name goes into the line of a failure.
    const std::string shown = path.string() != CommPort ? path.string() : std::string();
    // A typed path is examined before it is opened, since opening itself may act on a device. A
    // COM name skips this step and meets only the checks on the open descriptor.
    if (SplitPortName(CommPort).DevicePath) {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) ThrowOpenError(comm32msg::kCannotOpen, errno, shown);
        if (!S_ISCHR(st.st_mode) || !IsTerminalDevice(st))
            throw ECommsError(comm32msg::kNotACommPort, TPortFailure::NotAPort, 0, shown);
    }
    // O_NONBLOCK keeps the open from waiting for a carrier, and lets both threads wait in poll,
    // where the stop can reach them. O_NOCTTY keeps the port from becoming the process's
    // controlling terminal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) ThrowOpenError(comm32msg::kCannotOpen, errno, shown);

    struct stat st {};
    // Repeated on the descriptor itself, since the node may have changed after stat and COM names
    // were not examined before.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) {
        close(fd);
        throw ECommsError(comm32msg::kNotACommPort, TPortFailure::NotAPort, 0, shown);
    }
    // Nobody else may use the port while we hold it. The lock comes first so
    // that a port held by another program keeps its own terminal flags.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
        // Kept before close, which may overwrite errno.
        const int code = errno;
        close(fd);
        ThrowOpenError(comm32msg::kCannotOpen, code, shown);
    }
    // From here Opened is true, and failures release the descriptor through CloseFds.
    m.Fd = fd;

    if (!ApplyLine(fd, *this)) {
        m.CloseFds();
        throw ECommsError(comm32msg::kBadParameters, TPortFailure::Other, 0, shown);
    }
    // Control lines start low, as with disabled DTR and RTS control; a
    // pseudo-terminal has none, which is no error.
    if (FlowControl != fcHardware1) {
        int bits = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd, TIOCMBIC, &bits);
    }

    m.StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m.WorkFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m.StopFd < 0 || m.WorkFd < 0) {
        m.CloseFds();
        return false;
    }
    {
        // Resets what the previous opening left: its writer set WriterDone on ending, and
        // WriteData would go on refusing.
        std::lock_guard lock(m.Mutex);
        m.Queue.clear();
        m.WriterDone = false;
    }

    IEventLoop* loop = &FLoop;
    auto token = m.Token;
    std::uint64_t gen = token->load();
    TComm32* self = this;
    // Runs on a worker thread and only posts. If the port was opened at generation 1 and closed
    // since, the token holds 2 and the call returns before touching self. The check and the
    // callback are not one step, so ClosePort must run on the event loop's thread.
    auto hangup = [loop, token, gen, self] {
        loop->Post([token, gen, self] {
            if (token->load() != gen) return;
            if (self->OnRequestHangup) self->OnRequestHangup();
        });
    };
    auto deliver = [loop, token, gen, self](std::vector<std::uint8_t> bytes) {
        // The bytes live in the posted function, so the pointer given to OnReceiveData is good
        // only during that call.
        loop->Post([token, gen, self, bytes = std::move(bytes)] {
            if (token->load() != gen) return;
            if (self->OnReceiveData) self->OnReceiveData(bytes.data(), static_cast<std::uint16_t>(bytes.size()));
        });
    };

    try {
        // The silence time is copied here, so a change to SilenceHangupMs takes effect at the next
        // opening.
        m.Reader = std::thread([fd, stopFd = m.StopFd, silence = SilenceHangupMs, deliver, hangup] {
            ReaderLoop(fd, stopFd, silence, deliver, hangup);
        });
    } catch (const std::system_error&) {
        throw ECommsError(comm32msg::kNoReadThread);
    }
    try {
        m.Writer = std::thread([&m, fd, hangup] {
            for (;;) {
                TWriteRequest req{};
                bool have = false;
                {
                    std::lock_guard lock(m.Mutex);
                    if (!m.Queue.empty()) {
                        // The request stays at the front while it is written and is popped
                        // afterwards, so an empty queue means that nothing is in progress either;
                        // ClosePort relies on this.
                        req = m.Queue.front();
                        have = true;
                    } else {
                        // Wakes a ClosePort that is waiting for the queue to drain.
                        m.Idle.notify_all();
                    }
                }
                TWriteEnd end = TWriteEnd::Done;
                if (!have) {
                    pollfd p[2] = {{m.StopFd, POLLIN, 0}, {m.WorkFd, POLLIN, 0}};
                    if (poll(p, 2, -1) < 0) {
                        if (errno == EINTR) continue;
                        end = TWriteEnd::Failed;
                    } else if (p[0].revents) {
                        end = TWriteEnd::Stopped;
                    } else {
                        // Three calls of WriteData may be answered by one wake-up, because the
                        // loop empties the queue before it polls again. A count left over from
                        // requests already written costs just one extra round.
                        Consume(m.WorkFd);
                        continue;
                    }
                } else {
                    end = WriteAll(fd, m.StopFd, req.Data, req.Count);
                    if (end == TWriteEnd::Done) {
                        std::lock_guard lock(m.Mutex);
                        m.Queue.pop_front();
                        continue;
                    }
                }
                if (end == TWriteEnd::Failed) hangup();
                std::lock_guard lock(m.Mutex);
                // Set under the same lock that clears the queue, so no request can slip in behind
                // a writer that has ended, and a waiting ClosePort wakes at once.
                m.WriterDone = true;
                m.Queue.clear();
                m.Idle.notify_all();
                return;
            }
        });
    } catch (const std::system_error&) {
        throw ECommsError(comm32msg::kNoWriteThread);
    }
    return true;
}

void TComm32::ClosePort()
{
    TImpl& m = *FImpl;
    if (m.Fd < 0) return;

    // Let the last frames reach the line first: the device is told to leave
    // programming mode just before the port closes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(CloseDrainMs);
    bool drained = true;
    if (m.Writer.joinable()) {
        std::unique_lock lock(m.Mutex);
        // Both waits share one deadline: if the writer needs 1500 of 2000 ms, 500 remain for the
        // driver's own queue. A writer that has ended also satisfies this wait.
        drained = m.Idle.wait_until(lock, deadline, [&m] { return m.WriterDone || m.Queue.empty(); });
    }
    while (drained) {
        int queued = 0;
        // Counts the bytes the driver has not yet sent. An error here, as from an unplugged
        // device, ends the wait rather than using up the time.
        if (ioctl(m.Fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            drained = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Output that could not go out in time is dropped, or close would block.
    if (!drained) tcflush(m.Fd, TCOFLUSH);

    // Neither thread consumes this signal, so a single one stops both, even a writer waiting for
    // room in the driver's queue.
    if (m.StopFd >= 0) Signal(m.StopFd);
    if (m.Reader.joinable()) m.Reader.join();
    if (m.Writer.joinable()) m.Writer.join();
    {
        std::lock_guard lock(m.Mutex);
        m.Queue.clear();
    }
    // Only after both joins: the threads use copies of the descriptor numbers, which the system
    // could hand to another file once closed.
    m.CloseFds();
    // The reader and writer can post nothing more by now, so this makes every call still waiting
    // in the event loop stale.
    m.Token->fetch_add(1);
}

bool TComm32::WriteData(const std::uint8_t* Buffer, std::uint16_t Count)
{
    TImpl& m = *FImpl;
    if (m.Fd < 0 || !m.Writer.joinable()) return false;
    {
        std::lock_guard lock(m.Mutex);
        if (m.WriterDone) return false;
        // An empty request succeeds without being queued.
        if (Count == 0) return true;
        m.Queue.push_back({Buffer, Count});
    }
    // Signalled after the push, so a writer that found the queue empty and went to poll is sure to
    // wake and see the request.
    Signal(m.WorkFd);
    return true;
}

bool TComm32::EscapeFunction(int Code)
{
    int fd = FImpl->Fd;
    if (fd < 0) return false;
    int bits = 0;
    switch (Code) {
    case SETRTS:
        bits = TIOCM_RTS;
        // TIOCMBIS and TIOCMBIC change only the lines named in bits, so RTS and DTR do not disturb
        // each other.
        return ioctl(fd, TIOCMBIS, &bits) == 0;
    case CLRRTS:
        bits = TIOCM_RTS;
        return ioctl(fd, TIOCMBIC, &bits) == 0;
    case SETDTR:
        bits = TIOCM_DTR;
        return ioctl(fd, TIOCMBIS, &bits) == 0;
    case CLRDTR:
        bits = TIOCM_DTR;
        return ioctl(fd, TIOCMBIC, &bits) == 0;
    case SETXOFF:
        // Holds back this side's own output until TCOON; no XOFF character is sent to the device.
        return tcflow(fd, TCOOFF) == 0;
    case SETXON:
        return tcflow(fd, TCOON) == 0;
    default:
        return false;
    }
}

std::uint32_t TComm32::ActualBaudRate() const
{
    return FImpl->Fd >= 0 ? GetRate(FImpl->Fd) : 0;
}

namespace {
// Sets one field and reapplies the whole line setup from all of them. On a closed port it only
// stores the value, for the next OpenPort to apply, and returns true. A refused value stays in the
// field.
template <class T>
bool StoreAndApply(TComm32& port, T& field, T value, int fd)
{
    field = value;
    return fd < 0 || ApplyLine(fd, port);
}
} // namespace

bool TComm32::SetBaudRate(std::uint32_t Value)
{
    return StoreAndApply(*this, BaudRate, Value, FImpl->Fd);
}
bool TComm32::SetByteSize(TBytesize Value)
{
    return StoreAndApply(*this, ByteSize, Value, FImpl->Fd);
}
bool TComm32::SetParity(TParity Value)
{
    return StoreAndApply(*this, Parity, Value, FImpl->Fd);
}
bool TComm32::SetStopBits(TStopBits Value)
{
    return StoreAndApply(*this, StopBits, Value, FImpl->Fd);
}
bool TComm32::SetFlowControl(TFlowControl Value)
{
    return StoreAndApply(*this, FlowControl, Value, FImpl->Fd);
}

} // namespace tkv
