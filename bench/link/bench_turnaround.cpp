// Turnaround of the serial port: from the last byte of a device poll to our
// answer leaving, through a pty, the reader thread, the main loop and the
// writer thread. A minimal responder answers every 5-byte poll at once; with
// --engine the device link engine answers instead (each normal-mode poll gets
// its enter-programming-mode frame).
#include "base/RealTimeLoop.h"
#include "link/Comm32.h"
#include "link/PD.h"
#include "link/PortNames.h"
#include "support/Pty.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace tkv;

namespace {

class TNoLog final : public IStatusLog {
public:
    void AddStatus(const std::string&) override {}
    void Append(const std::string&) override {}
};

std::int64_t NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    int polls = 1000;
    bool useEngine = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") == 0)
            useEngine = true;
        else if (std::atoi(argv[i]) > 0)
            polls = std::atoi(argv[i]);
    }
    const int warmup = 20;

    tkvtest::TPtyPair pty;
    if (!pty.Ok()) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    TRealTimeLoop loop;
    static const std::uint8_t poll[] = {0xD3, 0x02, 0x00, 0x00, 0xD5};
    static const std::uint8_t answer[] = {0xD3, 0x02, 0x80, 0x00, 0x55};

    TNoLog log; // outlives the engine, which logs as it goes
    std::unique_ptr<TComm32> port;
    std::size_t pending = 0;
    std::filesystem::path dir;
    std::unique_ptr<TPD> engine;
    if (useEngine) {
        char tmpl[] = "/tmp/tkv-bench-turnaround-XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dir = tmpl;
        std::filesystem::create_symlink(pty.SlavePath, dir / "com1");
        setenv(kPortDirVariable, dir.c_str(), 1);
        engine = std::make_unique<TPD>(loop, log, 5000);
        if (!engine->Connect("COM1")) {
            std::fprintf(stderr, "the engine did not connect\n");
            return 1;
        }
    } else {
        port = std::make_unique<TComm32>(loop);
        port->CommPort = pty.SlavePath;
        port->BaudRate = 10417;
        port->OnReceiveData = [&](const std::uint8_t*, std::uint16_t n) {
            pending += n;
            while (pending >= sizeof poll) {
                pending -= sizeof poll;
                port->WriteData(answer, sizeof answer);
            }
        };
        port->OpenPort();
    }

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
    if (engine) engine->Disconnect();
    if (port) port->ClosePort();
    if (!dir.empty()) std::filesystem::remove_all(dir);
    if (lost || us.empty()) {
        std::fprintf(stderr, "an answer did not come\n");
        return 1;
    }
    std::sort(us.begin(), us.end());
    auto pct = [&](double p) { return us[std::min(us.size() - 1, std::size_t(p * double(us.size())))]; };
    std::printf("%s: ", useEngine ? "engine" : "minimal responder");
    std::printf("turnaround over %zu polls: median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", us.size(),
                pct(0.5) / 1000.0, pct(0.99) / 1000.0, us.back() / 1000.0);
    std::printf("median under 1 ms: %s\n", pct(0.5) < 1000 ? "yes" : "NO");
    return 0;
}
