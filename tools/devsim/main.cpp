// tkv-devsim: plays a traffic controller or signal device on a pseudo-terminal,
// so that the cable workflow can be run and measured without hardware. The
// device itself is the model that the cable simulation drives too; this file
// adds the terminal, the pacing of bytes at the line's rate and the options.
#include "DeviceModel.h"
#include "formats/Samples.h"
#include "logic/Settings.h"

#include <algorithm>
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

// One character of 10 bits at 10417 baud.
constexpr std::int64_t kByteNs = 10LL * 1000000000LL / 10417;

// The handler does nothing but set this flag; the loops look at it and leave, so that main can
// still write the dump and remove the link.
volatile std::sig_atomic_t gStop = 0;
void OnSignal(int)
{
    gStop = 1;
}

// The monotonic clock does not jump when the system time is set, which would upset pacing and the
// end time.
std::int64_t NowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The deadline is absolute, so going back to sleep after an interruption does not lengthen the
// wait. clock_nanosleep returns its error instead of setting errno. A stop request ends the wait
// early.
void SleepUntilNs(std::int64_t t)
{
    timespec ts{static_cast<time_t>(t / 1000000000LL), static_cast<long>(t % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !gStop) {
    }
}

// What the command line asked for. A -1 in Type, MemoryKind or SizeCode means not given, and
// ParseArgs replaces it with the family's preset; in DropAfterWrites and CorruptBlock it stays and
// turns the feature off.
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
    // 0 means no time limit.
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

// Takes the whole string or nothing, and leaves out alone on failure. Base 0 accepts 0x8B as well
// as 139, but also reads a leading zero as octal: 010 is 8.
bool ParseInt(const char* s, long& out)
{
    char* end = nullptr;
    // strtol reports overflow through errno and does not clear it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    long v = std::strtol(s, &end, 0);
    if (errno || end == s || *end) return false;
    out = v;
    return true;
}

// Returns nothing after a bad option or value, once the message is printed. When an option is
// repeated, the later value wins.
std::optional<TOptions> ParseArgs(int argc, char** argv)
{
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Both helpers move i on to the value they take, so the loop's own step lands on the next
        // option. The next argument is taken as the value even if it looks like an option.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        auto number = [&](long lo, long hi, long& out) {
            return i + 1 < argc && ParseInt(argv[++i], out) && out >= lo && out <= hi;
        };
        long n = 0;
        // In the numeric branches below, the comma and true after the assignment keep ok true when
        // the stored value is 0.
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
            // Ends the program on the spot; arguments after this one are not looked at.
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
    // Filled in after the loop so that the order of options does not matter: --type 3 --family
    // signal keeps type 3 and takes kind 1 and size code 4 from the preset.
    bool signal = o.Family == "signal";
    if (o.Type < 0) o.Type = signal ? 6 : 2;
    if (o.MemoryKind < 0) o.MemoryKind = signal ? 1 : 0;
    if (o.SizeCode < 0) o.SizeCode = signal ? 4 : 1;
    return o;
}

tkv::devsim::TDeviceOptions ModelOptions(const TOptions& o)
{
    tkv::devsim::TDeviceOptions m;
    m.Type = o.Type;
    m.MemoryKind = o.MemoryKind;
    m.SizeCode = o.SizeCode;
    m.StatusByte = o.StatusByte;
    m.FirstMarker02 = o.FirstMarker02;
    m.Marker03 = o.Marker03;
    m.BadReplies = o.BadReplies;
    m.Noise = o.Noise;
    m.Silent = o.Silent;
    m.NoStatus = o.NoStatus;
    m.WriteReply83 = o.WriteReply83;
    m.WindowMs = o.WindowMs;
    m.PollMs = o.PollMs;
    m.DropAfterWrites = o.DropAfterWrites;
    m.CorruptBlock = o.CorruptBlock;
    // Without pacing the model's frames take no line time, so a poll's window starts as soon as
    // the poll is sent.
    m.ByteUs = o.Pace ? tkv::devsim::kByteUs : 0;
    return m;
}

// The model on the master side of a pseudo-terminal.
class TDriver {
public:
    // The options are held by reference and must outlive the driver. The callbacks capture this,
    // so the driver has to stay where it was built: a copy's model would call back into the
    // original.
    TDriver(const TOptions& o, int master, TBytes memory)
        : O(o), Master(master), Model(ModelOptions(o), std::move(memory))
    {
        // Runs before the model acts on the frame, so the log shows commands that get no answer
        // too. Code 0x8F leaves programming mode, a natural point to bring the dump up to date.
        Model.OnCommand = [this](const TBytes& f) {
            Log("<", f);
            if (f[2] == 0x8F) Dump();
        };
        Model.OnStored = [this](int, bool) { Dump(); };
    }

    // One round reads what came, lets the model act, sends its bytes and sleeps until the model's
    // next time or new input. An endNs of 0 runs until a signal.
    void Run(std::int64_t endNs)
    {
        EndNs = endNs;
        while (!Stopping()) {
            // While nobody has the terminal open the model is not advanced, so no polls pile up
            // for the next client.
            if (!ClientPresent()) {
                Present = false;
                Pause(5);
                continue;
            }
            if (!Present) {
                // A new opening of the line: nothing left over from the last one.
                Present = true;
                // Has to come before the first read, or leftovers of the last session would reach
                // the freshly reset model.
                tcflush(Master, TCIOFLUSH);
                Model.LineOpened(NowNs() / 1000);
            }
            // Reading comes before Advance so that, with pacing, the model knows how long the
            // incoming bytes hold the line before it times its answer.
            ReadAvailable();
            TBytes out;
            const std::int64_t next = Model.Advance(NowNs() / 1000, out);
            if (!out.empty()) Send(out);
            // Rounded down to whole milliseconds: 700 us left gives 0, so the loop comes round
            // again rather than oversleep.
            const std::int64_t leftMs = (next - NowNs() / 1000) / 1000;
            // The cap of 10 ms lets the loop notice a hang-up or the end time soon, and brings the
            // model's far-off "never" into the range of an int.
            Wait(static_cast<int>(std::clamp<std::int64_t>(leftMs, 0, 10)));
        }
    }

    // Bytes that reached the line before the stop still reach the device:
    // whoever stops it is done talking and reads the log and the dump next.
    void Settle()
    {
        if (!Present) return;
        ReadAvailable();
        // The answers are collected here and thrown away; what counts is what the commands do to
        // the memory and the log.
        TBytes out;
        Model.Advance(std::max(NowNs(), LineFreeNs) / 1000, out);
    }

    // Writes the whole memory anew each time, so after a successful call the file matches the
    // model. An open that failed leaves the stream in error, so the check after the flush covers
    // open, write and flush together.
    void Dump() const
    {
        if (O.DumpFile.empty()) return;
        std::ofstream f(O.DumpFile, std::ios::binary | std::ios::trunc);
        const TBytes& memory = Model.Memory();
        f.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
        // Whoever reads the dump would otherwise judge a stale or empty file.
        if (!f.flush()) std::cerr << "tkv-devsim: cannot write " << O.DumpFile << "\n";
    }

    void PrintStats() const
    {
        std::fprintf(stderr, "tkv-devsim: %lu polls, %lu commands\n", Model.Polls, Model.Commands);
    }

private:
    // An EndNs of 0 stands for no limit, not for a time already past.
    bool Stopping() const { return gStop || (EndNs && NowNs() >= EndNs); }

    // Cut short at the end time so that a pause does not carry the run beyond it.
    void Pause(int ms) { SleepUntilNs(std::min<std::int64_t>(NowNs() + ms * 1000000LL, EndNs ? EndNs : INT64_MAX)); }

    // The other side has the terminal open: no hang-up on our side. Bytes it
    // left are still served; a dropped line has none to serve, and some
    // systems report a hung-up line as readable for good.
    bool ClientPresent()
    {
        // POLLHUP is reported without being asked for, and the timeout of 0 makes this a mere
        // look.
        pollfd p{Master, POLLIN, 0};
        // An interrupted poll says nothing about the client, so the last known state stands;
        // otherwise a signal could look like a new opening and reset the model.
        if (poll(&p, 1, 0) < 0) return Present;
        return !(p.revents & POLLHUP) || ((p.revents & POLLIN) && !Model.Dropped());
    }

    // Empties the terminal. It relies on the master being non-blocking: the loop ends when a read
    // finds nothing or fails.
    void ReadAvailable()
    {
        std::uint8_t buf[1024];
        for (;;) {
            const ssize_t n = read(Master, buf, sizeof buf);
            if (n <= 0) return;
            Model.Receive(buf, static_cast<std::size_t>(n), NowNs() / 1000);
            if (O.Pace) {
                // The program's bytes come through the terminal at once; on a
                // real line they take their time, and the answer waits for them.
                LineFreeNs = std::max(NowNs(), LineFreeNs) + n * kByteNs;
                Model.LineBusyUntil(LineFreeNs / 1000);
            }
        }
    }

    // Returns early on input. The result is not needed, as the next round of Run checks the client
    // and reads anyway.
    void Wait(int timeoutMs)
    {
        pollfd p{Master, POLLIN, 0};
        poll(&p, 1, timeoutMs);
    }

    void Log(const char* dir, const TBytes& f) const
    {
        if (!O.Verbose) return;
        std::fprintf(stderr, "%s", dir);
        for (std::uint8_t b : f) std::fprintf(stderr, " %02X", b);
        std::fprintf(stderr, "\n");
    }

    // With pacing the line is modelled on a timeline of its own: bytes start
    // when the line is free (not when this process happens to wake) and each
    // byte is handed over at the end of its character time, as a receiving
    // UART would see it.
    void Send(const TBytes& f)
    {
        Log(">", f);
        // Shared with ReadAvailable: an answer starts no earlier than the end of the bytes that
        // came in.
        std::int64_t t0 = O.Pace ? std::max(NowNs(), LineFreeNs) : 0;
        std::size_t off = 0;
        while (off < f.size() && !gStop) {
            // Byte 0 is due one character time after t0, byte 1 after two. Counting from t0 keeps
            // one late wake-up from delaying all the bytes after it.
            if (O.Pace) SleepUntilNs(t0 + std::int64_t(off + 1) * kByteNs);
            std::size_t chunk = O.Pace ? 1 : f.size() - off;
            ssize_t n = write(Master, f.data() + off, chunk);
            // A write may take part of the chunk; the loop goes on from the first byte not taken.
            if (n > 0) {
                off += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The terminal's buffer is full because the client is not reading. Wait briefly for
            // room and try again; the loop condition still lets a stop request through.
            if (n < 0 && errno == EAGAIN) {
                pollfd p{Master, POLLOUT, 0};
                poll(&p, 1, 10);
                if (p.revents & POLLHUP) break; // nobody listens: the bytes are lost
                continue;
            }
            break;
        }
        // Booked from t0, not from the clock, so delays of this process do not add up on the
        // modelled line.
        if (O.Pace) LineFreeNs = t0 + std::int64_t(f.size()) * kByteNs;
    }

    const TOptions& O;
    int Master;
    tkv::devsim::TDeviceModel Model;
    // When the paced line is next free, in nanoseconds; bytes in both directions move it on.
    std::int64_t LineFreeNs = 0;
    std::int64_t EndNs = 0;
    // Whether the last round saw a client; the change from false to true is what counts as opening
    // the line.
    bool Present = false;
};

// Returns exactly size bytes: contents that are too short leave the rest at 0xFF, and longer ones
// are cut with a warning. FlagSet matters for the preset images alone, not for a memory file.
TBytes BuildMemory(const TOptions& o, std::size_t size)
{
    TBytes mem(size, 0xFF);
    TBytes content;
    if (!o.MemoryFile.empty()) {
        std::ifstream f(fs::path(o.MemoryFile), std::ios::binary);
        // Caught in main, which prints the message and ends with 1.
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

// Returns the master and puts the slave's path in slave, or returns -1.
int OpenMaster(std::string& slave)
{
    // O_NOCTTY keeps the new terminal from becoming this process's controlling terminal.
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
    // Raw mode turns off echo and the translation of line ends; otherwise the device could receive
    // its own frames back and binary bytes would be changed on the way.
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    close(s);
    // ReadAvailable reads until a read fails, and Send expects EAGAIN when the buffer is full; a
    // blocking master would hang both.
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    return m;
}

} // namespace

// Returns 2 for bad options, 1 when memory, terminal or link cannot be set up, and 0 after a
// normal run.
int main(int argc, char** argv)
{
    auto opts = ParseArgs(argc, argv);
    if (!opts) return 2;
    const TOptions& o = *opts;

    std::size_t size = tkv::devsim::MemorySizeOf(o.MemoryKind, o.SizeCode);
    // Kind 3, for instance, has no defined size and gets 4096 bytes, while the status reply still
    // announces the kind and code as given.
    if (size == 0) size = 4096; // the device announces no usable size; keep something to serve
    TBytes memory;
    try {
        // Done before the terminal and the link exist, so an unreadable memory file leaves nothing
        // to clean up.
        memory = BuildMemory(o, size);
    } catch (const std::exception& e) {
        std::cerr << "tkv-devsim: " << e.what() << "\n";
        return 1;
    }

    // Installed before the path is printed, so whoever reads the path can stop the program and
    // still get an orderly end.
    struct sigaction sa {};
    sa.sa_handler = OnSignal; // no SA_RESTART: waits end at once
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // If the reader of the output goes away, writing fails with an error instead of killing the
    // process before its cleanup.
    std::signal(SIGPIPE, SIG_IGN);

    std::string slave;
    int master = OpenMaster(slave);
    if (master < 0) {
        std::cerr << "tkv-devsim: cannot create a pseudo-terminal: " << std::strerror(errno) << "\n";
        return 1;
    }
    if (!o.LinkPath.empty()) {
        std::error_code ec;
        // A link left from an earlier run would make the creation fail. The creation sets ec
        // afresh, so the removal's result does not count.
        fs::remove(o.LinkPath, ec);
        fs::create_symlink(slave, o.LinkPath, ec);
        if (ec) {
            std::cerr << "tkv-devsim: cannot create " << o.LinkPath << ": " << ec.message() << "\n";
            close(master);
            return 1;
        }
    }
    // Printed once the link is in place, and flushed so that a program reading through a pipe gets
    // it at once.
    std::cout << slave << std::endl;

    std::int64_t end = o.ExitAfterMs ? NowNs() + o.ExitAfterMs * 1000000LL : 0;
    TDriver device(o, master, std::move(memory));
    device.Run(end);
    // The order matters: Settle can still store blocks, and the dump after it has to contain them.
    device.Settle();
    device.Dump();
    if (o.Verbose || o.Stats) device.PrintStats();

    if (!o.LinkPath.empty()) {
        std::error_code ec;
        fs::remove(o.LinkPath, ec);
    }
    close(master);
    return 0;
}
