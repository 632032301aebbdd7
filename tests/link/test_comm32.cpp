#include "base/RealTimeLoop.h"
#include "link/Comm32.h"
#include "link/PD.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <thread>

using namespace tkv;
using tkvtest::NowMs;
using tkvtest::TPtyPair;

namespace {

int OpenFdCount()
{
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// Serves the loop on this thread until pred holds or timeoutMs passed.
bool RunUntil(TRealTimeLoop& loop, const std::function<bool()>& pred, int timeoutMs)
{
    std::int64_t end = NowMs() + timeoutMs;
    while (!pred()) {
        if (NowMs() >= end) return false;
        if (loop.ProcessPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string OpenError(TComm32& port)
{
    try {
        port.OpenPort();
    } catch (const ECommsError& e) {
        return e.what();
    }
    return {};
}

class Comm32Pty : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Pty.Ok());
        Port.CommPort = Pty.SlavePath;
        Port.BaudRate = 10417;
        Port.OnReceiveData = [this](const std::uint8_t* b, std::uint16_t n) {
            Received.insert(Received.end(), b, b + n);
            ++Deliveries;
            if (std::this_thread::get_id() != MainThread) OffMainThread = true;
        };
        Port.OnRequestHangup = [this] {
            ++Hangups;
            if (std::this_thread::get_id() != MainThread) OffMainThread = true;
        };
    }

    TPtyPair Pty;
    TRealTimeLoop Loop;
    TComm32 Port{Loop};
    std::vector<std::uint8_t> Received;
    int Deliveries = 0;
    int Hangups = 0;
    bool OffMainThread = false;
    std::thread::id MainThread = std::this_thread::get_id();
};

std::vector<std::uint8_t> Pattern(std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return v;
}

struct TLines final : IStatusLog {
    std::vector<std::string> Lines;
    void AddStatus(const std::string& Text) override
    {
        Lines.push_back(Text);
        Lines.push_back("");
    }
    void Append(const std::string& Text) override { Lines.push_back(Text); }
};

// The line the engine writes after "Ошибка открытия порта...", or what it
// wrote instead.
std::string OpenFailureLineOf(const std::string& PortName)
{
    TRealTimeLoop loop;
    TLines log;
    TPD pd(loop, log, 5000);
    if (pd.Connect(PortName)) return "opened";
    if (log.Lines.size() < 2 || log.Lines[0] != "Ошибка открытия порта. Возможно, устройство не поддерживается")
        return "no open failure";
    return log.Lines[1];
}

// The same in a child process with the rights of nobody; "" when the rights
// cannot be dropped.
std::string OpenFailureLineAsNobody(const std::string& PortName)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        const std::string line = OpenFailureLineOf(PortName);
        (void)!write(fds[1], line.data(), line.size());
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return out;
}

} // namespace

TEST(Comm32Open, AFailedOpeningNamesThePortAndTheReason)
{
    TPtyPair held;
    ASSERT_TRUE(held.Ok());
    TRealTimeLoop loop;
    TComm32 holder(loop);
    holder.CommPort = held.SlavePath;
    holder.BaudRate = 10417;
    ASSERT_TRUE(holder.OpenPort());

    struct TCase {
        std::string Port;
        std::string Line;
    };
    const TCase cases[] = {
        {"/dev/tkv-no-such-port", "Порт /dev/tkv-no-such-port не найден: устройство не подключено."},
        // Held with the exclusive lock by another opening.
        {held.SlavePath, "Порт " + held.SlavePath + " занят другой программой."},
        // A device that is no terminal is not even opened.
        {"/dev/null", "/dev/null не является последовательным портом."},
    };
    for (const TCase& c : cases) EXPECT_EQ(OpenFailureLineOf(c.Port), c.Line) << c.Port;
    holder.ClosePort();
    EXPECT_EQ(OpenFailureLineOf(held.SlavePath), "opened") << "a free pty is a port";

    // A port the user may not open: the hint to join the group that owns ports.
    TPtyPair locked;
    ASSERT_TRUE(locked.Ok());
    ASSERT_EQ(chmod(locked.SlavePath.c_str(), 0600), 0); // nobody else may open it
    const std::string noAccess = "Нет доступа к порту " + locked.SlavePath +
                                 ". Добавьте пользователя в группу dialout (sudo usermod -aG dialout $USER) и войдите "
                                 "в систему заново.";
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(locked.SlavePath.c_str(), 0), 0); // the owner's own pty
        EXPECT_EQ(OpenFailureLineOf(locked.SlavePath), noAccess);
        return;
    }
    // Root passes every permission check, so the opening runs as nobody; where
    // root may not become nobody (a restricted container) there is no case.
    const std::string line = OpenFailureLineAsNobody(locked.SlavePath);
    if (line.empty()) GTEST_SKIP() << "running as root and cannot drop to nobody: permission checks do not apply";
    EXPECT_EQ(line, noAccess);
}

TEST(Comm32Open, FailuresLeaveNothingOpen)
{
    TRealTimeLoop loop;
    auto dir = std::filesystem::temp_directory_path() / "tkv-comm32-файл";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "plain.txt") << "not a port";

    struct Case {
        std::string Path;
        const char* Message;
    } cases[] = {
        {(dir / "plain.txt").string(), "Задан не COM-порт"},
        {"/dev/null", "Задан не COM-порт"}, // a character device, but no terminal
        {(dir / "missing").string(), "Невозможно открыть порт!"},
        {"COM97", "Невозможно открыть порт!"},
    };
    for (const Case& c : cases) {
        TComm32 port(loop);
        port.CommPort = c.Path;
        int before = OpenFdCount();
        EXPECT_EQ(OpenError(port), c.Message) << c.Path;
        EXPECT_FALSE(port.Opened()) << c.Path;
        EXPECT_EQ(OpenFdCount(), before) << c.Path;
        EXPECT_FALSE(port.WriteData(reinterpret_cast<const std::uint8_t*>("x"), 1));
        port.ClosePort(); // closing a closed port does nothing
    }
    std::filesystem::remove_all(dir);
}

TEST_F(Comm32Pty, OpenIsExclusiveAndReopenable)
{
    ASSERT_TRUE(Port.OpenPort());
    EXPECT_TRUE(Port.Opened());

    // Opened twice by us: the open port is left as it was.
    EXPECT_EQ(OpenError(Port), "Заданный порт уже открыт!");
    EXPECT_TRUE(Port.Opened());

    TComm32 other(Loop);
    other.CommPort = Pty.SlavePath;
    other.BaudRate = 10417;
    EXPECT_EQ(OpenError(other), "Невозможно открыть порт!");
    EXPECT_FALSE(other.Opened());

    // The first port still works.
    static const std::uint8_t frame[] = {0xD3, 0x02, 0x8B, 0x00, 0x60};
    ASSERT_TRUE(Port.WriteData(frame, sizeof frame));
    EXPECT_EQ(Pty.Receive(5, 2000), std::vector<std::uint8_t>(frame, frame + 5));

    // Once closed, the port is free for the next one.
    Port.ClosePort();
    EXPECT_FALSE(Port.Opened());
    EXPECT_TRUE(other.OpenPort());
    other.ClosePort();
}

TEST_F(Comm32Pty, RateIsStoredAndSettingsApplyOnOpen)
{
    Port.BaudRate = 9600;
    Port.SetBaudRate(10417); // closed: only stored
    Port.SetParity(pNone);
    EXPECT_EQ(Port.ActualBaudRate(), 0u);
    ASSERT_TRUE(Port.OpenPort());
    EXPECT_EQ(Port.ActualBaudRate(), 10417u);

    // The line is raw: no echo, no translation of CR/LF.
    // (The master's terminal calls reach the slave's settings.)
    termios t{};
    ASSERT_EQ(tcgetattr(Pty.Master, &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    EXPECT_EQ(t.c_oflag & OPOST, tcflag_t(0));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), tcflag_t(0));

    // While open a new rate takes effect at once.
    EXPECT_TRUE(Port.SetBaudRate(19200));
    EXPECT_EQ(Port.ActualBaudRate(), 19200u);

    // A pty has no modem lines: the engine's SETRTS/CLRDTR fail quietly.
    EXPECT_FALSE(Port.EscapeFunction(SETRTS));
    EXPECT_FALSE(Port.EscapeFunction(CLRDTR));
    EXPECT_TRUE(Port.Opened());
}

TEST_F(Comm32Pty, RefusedSettingsCloseThePort)
{
    Port.ByteSize = sz_4;
    EXPECT_EQ(OpenError(Port), "Неверно заданы параметры порта!");
    EXPECT_FALSE(Port.Opened());
    Port.ByteSize = sz_8;
    EXPECT_TRUE(Port.OpenPort());
}

TEST_F(Comm32Pty, ReceivedBytesReachTheMainThreadIntact)
{
    ASSERT_TRUE(Port.OpenPort());
    // The main thread is busy while the device sends three bursts: each
    // delivery must keep its own bytes until its handler runs.
    std::vector<std::uint8_t> all;
    for (int burst = 0; burst < 3; ++burst) {
        std::vector<std::uint8_t> bytes(100 + burst * 50, static_cast<std::uint8_t>(0xA0 + burst));
        ASSERT_TRUE(Pty.Send(bytes));
        all.insert(all.end(), bytes.begin(), bytes.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A burst longer than any one hand-over buffer arrives whole as well.
    std::vector<std::uint8_t> burst = Pattern(20000);
    ASSERT_TRUE(Pty.Send(burst));
    all.insert(all.end(), burst.begin(), burst.end());
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return Received.size() >= all.size(); }, 2000));
    EXPECT_EQ(Received, all);
    EXPECT_GE(Deliveries, 2);
    EXPECT_FALSE(OffMainThread);
    EXPECT_EQ(Hangups, 0);
}

TEST_F(Comm32Pty, LargeWritesArriveWholeAndInOrder)
{
    ASSERT_TRUE(Port.OpenPort());
    // Far more than the pty takes at once: the writer must go on after short
    // writes and full queues.
    std::vector<std::uint8_t> big = Pattern(65535);
    std::vector<std::uint8_t> small = {1, 2, 3, 4, 5};
    ASSERT_TRUE(Port.WriteData(big.data(), static_cast<std::uint16_t>(big.size())));
    ASSERT_TRUE(Port.WriteData(small.data(), static_cast<std::uint16_t>(small.size())));
    std::vector<std::uint8_t> expected = big;
    expected.insert(expected.end(), small.begin(), small.end());
    std::vector<std::uint8_t> got = Pty.Receive(expected.size(), 5000);
    Port.ClosePort(); // the buffers must outlive the writer's use of them
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(Comm32Pty, CloseSendsQueuedFramesFirst)
{
    ASSERT_TRUE(Port.OpenPort());
    // A long transfer is still on its way when the two last frames are queued
    // and the port is closed: none of it may be dropped.
    std::vector<std::uint8_t> big = Pattern(65535);
    static const std::uint8_t leave[] = {0xD3, 0x02, 0x8F, 0x00, 0x64};
    std::vector<std::uint8_t> expected = big;
    expected.insert(expected.end(), leave, leave + 5);
    expected.insert(expected.end(), leave, leave + 5);

    std::vector<std::uint8_t> got;
    std::thread device([&] { got = Pty.Receive(expected.size(), 5000); });
    ASSERT_TRUE(Port.WriteData(big.data(), static_cast<std::uint16_t>(big.size())));
    ASSERT_TRUE(Port.WriteData(leave, sizeof leave));
    ASSERT_TRUE(Port.WriteData(leave, sizeof leave));
    Port.ClosePort();
    device.join();
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
}

TEST_F(Comm32Pty, CloseIsBoundedWhenTheLineTakesNothing)
{
    Port.CloseDrainMs = 200;
    ASSERT_TRUE(Port.OpenPort());
    std::vector<std::uint8_t> big = Pattern(65535);
    ASSERT_TRUE(Port.WriteData(big.data(), static_cast<std::uint16_t>(big.size())));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::int64_t t0 = NowMs();
    Port.ClosePort();
    EXPECT_LT(NowMs() - t0, 1000);
    EXPECT_FALSE(Port.Opened());
}

TEST_F(Comm32Pty, CloseWhileReaderWaitsIsPrompt)
{
    ASSERT_TRUE(Port.OpenPort());
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // reader is in its wait
    std::int64_t t0 = NowMs();
    Port.ClosePort();
    EXPECT_LT(NowMs() - t0, 250);
    EXPECT_FALSE(Port.Opened());
    EXPECT_FALSE(Port.WriteData(reinterpret_cast<const std::uint8_t*>("x"), 1));
}

TEST_F(Comm32Pty, OtherSideClosingRequestsHangup)
{
    ASSERT_TRUE(Port.OpenPort());
    Pty.CloseMaster();
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return Hangups > 0; }, 2000));
    EXPECT_FALSE(OffMainThread);
    // The port stays open until its owner closes it.
    EXPECT_TRUE(Port.Opened());
    Port.ClosePort();
    EXPECT_FALSE(Port.Opened());
}

TEST_F(Comm32Pty, SilenceRequestsHangupButKeepsListening)
{
    Port.SilenceHangupMs = 100;
    ASSERT_TRUE(Port.OpenPort());
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return Hangups > 0; }, 2000));
    EXPECT_TRUE(Port.Opened());
    // A device that speaks up later is still heard.
    ASSERT_TRUE(Pty.Send({0xD3, 0x02, 0x00, 0x00, 0xD5}));
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return Received.size() >= 5; }, 2000));
    EXPECT_EQ(Received.size(), 5u);
}

TEST_F(Comm32Pty, NothingIsDeliveredAfterClose)
{
    ASSERT_TRUE(Port.OpenPort());
    ASSERT_TRUE(Pty.Send({1, 2, 3}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // posted, not yet run
    Port.ClosePort();
    Loop.ProcessPending();
    EXPECT_EQ(Deliveries, 0);

    // Nor after the port is gone: the pending call must not touch it.
    auto port = std::make_unique<TComm32>(Loop);
    bool called = false;
    port->CommPort = Pty.SlavePath;
    port->OnReceiveData = [&](const std::uint8_t*, std::uint16_t) { called = true; };
    ASSERT_TRUE(port->OpenPort());
    ASSERT_TRUE(Pty.Send({4, 5, 6}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port.reset();
    Loop.ProcessPending();
    EXPECT_FALSE(called);

    // A new opening gets its deliveries again.
    ASSERT_TRUE(Port.OpenPort());
    ASSERT_TRUE(Pty.Send({7, 8}));
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return Received.size() >= 2; }, 2000));
    EXPECT_EQ(Received, (std::vector<std::uint8_t>{7, 8}));
}
