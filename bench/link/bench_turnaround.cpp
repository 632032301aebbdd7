// Turnaround of the serial port: from the last byte of a device poll to our
// answer leaving, through a pty, the reader thread, the main loop and the
// writer thread. A minimal responder answers every 5-byte poll at once.
#include "core/RealTimeLoop.h"
#include "link/Comm32.h"
#include "support/Pty.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tkv;

namespace {

std::int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    int polls = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (polls <= 0) polls = 1000;
    const int warmup = 20;

    tkvtest::TPtyPair pty;
    if (!pty.Ok()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    TRealTimeLoop loop;
    TComm32 port(loop);
    port.CommPort = pty.SlavePath;
    port.BaudRate = 10417;

    static const std::uint8_t poll[] = {0xD3, 0x02, 0x00, 0x00, 0xD5};
    static const std::uint8_t answer[] = {0xD3, 0x02, 0x80, 0x00, 0x55};
    std::size_t pending = 0;
    port.OnReceiveData = [&](const std::uint8_t*, std::uint16_t n) {
        pending += n;
        while (pending >= sizeof poll) {
            pending -= sizeof poll;
            port.WriteData(answer, sizeof answer);
        }
    };
    port.OpenPort();

    std::vector<std::int64_t> us;
    us.reserve(static_cast<std::size_t>(polls));
    bool lost = false;
    std::thread device([&] {
        for (int i = 0; i < warmup + polls && !lost; ++i) {
            // The device pauses between polls, so the reader is back in its wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            pty.Send(std::vector<std::uint8_t>(poll, poll + sizeof poll));
            std::int64_t t0 = NowUs();
            auto got = pty.Receive(sizeof answer, 1000);
            std::int64_t t1 = NowUs();
            if (got.size() != sizeof answer) lost = true;
            if (i >= warmup) us.push_back(t1 - t0);
        }
        loop.Quit();
    });
    loop.Run();
    device.join();
    port.ClosePort();
    if (lost || us.empty()) {
        std::fprintf(stderr, "an answer did not come\n");
        return 1;
    }
    std::sort(us.begin(), us.end());
    auto pct = [&](double p) { return us[std::min(us.size() - 1, std::size_t(p * double(us.size())))]; };
    std::printf("turnaround over %zu polls: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", us.size(),
                pct(0.5) / 1000.0, pct(0.99) / 1000.0, us.back() / 1000.0);
    std::printf("median under 1 ms: %s\n", pct(0.5) < 1000 ? "yes" : "NO");
    return 0;
}
