// tkv-devsim: plays a traffic controller or signal device on a pseudo-terminal,
// so that the cable workflow can be run and measured without hardware. It is
// written apart from the program's own frame code on purpose: a peer that
// shares no code with the engine catches more of its faults.
#include "formats/Samples.h"
#include "logic/Settings.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;
using TBytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint8_t kService = 0xD3;
constexpr std::uint8_t kPollNormal = 0x00;
constexpr std::uint8_t kProgMode = 0x80;
constexpr std::uint8_t kStatus = 0x8B;
constexpr std::uint8_t kLeave = 0x8F;
constexpr std::uint8_t kWritten83 = 0x83;
constexpr int kBlock = 16;
// One character of 10 bits at 10417 baud.
constexpr std::int64_t kByteNs = 10LL * 1000000000LL / 10417;

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int)
{
    gStop = 1;
}

std::int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void SleepUntilNs(std::int64_t t)
{
    timespec ts{static_cast<time_t>(t / 1000000000LL), static_cast<long>(t % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !gStop) {
    }
}

struct TOptions {
    std::string Family = "controller";
    std::string MemoryFile;
    std::string DumpFile;
    std::string LinkPath;
    int Type = -1;
    int MemoryKind = -1;
    int SizeCode = -1;
    int StatusByte = 0x01;
    bool FlagSet = false;
    bool FirstMarker02 = false;
    bool Marker03 = false;
    int BadReplies = 0;
    bool Noise = false;
    bool Silent = false;
    bool NoStatus = false;
    bool WriteReply83 = false;
    bool Pace = false;
    int WindowMs = 50;
    int PollMs = 0;
    long DropAfterWrites = -1;
    int CorruptBlock = -1;
    long ExitAfterMs = 0;
    bool Verbose = false;
    bool Stats = false;
};

const char* kUsage = "usage: tkv-devsim [options]\n"
                     "Serves a device on a new pseudo-terminal; prints the terminal's path first.\n"
                     "  --family controller|signal  preset device and memory (default controller)\n"
                     "  --memory FILE               memory contents (the rest is erased, 0xFF)\n"
                     "  --flag-set                  preset memory with the clock-change-off flag set\n"
                     "  --dump FILE                 write the memory there after each write and at exit\n"
                     "  --type N                    device type in the status reply (controller 2, signal 6)\n"
                     "  --memory-kind N             0 or 2 flash, 1 EEPROM (controller 0, signal 1)\n"
                     "  --size-code N               memory size code (controller 1 = 2048, signal 4 = 256)\n"
                     "  --status-byte N             byte 3 of the status reply (default 1)\n"
                     "  --link DIR/comN             also serve through this symlink, removed at exit\n"
                     "  --window-ms N               how long to wait for an answer to a poll (default 50)\n"
                     "  --poll-ms N                 poll every N ms on a clock of its own, whatever the other\n"
                     "                              side reads, and answer commands whenever they come\n"
                     "  --pace                      hold every byte for its time at 10417 baud\n"
                     "  --first-marker-02           open with two frames of marker 0x02 (no clock change support)\n"
                     "  --marker-03                 send frames of marker 0x03 between polls\n"
                     "  --bad-replies N             the first N block replies carry a wrong index\n"
                     "  --noise                     put stray bytes between frames\n"
                     "  --silent                    never send anything\n"
                     "  --no-status                 never answer the status request\n"
                     "  --write-reply-83            confirm writes with code 0x83\n"
                     "  --drop-after-writes N       fall silent after storing N written blocks, until the\n"
                     "                              line is opened anew (a cable pulled during a write)\n"
                     "  --corrupt-block N           store written block N with a byte changed, yet confirm\n"
                     "                              it as received\n"
                     "  --exit-after-ms N           end by itself after N ms\n"
                     "  --verbose                   log frames on standard error\n"
                     "  --stats                     at exit, tell on standard error how long answers took\n"
                     "  --version                   print the version and exit\n";

bool ParseInt(const char* s, long& out)
{
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 0);
    if (errno || end == s || *end) return false;
    out = v;
    return true;
}

std::optional<TOptions> ParseArgs(int argc, char** argv)
{
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        auto number = [&](long lo, long hi, long& out) {
            return i + 1 < argc && ParseInt(argv[++i], out) && out >= lo && out <= hi;
        };
        long n = 0;
        bool ok = true;
        if (a == "--family")
            ok = value(o.Family) && (o.Family == "controller" || o.Family == "signal");
        else if (a == "--memory")
            ok = value(o.MemoryFile);
        else if (a == "--dump")
            ok = value(o.DumpFile);
        else if (a == "--link")
            ok = value(o.LinkPath);
        else if (a == "--type")
            ok = number(0, 15, n) && ((o.Type = int(n)), true);
        else if (a == "--memory-kind")
            ok = number(0, 15, n) && ((o.MemoryKind = int(n)), true);
        else if (a == "--size-code")
            ok = number(0, 15, n) && ((o.SizeCode = int(n)), true);
        else if (a == "--status-byte")
            ok = number(0, 255, n) && ((o.StatusByte = int(n)), true);
        else if (a == "--bad-replies")
            ok = number(0, 1000000, n) && ((o.BadReplies = int(n)), true);
        else if (a == "--window-ms")
            ok = number(1, 10000, n) && ((o.WindowMs = int(n)), true);
        else if (a == "--poll-ms")
            ok = number(1, 10000, n) && ((o.PollMs = int(n)), true);
        else if (a == "--drop-after-writes")
            ok = number(0, 1000000, n) && ((o.DropAfterWrites = n), true);
        else if (a == "--corrupt-block")
            ok = number(0, 255, n) && ((o.CorruptBlock = int(n)), true);
        else if (a == "--exit-after-ms")
            ok = number(1, 86400000, n) && ((o.ExitAfterMs = n), true);
        else if (a == "--flag-set")
            o.FlagSet = true;
        else if (a == "--first-marker-02")
            o.FirstMarker02 = true;
        else if (a == "--marker-03")
            o.Marker03 = true;
        else if (a == "--noise")
            o.Noise = true;
        else if (a == "--silent")
            o.Silent = true;
        else if (a == "--no-status")
            o.NoStatus = true;
        else if (a == "--write-reply-83")
            o.WriteReply83 = true;
        else if (a == "--pace")
            o.Pace = true;
        else if (a == "--verbose")
            o.Verbose = true;
        else if (a == "--stats")
            o.Stats = true;
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (a == "--version") {
            std::cout << "tkv-devsim " << tkv::ProgramVersion() << "\n";
            std::exit(0);
        } else
            ok = false;
        if (!ok) {
            std::cerr << "tkv-devsim: bad option or value: " << a << "\n" << kUsage;
            return std::nullopt;
        }
    }
    bool signal = o.Family == "signal";
    if (o.Type < 0) o.Type = signal ? 6 : 2;
    if (o.MemoryKind < 0) o.MemoryKind = signal ? 1 : 0;
    if (o.SizeCode < 0) o.SizeCode = signal ? 4 : 1;
    return o;
}

// Bytes of memory that the kind and size code announce; 0 when undefined.
std::size_t MemorySizeOf(int kind, int code)
{
    if (kind == 0 || kind == 2) return code <= 8 ? std::size_t(1024) << code : 0;
    if (kind == 1) return code >= 1 && code <= 9 ? std::size_t(16) << code : 0;
    return 0;
}

TBytes Frame(std::uint8_t marker, std::uint8_t code, const TBytes& payload)
{
    TBytes f;
    f.reserve(payload.size() + 4);
    f.push_back(marker);
    f.push_back(static_cast<std::uint8_t>(payload.size() + 1));
    f.push_back(code);
    f.insert(f.end(), payload.begin(), payload.end());
    unsigned sum = 0;
    for (std::uint8_t b : f) sum += b;
    f.push_back(static_cast<std::uint8_t>(sum));
    return f;
}

class TDevice {
public:
    TDevice(const TOptions& o, int master, TBytes memory) : O(o), Master(master), Memory(std::move(memory))
    {
        bool flash = O.MemoryKind != 1;
        ReadCode = flash ? 0x81 : 0x85;
        WriteCode = flash ? 0x82 : 0x86;
        BadLeft = O.BadReplies;
    }

    void Run(std::int64_t endNs)
    {
        EndNs = endNs;
        while (!Stopping()) {
            if (!ClientPresent()) {
                Present = false;
                Pause(5);
                continue;
            }
            if (!Present) {
                // A new opening of the line: nothing left over from the last one.
                Present = true;
                tcflush(Master, TCIOFLUSH);
                Rx.clear();
                FirstFrame = true;
                NextPollNs = 0;
                // The cable is back in.
                Dropped = false;
            }
            if (O.Silent) {
                Drain();
                Pause(5);
                continue;
            }
            if (FirstFrame && O.FirstMarker02) {
                FirstFrame = false;
                // The device says it more than once; one such frame may be noise.
                for (int i = 0; i < 2; ++i) {
                    Send(Frame(0x02, 0x01, {0x00, 0x00}));
                    IgnoreFor(O.WindowMs);
                }
                continue;
            }
            FirstFrame = false;
            if (Dropped) {
                Drain();
                Pause(5);
                continue;
            }
            if (O.PollMs > 0) {
                PollAtOwnPace();
                continue;
            }
            if (O.Marker03 && Polls % 5 == 0) Send(Frame(0x03, 0x01, {0x00}));
            if (O.Noise) SendNoise();
            SendPoll();
            Serve();
        }
    }

    void Dump() const
    {
        if (O.DumpFile.empty()) return;
        std::ofstream f(O.DumpFile, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(Memory.data()), static_cast<std::streamsize>(Memory.size()));
        // Whoever reads the dump would otherwise judge a stale or empty file.
        if (!f.flush()) std::cerr << "tkv-devsim: cannot write " << O.DumpFile << "\n";
    }

private:
    bool Stopping() const { return gStop || (EndNs && NowNs() >= EndNs); }

    void Pause(int ms) { SleepUntilNs(std::min<std::int64_t>(NowNs() + ms * 1000000LL, EndNs ? EndNs : INT64_MAX)); }

    // The other side has the terminal open: no hang-up on our side. Bytes it
    // left are still served; a dropped line has none to serve, and some
    // systems report a hung-up line as readable for good.
    bool ClientPresent()
    {
        pollfd p{Master, POLLIN, 0};
        if (poll(&p, 1, 0) < 0) return Present;
        return !(p.revents & POLLHUP) || ((p.revents & POLLIN) && !Dropped);
    }

    void Drain()
    {
        std::uint8_t buf[512];
        while (read(Master, buf, sizeof buf) > 0) {
        }
    }

    void Log(const char* dir, const TBytes& f) const
    {
        if (!O.Verbose) return;
        std::fprintf(stderr, "%s", dir);
        for (std::uint8_t b : f) std::fprintf(stderr, " %02X", b);
        std::fprintf(stderr, "\n");
    }

    // With pacing the line is modelled on a timeline of its own: a frame
    // starts when the line is free (not when this process happens to wake)
    // and each byte is handed over at the end of its character time, as a
    // receiving UART would see it.
    void Send(const TBytes& f)
    {
        Log(">", f);
        std::int64_t t0 = O.Pace ? std::max(NowNs(), LineFreeNs) : 0;
        std::size_t off = 0;
        while (off < f.size() && !gStop) {
            if (O.Pace) SleepUntilNs(t0 + std::int64_t(off + 1) * kByteNs);
            std::size_t chunk = O.Pace ? 1 : f.size() - off;
            ssize_t n = write(Master, f.data() + off, chunk);
            if (n > 0) {
                off += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd p{Master, POLLOUT, 0};
                poll(&p, 1, 10);
                if (p.revents & POLLHUP) break; // nobody listens: the bytes are lost
                continue;
            }
            break;
        }
        if (O.Pace) LineFreeNs = t0 + std::int64_t(f.size()) * kByteNs;
    }

    void SendPoll()
    {
        ++Polls;
        Send(Frame(kService, Programming ? kProgMode : kPollNormal, {0x00}));
    }

    void SendNoise()
    {
        TBytes n(1 + Next() % 4);
        for (auto& b : n) b = static_cast<std::uint8_t>(Next());
        Log("> noise", {});
        Send(n);
    }

    std::uint32_t Next()
    {
        Seed ^= Seed << 13;
        Seed ^= Seed >> 17;
        Seed ^= Seed << 5;
        return Seed;
    }

    bool ReadSome(int timeoutMs)
    {
        pollfd p{Master, POLLIN, 0};
        int r = poll(&p, 1, timeoutMs);
        if (r <= 0 || !(p.revents & POLLIN)) return false;
        std::uint8_t buf[1024];
        ssize_t n = read(Master, buf, sizeof buf);
        if (n <= 0) return false;
        if (Rx.empty()) RxStartNs = NowNs();
        RxLastNs = NowNs();
        Rx.insert(Rx.end(), buf, buf + n);
        return true;
    }

    // A whole, valid service frame from the head of the received bytes.
    std::optional<TBytes> TakeFrame()
    {
        for (;;) {
            std::size_t i = 0;
            while (i < Rx.size() && Rx[i] != kService) ++i;
            Rx.erase(Rx.begin(), Rx.begin() + std::ptrdiff_t(i));
            if (Rx.size() < 2) return std::nullopt;
            std::size_t n = Rx[1];
            if (n < 2) {
                Rx.erase(Rx.begin());
                continue;
            }
            if (Rx.size() < n + 3) {
                // A start that never completes is dropped once the line has
                // been quiet a while.
                if (NowNs() - RxLastNs > 50'000'000LL) {
                    Rx.erase(Rx.begin());
                    continue;
                }
                return std::nullopt;
            }
            unsigned sum = 0;
            for (std::size_t k = 0; k < n + 2; ++k) sum += Rx[k];
            if (static_cast<std::uint8_t>(sum) != Rx[n + 2]) {
                Rx.erase(Rx.begin());
                continue;
            }
            TBytes f(Rx.begin(), Rx.begin() + std::ptrdiff_t(n + 3));
            Rx.erase(Rx.begin(), Rx.begin() + std::ptrdiff_t(n + 3));
            if (O.Pace) {
                // The command's characters take their time on the line; the
                // answer cannot start before they are through.
                if (RxStartNs > LineFreeNs) {
                    WaitNs += RxStartNs - LineFreeNs;
                    MaxWaitNs = std::max(MaxWaitNs, RxStartNs - LineFreeNs);
                }
                ++Answers;
                LineFreeNs = std::max(RxStartNs, LineFreeNs) + std::int64_t(f.size()) * kByteNs;
                RxStartNs = NowNs();
            }
            return f;
        }
    }

    std::optional<TBytes> WaitFrame(int windowMs)
    {
        std::int64_t end = NowNs() + std::int64_t(windowMs) * 1000000LL;
        for (;;) {
            if (auto f = TakeFrame()) return f;
            std::int64_t left = (end - NowNs()) / 1000000LL;
            if (left <= 0 || Stopping()) return std::nullopt;
            ReadSome(static_cast<int>(std::min<std::int64_t>(left, 10)));
        }
    }

    void IgnoreFor(int ms)
    {
        std::int64_t end = NowNs() + std::int64_t(ms) * 1000000LL;
        while (NowNs() < end && !Stopping()) {
            if (!ReadSome(1)) continue;
            Rx.clear();
        }
    }

    // Answers commands while they come within the window after each turn.
    void Serve()
    {
        for (;;) {
            auto f = WaitFrame(O.WindowMs);
            if (!f) return;
            Log("<", *f);
            switch (Handle(*f)) {
            case TTurn::GivesTurn:
                break;
            case TTurn::NeedsPoll:
                SendPoll();
                break;
            case TTurn::Ended:
                return;
            }
        }
    }

    // One period of a device on a clock of its own: a poll when it is due,
    // then whatever commands arrive until the next one is due. A reader that
    // falls behind finds the polls piled up.
    void PollAtOwnPace()
    {
        const std::int64_t period = std::int64_t(O.PollMs) * 1000000LL;
        if (NextPollNs == 0) NextPollNs = NowNs();
        if (NowNs() >= NextPollNs) {
            if (O.Marker03 && Polls % 5 == 0) Send(Frame(0x03, 0x01, {0x00}));
            if (O.Noise) SendNoise();
            SendPoll();
            NextPollNs += period;
            // A poll that could not go out in time is skipped, not sent late.
            if (NextPollNs <= NowNs()) NextPollNs = NowNs() + period;
        }
        for (;;) {
            const std::int64_t left = (NextPollNs - NowNs()) / 1000000LL;
            if (left <= 0 || Stopping() || Dropped) return;
            auto f = WaitFrame(static_cast<int>(left));
            if (!f) return;
            Log("<", *f);
            Handle(*f);
        }
    }

    enum class TTurn { GivesTurn, NeedsPoll, Ended };

    TTurn Handle(const TBytes& f)
    {
        std::uint8_t code = f[2];
        TBytes payload(f.begin() + 3, f.end() - 1);
        if (code == kProgMode) {
            Programming = true;
            Send(Frame(kService, kProgMode, {0x00})); // the answer is a poll in itself
            return TTurn::GivesTurn;
        }
        if (!Programming) return TTurn::Ended; // a device in normal mode takes nothing else
        if (code == kLeave) {
            Programming = false;
            Dump();
            return TTurn::Ended;
        }
        if (code == kStatus) {
            if (O.NoStatus) return TTurn::NeedsPoll;
            TBytes s = {static_cast<std::uint8_t>(O.Type << 4),
                        0x00,
                        static_cast<std::uint8_t>((O.MemoryKind << 4) | O.SizeCode),
                        static_cast<std::uint8_t>(O.StatusByte),
                        0x00,
                        0x00,
                        0x00};
            Send(Frame(kService, kStatus, s));
            return TTurn::NeedsPoll;
        }
        if (code == ReadCode && !payload.empty()) {
            std::size_t at = std::size_t(payload[0]) * kBlock;
            if (at + kBlock > Memory.size()) return TTurn::NeedsPoll;
            Send(Frame(kService, code, BlockReply(payload[0])));
            return TTurn::NeedsPoll;
        }
        if (code == WriteCode && payload.size() == 1 + kBlock) {
            std::size_t at = std::size_t(payload[0]) * kBlock;
            if (at + kBlock > Memory.size()) return TTurn::NeedsPoll;
            if (O.DropAfterWrites >= 0 && long(WritesStored) >= O.DropAfterWrites && !DropDone) {
                Dropped = DropDone = true;
                return TTurn::Ended;
            }
            std::copy(payload.begin() + 1, payload.end(), Memory.begin() + std::ptrdiff_t(at));
            TBytes reply = BlockReply(payload[0]);
            // Flash that did not take the byte, behind a confirmation of what came.
            if (payload[0] == O.CorruptBlock) Memory[at + 7] ^= 0x40;
            ++WritesStored;
            Dump();
            Send(Frame(kService, O.WriteReply83 ? kWritten83 : code, reply));
            return TTurn::NeedsPoll;
        }
        return TTurn::NeedsPoll;
    }

    TBytes BlockReply(std::uint8_t index)
    {
        TBytes r(1 + kBlock);
        r[0] = index;
        if (BadLeft > 0) {
            --BadLeft;
            r[0] = static_cast<std::uint8_t>(index - 1);
        }
        std::size_t at = std::size_t(index) * kBlock;
        std::copy(Memory.begin() + std::ptrdiff_t(at), Memory.begin() + std::ptrdiff_t(at + kBlock), r.begin() + 1);
        return r;
    }

    const TOptions& O;
    int Master;
    TBytes Memory;
    TBytes Rx;
    std::int64_t RxStartNs = 0;
    std::int64_t RxLastNs = 0;
    std::int64_t LineFreeNs = 0;
    std::int64_t WaitNs = 0;
    std::int64_t MaxWaitNs = 0;
    unsigned long Answers = 0;

public:
    void PrintStats() const
    {
        std::fprintf(stderr, "tkv-devsim: %lu polls, %lu commands, waited %.3f ms for them in all, %.3f ms at most\n",
                     Polls, Answers, WaitNs / 1e6, MaxWaitNs / 1e6);
    }

private:
    std::int64_t EndNs = 0;
    std::uint8_t ReadCode, WriteCode;
    int BadLeft = 0;
    bool Programming = false;
    bool Dropped = false;
    bool DropDone = false;
    unsigned long WritesStored = 0;
    std::int64_t NextPollNs = 0;
    bool Present = false;
    bool FirstFrame = true;
    unsigned long Polls = 0;
    std::uint32_t Seed = 0x2545F491u;
};

TBytes BuildMemory(const TOptions& o, std::size_t size)
{
    TBytes mem(size, 0xFF);
    TBytes content;
    if (!o.MemoryFile.empty()) {
        std::ifstream f(fs::path(o.MemoryFile), std::ios::binary);
        if (!f) throw std::runtime_error("cannot read " + o.MemoryFile);
        content.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    } else if (o.Family == "signal") {
        content = tkv::samples::MakeSignalImage(64, "GRWs", o.FlagSet, 80);
    } else {
        content = tkv::samples::MakeControllerImage(1000, 64, 32, o.FlagSet);
    }
    if (content.size() > mem.size()) {
        std::cerr << "tkv-devsim: memory holds " << mem.size() << " bytes; the rest of the contents is left out\n";
        content.resize(mem.size());
    }
    std::copy(content.begin(), content.end(), mem.begin());
    return mem;
}

int OpenMaster(std::string& slave)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) return -1;
    char name[128];
    if (ptsname_r(m, name, sizeof name) != 0) return -1;
    slave = name;
    // Open and close the slave once: it is raw from then on, and the master
    // reports a hang-up until a client opens it.
    int s = open(name, O_RDWR | O_NOCTTY);
    if (s < 0) return -1;
    termios t{};
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    close(s);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    auto opts = ParseArgs(argc, argv);
    if (!opts) return 2;
    const TOptions& o = *opts;

    std::size_t size = MemorySizeOf(o.MemoryKind, o.SizeCode);
    if (size == 0) size = 4096; // the device announces no usable size; keep something to serve
    TBytes memory;
    try {
        memory = BuildMemory(o, size);
    } catch (const std::exception& e) {
        std::cerr << "tkv-devsim: " << e.what() << "\n";
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal; // no SA_RESTART: waits end at once
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::string slave;
    int master = OpenMaster(slave);
    if (master < 0) {
        std::cerr << "tkv-devsim: cannot create a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    if (!o.LinkPath.empty()) {
        std::error_code ec;
        fs::remove(o.LinkPath, ec);
        fs::create_symlink(slave, o.LinkPath, ec);
        if (ec) {
            std::cerr << "tkv-devsim: cannot create " << o.LinkPath << ": " << ec.message() << "\n";
            close(master);
            return 1;
        }
    }
    std::cout << slave << std::endl;

    std::int64_t end = o.ExitAfterMs ? NowNs() + o.ExitAfterMs * 1000000LL : 0;
    TDevice device(o, master, std::move(memory));
    device.Run(end);
    device.Dump();
    if (o.Verbose || o.Stats) device.PrintStats();

    if (!o.LinkPath.empty()) {
        std::error_code ec;
        fs::remove(o.LinkPath, ec);
    }
    close(master);
    return 0;
}
