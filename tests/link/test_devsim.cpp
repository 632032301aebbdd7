// The device simulator, driven by hand-written frames.
#include "formats/Samples.h"
#include "support/Pty.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;
using tkvtest::NowMs;
using tkvtest::TChildProcess;
using TBytes = std::vector<std::uint8_t>;

namespace {

TBytes ServiceFrame(std::uint8_t code, const TBytes& payload)
{
    TBytes f(3 + payload.size());
    f[0] = 0xD3;
    f[1] = static_cast<std::uint8_t>(payload.size() + 1);
    f[2] = code;
    std::copy(payload.begin(), payload.end(), f.begin() + 3);
    unsigned sum = 0;
    for (auto b : f) sum += b;
    f.push_back(static_cast<std::uint8_t>(sum));
    return f;
}

// The program's side of the line, opened on the simulator's terminal.
class TLine {
public:
    explicit TLine(const std::string& path)
    {
        Fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (Fd >= 0) {
            termios t{};
            tcgetattr(Fd, &t);
            cfmakeraw(&t);
            tcsetattr(Fd, TCSANOW, &t);
        }
    }
    ~TLine()
    {
        if (Fd >= 0) close(Fd);
    }
    bool Ok() const { return Fd >= 0; }

    void Send(const TBytes& f) { ASSERT_EQ(write(Fd, f.data(), f.size()), ssize_t(f.size())); }

    // The next whole frame of any marker with a right sum; bytes that start
    // no such frame are counted as stray.
    std::optional<TBytes> Next(int timeoutMs)
    {
        std::int64_t end = NowMs() + timeoutMs;
        for (;;) {
            while (!Rx.empty()) {
                std::uint8_t m = Rx[0];
                if ((m == 0xD3 || m == 0x02 || m == 0x03) && Rx.size() >= 2 && Rx[1] >= 2) {
                    std::size_t len = Rx[1] + 3u;
                    if (Rx.size() < len) break;
                    unsigned sum = 0;
                    for (std::size_t i = 0; i + 1 < len; ++i) sum += Rx[i];
                    if (static_cast<std::uint8_t>(sum) == Rx[len - 1]) {
                        TBytes f(Rx.begin(), Rx.begin() + std::ptrdiff_t(len));
                        Rx.erase(Rx.begin(), Rx.begin() + std::ptrdiff_t(len));
                        return f;
                    }
                } else if ((m == 0xD3 || m == 0x02 || m == 0x03) && Rx.size() < 2) {
                    break;
                }
                Rx.erase(Rx.begin());
                ++Stray;
            }
            std::int64_t left = end - NowMs();
            if (left <= 0) return std::nullopt;
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            std::uint8_t buf[512];
            ssize_t n = read(Fd, buf, sizeof buf);
            if (n > 0) Rx.insert(Rx.end(), buf, buf + n);
        }
    }

    // The next service frame with this code, skipping polls and the like.
    std::optional<TBytes> Await(std::uint8_t code, int timeoutMs = 2000)
    {
        std::int64_t end = NowMs() + timeoutMs;
        while (NowMs() < end) {
            auto f = Next(static_cast<int>(end - NowMs()));
            if (f && (*f)[0] == 0xD3 && (*f)[2] == code) return f;
        }
        return std::nullopt;
    }

    // Sends the command at the device's next turn and waits for the reply.
    std::optional<TBytes> Exchange(const TBytes& command, std::uint8_t replyCode)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            auto poll = Next(2000);
            if (!poll) return std::nullopt;
            if ((*poll)[0] != 0xD3 || ((*poll)[2] != 0x00 && (*poll)[2] != 0x80)) continue;
            Send(command);
            return Await(replyCode);
        }
        return std::nullopt;
    }

    int Fd = -1;
    TBytes Rx;
    int Stray = 0;
};

class DevSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tkv-devsim-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
    }
    void TearDown() override { fs::remove_all(Dir); }

    std::unique_ptr<TChildProcess> Start(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::string(TKV_BIN_DIR) + "/tkv-devsim");
        args.push_back("--exit-after-ms");
        args.push_back("20000");
        auto sim = std::make_unique<TChildProcess>(args);
        Slave = sim->ReadLine(3000);
        return sim;
    }

    fs::path Dir;
    std::string Slave;
};

TBytes Slice(const TBytes& f, std::size_t from, std::size_t count)
{
    return TBytes(f.begin() + std::ptrdiff_t(from), f.begin() + std::ptrdiff_t(from + count));
}

} // namespace

TEST_F(DevSim, ReadsAndWritesItsMemoryInProgrammingMode)
{
    fs::path dump = Dir / "память.bin";
    auto sim = Start({"--dump", dump.string()});
    ASSERT_FALSE(Slave.empty());
    TLine line(Slave);
    ASSERT_TRUE(line.Ok());

    // Normal mode: polls with code 0x00, and it stays there until asked.
    auto poll = line.Await(0x00);
    ASSERT_TRUE(poll);
    EXPECT_EQ(*poll, (TBytes{0xD3, 0x02, 0x00, 0x00, 0xD5}));

    // Entering programming mode is answered with a programming-mode poll.
    auto enter = line.Exchange(ServiceFrame(0x80, {0}), 0x80);
    ASSERT_TRUE(enter);

    // Controller preset: type 2, flash with size code 1 (2048 bytes).
    auto status = line.Exchange({0xD3, 0x02, 0x8B, 0x00, 0x60}, 0x8B);
    ASSERT_TRUE(status);
    ASSERT_GE(status->size(), 11u);
    EXPECT_EQ((*status)[3] >> 4, 2);
    EXPECT_EQ((*status)[5], 0x01);
    EXPECT_NE((*status)[6], 0); // a status byte is there

    TBytes memory = tkv::samples::MakeControllerImage(1000, 64, 32);
    auto block0 = line.Exchange({0xD3, 0x02, 0x81, 0x00, 0x56}, 0x81);
    ASSERT_TRUE(block0);
    ASSERT_EQ(block0->size(), 21u);
    EXPECT_EQ((*block0)[3], 0);
    EXPECT_EQ(Slice(*block0, 4, 16), Slice(memory, 0, 16));

    // EEPROM codes do not reach a flash memory.
    line.Send(ServiceFrame(0x85, {0}));
    EXPECT_FALSE(line.Await(0x85, 200));

    TBytes data(16);
    for (int i = 0; i < 16; ++i) data[i] = static_cast<std::uint8_t>(0x10 + i);
    TBytes write = {5};
    write.insert(write.end(), data.begin(), data.end());
    auto written = line.Exchange(ServiceFrame(0x82, write), 0x82);
    ASSERT_TRUE(written);
    EXPECT_EQ(Slice(*written, 3, 17), write);
    auto back = line.Exchange(ServiceFrame(0x81, {5}), 0x81);
    ASSERT_TRUE(back);
    EXPECT_EQ(Slice(*back, 4, 16), data);

    // Leaving programming mode brings the normal polls back.
    line.Send(ServiceFrame(0x8F, {0}));
    EXPECT_TRUE(line.Await(0x00));

    EXPECT_EQ(sim->Stop(), 0);
    std::ifstream f(dump, std::ios::binary);
    TBytes dumped((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(dumped.size(), 2048u);
    EXPECT_EQ(Slice(dumped, 80, 16), data);
    EXPECT_EQ(Slice(dumped, 0, 16), Slice(memory, 0, 16));
    EXPECT_EQ(line.Stray, 0);
}

TEST_F(DevSim, FamiliesAndFaults)
{
    {
        // A signal device: type 6, EEPROM of 256 bytes, read with 0x85.
        auto sim = Start({"--family", "signal"});
        TLine line(Slave);
        ASSERT_TRUE(line.Ok());
        ASSERT_TRUE(line.Exchange(ServiceFrame(0x80, {0}), 0x80));
        auto status = line.Exchange(ServiceFrame(0x8B, {0}), 0x8B);
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)[3] >> 4, 6);
        EXPECT_EQ((*status)[5], 0x14);
        auto block = line.Exchange(ServiceFrame(0x85, {0}), 0x85);
        ASSERT_TRUE(block);
        EXPECT_EQ(Slice(*block, 5, 4), (TBytes{'G', 'R', 'W', 's'}));
        // Past the memory's end nothing is answered.
        EXPECT_FALSE(line.Exchange(ServiceFrame(0x85, {16}), 0x85));
    }
    {
        auto sim = Start({"--first-marker-02"});
        TLine line(Slave);
        auto first = line.Next(2000);
        ASSERT_TRUE(first);
        EXPECT_EQ((*first)[0], 0x02);
    }
    {
        // Bad replies carry the previous index; then the right one comes.
        auto sim = Start({"--bad-replies", "1", "--write-reply-83"});
        TLine line(Slave);
        ASSERT_TRUE(line.Exchange(ServiceFrame(0x80, {0}), 0x80));
        auto bad = line.Exchange(ServiceFrame(0x81, {0}), 0x81);
        ASSERT_TRUE(bad);
        EXPECT_EQ((*bad)[3], 0xFF);
        TBytes write(17, 0x5A);
        write[0] = 2;
        auto good = line.Exchange(ServiceFrame(0x82, write), 0x83);
        ASSERT_TRUE(good);
        EXPECT_EQ(Slice(*good, 3, 17), write);
    }
    {
        // Noise and marker-0x03 frames around the polls; the protocol goes on.
        auto sim = Start({"--noise", "--marker-03"});
        TLine line(Slave);
        bool saw03 = false;
        for (int i = 0; i < 12; ++i) {
            auto f = line.Next(2000);
            ASSERT_TRUE(f);
            saw03 = saw03 || (*f)[0] == 0x03;
        }
        EXPECT_TRUE(saw03);
        EXPECT_GT(line.Stray, 0);
        EXPECT_TRUE(line.Exchange(ServiceFrame(0x80, {0}), 0x80));
    }
    {
        auto sim = Start({"--silent"});
        TLine line(Slave);
        EXPECT_FALSE(line.Next(300));
    }
}

TEST_F(DevSim, PacesBytesAtTheLineRate)
{
    for (bool pace : {false, true}) {
        auto sim = Start(pace ? std::vector<std::string>{"--pace"} : std::vector<std::string>{});
        TLine line(Slave);
        ASSERT_TRUE(line.Ok());
        // Time from the first to the fifth byte of a poll, over a few polls: a
        // busy machine may let this process read a paced frame in one go, but
        // not every time.
        std::int64_t widest = 0;
        int frames = 0;
        std::vector<std::int64_t> at;
        std::int64_t end = NowMs() + 3000;
        while (frames < 5 && NowMs() < end) {
            pollfd p{line.Fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            std::uint8_t buf[64];
            ssize_t n = read(line.Fd, buf, sizeof buf);
            std::int64_t now = tkvtest::NowMs();
            for (ssize_t i = 0; i < n; ++i) {
                if (at.empty() && buf[i] != 0xD3) continue;
                at.push_back(now);
                if (at.size() == 5) {
                    widest = std::max(widest, at[4] - at[0]);
                    at.clear();
                    ++frames;
                }
            }
        }
        ASSERT_EQ(frames, 5);
        // Five characters of 0.96 ms: the last comes about 4 ms after the first.
        if (pace)
            EXPECT_GE(widest, 3);
        else
            EXPECT_LE(widest, 2);
    }
}

TEST_F(DevSim, ServesThroughALinkAndEndsByItself)
{
    fs::path link = Dir / "com7";
    TChildProcess sim({std::string(TKV_BIN_DIR) + "/tkv-devsim", "--link", link.string(), "--exit-after-ms", "300"});
    std::string slave = sim.ReadLine(3000);
    ASSERT_FALSE(slave.empty());
    EXPECT_EQ(fs::read_symlink(link), fs::path(slave));
    EXPECT_EQ(sim.Wait(3000), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    TChildProcess bad({std::string(TKV_BIN_DIR) + "/tkv-devsim", "--type", "x"});
    EXPECT_EQ(bad.Wait(3000), 2);
}
