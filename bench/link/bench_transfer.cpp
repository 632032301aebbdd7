// Whole cable transfer against the device simulator pacing every byte at
// 10417 baud: read a 2048-byte controller configuration, fix it and write it
// back. Reports the time taken over the least time the line needs for the
// bytes that crossed it in both directions.
#include "base/RealTimeLoop.h"
#include "formats/DeviceImageFix.h"
#include "formats/Samples.h"
#include "link/Comm32.h"
#include "link/PD.h"
#include "link/PortNames.h"
#include "support/Pty.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace tkv;
namespace fs = std::filesystem;

namespace {

// The real port, counting the bytes that pass in either direction.
class TCountingPort final : public TSerialPortBase {
public:
    // The engine sees an ordinary port, while the real one sits inside. Received bytes are counted
    // first and then passed to whatever OnReceiveData holds at that moment, so the handler may be
    // set after construction.
    explicit TCountingPort(IEventLoop& Loop) : FInner(Loop)
    {
        FInner.OnReceiveData = [this](const std::uint8_t* b, std::uint16_t n) {
            Received += n;
            if (OnReceiveData) OnReceiveData(b, n);
        };
    }
    bool OpenPort() override
    {
        // The caller sets these fields on the wrapper, and the inner port learns of them only
        // here. A setting changed after opening has no effect until the next OpenPort.
        FInner.CommPort = CommPort;
        FInner.BaudRate = BaudRate;
        FInner.ByteSize = ByteSize;
        FInner.Parity = Parity;
        FInner.StopBits = StopBits;
        FInner.FlowControl = FlowControl;
        FInner.EventChar = EventChar;
        return FInner.OpenPort();
    }
    void ClosePort() override { FInner.ClosePort(); }
    bool WriteData(const std::uint8_t* Buffer, std::uint16_t Count) override
    {
        // Counts what was handed over, whatever the inner port then returns.
        Sent += Count;
        return FInner.WriteData(Buffer, Count);
    }
    bool EscapeFunction(int Code) override { return FInner.EscapeFunction(Code); }
    bool Opened() const override { return FInner.Opened(); }

    std::uint64_t Received = 0;
    std::uint64_t Sent = 0;

private:
    TComm32 FInner;
};

// Prints nothing, so the output holds only results, but keeps the last line to explain a failure.
class TQuietLog final : public IStatusLog {
public:
    void AddStatus(const std::string& text) override { Last = text; }
    void Append(const std::string& text) override { Last = text; }
    std::string Last;
};

} // namespace

int main()
{
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char tmpl[] = "/tmp/tkv-bench-transfer-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    fs::path dir = tmpl;
    // Must come before the first Connect: the simulators place their links com1 and com2 in this
    // folder, and the engine is asked for COM1 and COM2.
    setenv(kPortDirVariable, dir.c_str(), 1);

    // A configuration that fills the whole 2048-byte memory: the engine reads
    // and writes all 128 blocks.
    samples::TBytes memory = samples::MakeControllerDeviceMemory(2048, 2048, 64, 0, false);
    {
        // The inner block closes the file, and so flushes it, before the simulator is started on
        // it.
        std::ofstream f(dir / "memory.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    }
    tkvtest::TChildProcess sim({std::string(TKV_BIN_DIR) + "/tkv-devsim", "--pace", "--memory",
                                (dir / "memory.bin").string(), "--dump", (dir / "dump.bin").string(), "--link",
                                (dir / "com1").string(), "--exit-after-ms", "120000", "--stats"});
    // The simulator's first line is the sign that it is up; an empty answer within five seconds
    // counts as a failed start.
    if (sim.ReadLine(5000).empty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }

    TRealTimeLoop loop;
    TQuietLog log;
    // Stays 1 unless the whole round trip finishes, so every other way out reports failure.
    int result = 1;
    double seconds = 0;
    std::uint64_t bytes = 0;
    {
        auto port = std::make_unique<TCountingPort>(loop);
        // Taken before the port moves into the engine, which owns it from then on. Use it only
        // while the engine is alive, as in this block.
        TCountingPort* counter = port.get();
        TPD engine(loop, log, 5000, std::move(port));

        // The clock starts before Connect, so setting up the link is part of the measured time.
        auto t0 = std::chrono::steady_clock::now();
        bool read = false, written = false;
        engine.OnConfigRead = [&] {
            read = true;
            TFixUi ui{log};
            // The image is fixed in the engine's own memory and the write starts from inside the
            // read handler. If either step fails, the link is dropped and written stays false.
            if (FixDeviceImage(ui, engine.Image(), false) != TFixOutcome::Written || !engine.StartWrite())
                engine.Disconnect();
        };
        engine.OnConfigWritten = [&] {
            written = true;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            // Saved together with the time, so that later traffic cannot enter the ratio.
            bytes = counter->Received + counter->Sent;
            loop.Quit();
        };
        engine.OnDisconnect = [&] { loop.Quit(); };
        // A bounded run: the transfer takes a few seconds.
        loop.StartTimer(60000, [&] { loop.Quit(); });
        if (!engine.Connect("COM1")) {
            std::fprintf(stderr, "cannot connect: %s\n", log.Last.c_str());
            return 1;
        }
        loop.Run();
        // The loop also ends on a disconnect or a timeout, so only these flags tell whether the
        // transfer was completed.
        if (read && written) {
            // Ten bit times per byte: a start bit, eight data bits and a stop bit. 2048 bytes
            // alone would need 20480 / 10417, about 1.97 s. Adding both directions assumes that
            // the two sides take turns.
            double minimum = double(bytes) * 10.0 / 10417.0;
            std::printf("read, fix, write back and read-back check of a 2048-byte configuration: %.3f s\n", seconds);
            std::printf("bytes on the line %llu (received %llu, sent %llu), line minimum %.3f s\n",
                        static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(counter->Received),
                        static_cast<unsigned long long>(counter->Sent), minimum);
            // The target is only printed; missing it does not change the exit code.
            std::printf("ratio %.4f (target at most 1.05: %s)\n", seconds / minimum,
                        seconds / minimum <= 1.05 ? "yes" : "NO");
            result = 0;
        } else {
            std::fprintf(stderr, "transfer did not finish: %s\n", log.Last.c_str());
        }
        engine.Disconnect();
    }
    sim.Stop();

    // An already fixed controller (header of 64 bytes, body of 1000, trailer
    // of 32): the read goes on to the image's end to learn that it is whole,
    // where it once stopped behind the header.
    samples::TBytes fixed = samples::MakeControllerDeviceMemory(2048, 1000, 64, 32, true);
    {
        std::ofstream f(dir / "fixed.bin", std::ios::binary);
        f.write(reinterpret_cast<const char*>(fixed.data()), static_cast<std::streamsize>(fixed.size()));
    }
    tkvtest::TChildProcess fixedSim({std::string(TKV_BIN_DIR) + "/tkv-devsim", "--pace", "--memory",
                                     (dir / "fixed.bin").string(), "--link", (dir / "com2").string(), "--exit-after-ms",
                                     "60000"});
    if (fixedSim.ReadLine(5000).empty()) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    {
        // A loop of its own, because the outer one still holds its 60-second timer, which could
        // end this run early.
        TRealTimeLoop loop;
        TPD engine(loop, log, 5000);
        auto t0 = std::chrono::steady_clock::now();
        // Negative until the read completes, so a failed Connect, a disconnect and a timeout all
        // end in the error branch below.
        double readSeconds = -1;
        engine.OnConfigRead = [&] {
            readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            loop.Quit();
        };
        engine.OnDisconnect = [&] { loop.Quit(); };
        loop.StartTimer(30000, [&] { loop.Quit(); });
        if (engine.Connect("COM2")) loop.Run();
        if (readSeconds >= 0) {
            // Blocks of 16 bytes, rounded up, for a header of at least 37 bytes: a first byte of
            // 64 gives 79 / 16 = 4 blocks, and one below 37 gives 52 / 16 = 3.
            const std::size_t header = (std::max<std::size_t>(37, fixed[0]) + 15) / 16;
            const std::size_t blocks = engine.Device().BytesRead / 16;
            std::printf("already fixed controller: %zu blocks read in %.3f s from the start of the link (the header "
                        "alone: %zu blocks), %zu more\n",
                        blocks, readSeconds, header, blocks - header);
        } else {
            std::fprintf(stderr, "the read of the fixed controller did not finish: %s\n", log.Last.c_str());
            // Overrides a success of the first part: the program returns 0 only if both transfers
            // finish.
            result = 1;
        }
        engine.Disconnect();
    }
    fixedSim.Stop();
    // Comes after both simulators are stopped, since their memory files and links lie in this
    // folder.
    fs::remove_all(dir);
    return result;
}
