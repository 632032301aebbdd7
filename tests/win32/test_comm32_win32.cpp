// The Windows serial port: opening failures, the DCB flags, and transfers on
// a pair of ports joined back to back (TKV_WIN32_COM_PAIR="COM7,COM8"; under
// Wine the two ends of a pty pair linked into dosdevices).
#include "base/RealTimeLoop.h"
#include "link/Comm32.h"
#include "link/Comm32Messages.h"
#include "link/Comm32_win32.h"
#include "link/PortFailure.h"
#include "link/PortNames.h"
#include "link/PortProbe.h"
#include "fsys/Paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tkv;

namespace {

std::string OpenError(TComm32& Port)
{
    try {
        Port.OpenPort();
    } catch (const ECommsError& e) {
        return e.what();
    }
    return {};
}

bool RunningUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

bool RunUntil(TRealTimeLoop& Loop, const std::function<bool()>& Done, int TimeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        if (Loop.ProcessPending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(Comm32Win32, OpeningFailuresRaiseTheirTextsAndLeaveNothingOpen)
{
    TRealTimeLoop loop;
    const fs::path dir = fs::temp_directory_path() / u8"порт-тест";
    fs::create_directories(dir);
    const fs::path file = dir / u8"обычный файл.txt";
    std::ofstream(file) << "x";

    struct TCase {
        std::string Port;
        const char* Message;
        std::string Line; // of a port by this name; "" any
    };
    const TCase cases[] = {
        {PathToUtf8(file), comm32msg::kNotACommPort, "X не является последовательным портом."},
        {"COM249", comm32msg::kCannotOpen, "Порт X не найден: устройство не подключено."},
        {PathToUtf8(dir), comm32msg::kCannotOpen, ""},
    };
    for (const TCase& c : cases) {
        TComm32 port(loop);
        port.CommPort = c.Port;
        EXPECT_EQ(OpenError(port), c.Message) << c.Port;
        EXPECT_FALSE(port.Opened()) << c.Port;
        // The system's code comes out with the failure.
        try {
            port.OpenPort();
            ADD_FAILURE() << c.Port << " opened";
        } catch (const ECommsError& e) {
            if (!c.Line.empty()) {
                EXPECT_EQ(OpenFailureLine("X", e), c.Line) << c.Port;
            }
            EXPECT_EQ(e.Code != 0, c.Message == comm32msg::kCannotOpen) << c.Port;
        }
    }
    // No handle of the file stayed open (an open file could not be removed).
    EXPECT_TRUE(fs::remove(file));
    fs::remove_all(dir);
}

TEST(Comm32Win32, ClosedPortStoresSettingsAndRefusesIo)
{
    TRealTimeLoop loop;
    TComm32 port(loop);
    static const std::uint8_t bytes[] = {1, 2, 3};
    EXPECT_FALSE(port.WriteData(bytes, sizeof bytes));
    EXPECT_FALSE(port.EscapeFunction(SETRTS));
    port.ClosePort();
    EXPECT_TRUE(port.SetBaudRate(10417));
    EXPECT_TRUE(port.SetParity(pEven));
    EXPECT_EQ(port.BaudRate, 10417u);
    EXPECT_EQ(port.Parity, pEven);
    EXPECT_EQ(port.ActualBaudRate(), 0u);
}

TEST(Comm32Win32, FlowControlChangesOnlyItsDcbBits)
{
    using namespace comm32win;
    struct TCase {
        TFlowControl Value;
        std::uint32_t Bits;
    };
    const TCase cases[] = {
        {fcNone, 0x0000},
        {fcHardware1, 0x2000},
        {fcHardware2, 0x3000},
        {fcSoftware, 0x0300},
    };
    const std::uint32_t others = 0xFFFFFFFFu & ~(kFlagsOutXInX | kRtsControlMask);
    for (const TCase& c : cases) {
        EXPECT_EQ(DcbFlagsWithFlowControl(kFlagBinary, c.Value), kFlagBinary | c.Bits) << c.Value;
        // Every other bit stays as it was, whatever the flow control was before.
        EXPECT_EQ(DcbFlagsWithFlowControl(0xFFFFFFFFu, c.Value), others | c.Bits) << c.Value;
        EXPECT_EQ(FlowControlOfDcbFlags(kFlagBinary | c.Bits), c.Value) << c.Value;
    }
    // Handshake with XON/XOFF still reads as the RTS setting.
    EXPECT_EQ(FlowControlOfDcbFlags(0x2300), fcHardware1);
}

TEST(Comm32Win32, ComNamesGoThroughTheDeviceNamespace)
{
    EXPECT_EQ(ResolvePortPath("COM5"), fs::path(L"\\\\.\\COM5"));
    EXPECT_EQ(ResolvePortPath("com12"), fs::path(L"\\\\.\\COM12"));
    EXPECT_EQ(ResolvePortPath("\\\\.\\COM3"), fs::path(L"\\\\.\\COM3"));
    EXPECT_EQ(ResolvePortPath("C:\\\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82"), fs::path(L"C:\\\u043f\u043e\u0440\u0442"));
    EXPECT_EQ(ComNameOfDevice(L"\\\\.\\COM7"), "COM7");
    EXPECT_EQ(ComNameOfDevice(L"C:\\x"), "");
}

// Two ports joined back to back, when the test stage provides them.
class Comm32Pair : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* pair = std::getenv("TKV_WIN32_COM_PAIR");
        const std::string text = pair ? pair : "";
        const auto comma = text.find(',');
        if (comma == std::string::npos) GTEST_SKIP() << "TKV_WIN32_COM_PAIR is not set";
        for (TComm32* p : {&A, &B}) {
            p->CommPort = p == &A ? text.substr(0, comma) : text.substr(comma + 1);
            p->SetBaudRate(10417);
        }
        B.OnReceiveData = [this](const std::uint8_t* Data, std::uint16_t Length) {
            Received.insert(Received.end(), Data, Data + Length);
            ++Deliveries;
        };
        ASSERT_TRUE(A.OpenPort());
        ASSERT_TRUE(B.OpenPort());
    }
    void TearDown() override
    {
        A.ClosePort();
        B.ClosePort();
    }

    TRealTimeLoop Loop;
    TComm32 A{Loop}, B{Loop};
    std::vector<std::uint8_t> Received;
    int Deliveries = 0;
};

TEST_F(Comm32Pair, SecondOpenRaisesAndKeepsThePortWorking)
{
    EXPECT_EQ(OpenError(A), comm32msg::kAlreadyOpen);
    EXPECT_TRUE(A.Opened());
    // Wine neither keeps devices exclusive nor sets odd rates on a pty.
    if (!RunningUnderWine()) {
        EXPECT_EQ(A.ActualBaudRate(), 10417u);
        // A port that is held cannot be probed open by anybody else.
        EXPECT_FALSE(CanOpenPort(A.CommPort));
        // ...and another opening says it is busy.
        TComm32 other(Loop);
        other.CommPort = A.CommPort;
        try {
            other.OpenPort();
            ADD_FAILURE() << "opened twice";
        } catch (const ECommsError& e) {
            EXPECT_EQ(OpenFailureLine("COM7", e), "Порт COM7 занят другой программой.");
        }
    }

    static const std::uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(A.WriteData(hello, sizeof hello));
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return Received.size() >= sizeof hello; }, 5000));
    EXPECT_EQ(Received, std::vector<std::uint8_t>(hello, hello + sizeof hello));
}

// Many writes, together larger than the driver queues and the hand-over
// buffer, arrive whole and in order; each delivery keeps its own bytes.
TEST_F(Comm32Pair, WritesArriveInOrder)
{
    std::vector<std::vector<std::uint8_t>> frames(40);
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        frames[i].resize(300 + i);
        for (std::size_t k = 0; k < frames[i].size(); ++k) frames[i][k] = std::uint8_t(i * 7 + k);
        expected.insert(expected.end(), frames[i].begin(), frames[i].end());
    }
    for (const auto& f : frames) ASSERT_TRUE(A.WriteData(f.data(), std::uint16_t(f.size())));
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return Received.size() >= expected.size(); }, 10000))
        << Received.size() << " of " << expected.size();
    EXPECT_EQ(Received, expected);
}

// The device is told to leave programming mode just before the port closes:
// what was queued must still reach the line.
TEST_F(Comm32Pair, CloseLetsQueuedOutputOut)
{
    // More than goes through at once, so that the writer is still busy.
    std::vector<std::uint8_t> block(60000);
    for (std::size_t k = 0; k < block.size(); ++k) block[k] = std::uint8_t(k * 13 + k / 256);
    for (std::size_t at = 0; at < block.size(); at += 3000) ASSERT_TRUE(A.WriteData(block.data() + at, 3000));
    A.ClosePort();
    EXPECT_FALSE(A.Opened());
    EXPECT_FALSE(A.WriteData(block.data(), 1));
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return Received.size() >= block.size(); }, 20000))
        << Received.size(); // a loaded machine under Wine moves 60 kB slowly
    EXPECT_EQ(Received, block);

    // And the port opens again.
    EXPECT_TRUE(A.OpenPort());
}

TEST_F(Comm32Pair, DeliveriesOfAClosedOpeningAreDropped)
{
    static const std::uint8_t bytes[] = {9, 8, 7};
    ASSERT_TRUE(A.WriteData(bytes, sizeof bytes));
    // Let the reader post without serving the loop, then close.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    B.ClosePort();
    Loop.ProcessPending();
    EXPECT_EQ(Deliveries, 0);
}

TEST_F(Comm32Pair, SilenceIsReportedAndReadingGoesOn)
{
    B.ClosePort();
    B.SilenceHangupMs = 300;
    int hangups = 0;
    B.OnRequestHangup = [&] { ++hangups; };
    ASSERT_TRUE(B.OpenPort());
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return hangups > 0; }, 5000));
    EXPECT_TRUE(B.Opened());

    static const std::uint8_t bytes[] = {1, 2, 3, 4};
    ASSERT_TRUE(A.WriteData(bytes, sizeof bytes));
    ASSERT_TRUE(RunUntil(
        Loop, [&] { return Received.size() >= sizeof bytes; }, 5000));
    EXPECT_EQ(Received, std::vector<std::uint8_t>(bytes, bytes + sizeof bytes));
}

} // namespace
