// Throughput of the frame scan: back-to-back device frames, and noise that
// never forms a frame, at several stream sizes and delivery sizes. Equal MB/s
// across sizes means the cost is linear in the bytes received.
#include "link/Frames.h"

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Frame(std::uint8_t code, const Bytes& payload)
{
    Bytes f;
    f.push_back(0xD3);
    f.push_back(static_cast<std::uint8_t>(payload.size() + 1));
    f.push_back(code);
    for (std::uint8_t b : payload) f.push_back(b);
    f.push_back(static_cast<std::uint8_t>(std::accumulate(f.begin(), f.end(), 0u)));
    return f;
}

// A read exchange as the device sends it: block replies and polls.
Bytes Frames(std::size_t size)
{
    Bytes out;
    std::uint8_t index = 0;
    while (out.size() < size) {
        Bytes block(17);
        block[0] = index++;
        for (int i = 1; i < 17; ++i) block[i] = static_cast<std::uint8_t>(index * 7 + i);
        for (const Bytes& f : {Frame(0x81, block), Frame(0x80, {0})}) out.insert(out.end(), f.begin(), f.end());
    }
    out.resize(size);
    return out;
}

// Random bytes, marker bytes included, in which no frame is valid.
Bytes Noise(std::size_t size)
{
    std::mt19937 rng(12345);
    Bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    // Spoil every candidate that happens to add up.
    for (std::size_t p = 0; p < size; ++p) {
        std::size_t n = 0;
        if (tkv::CheckFrame(out.data() + p, size - p, n) == tkv::TFrameCheck::Valid) out[p + n - 1] ^= 0x5A;
    }
    return out;
}

struct TResult {
    double mbps;
    std::size_t frames;
};

TResult Measure(const Bytes& stream, std::size_t chunk)
{
    std::size_t frames = 0;
    tkv::TFrameReader reader([&](const std::uint8_t*, std::size_t) {
        ++frames;
        return true;
    });
    using clock = std::chrono::steady_clock;
    std::size_t total = 0;
    int rounds = 0;
    const auto start = clock::now();
    auto now = start;
    do {
        reader.Clear();
        for (std::size_t i = 0; i < stream.size(); i += chunk)
            reader.Receive(stream.data() + i, std::min(chunk, stream.size() - i));
        total += stream.size();
        ++rounds;
        now = clock::now();
    } while (now - start < std::chrono::milliseconds(300));
    const double s = std::chrono::duration<double>(now - start).count();
    return {total / s / 1e6, frames / rounds};
}

} // namespace

int main()
{
    const std::size_t sizes[] = {1024, 4096, 16384, 65536, 1 << 20};
    const std::size_t chunks[] = {1, 64, 4096};
    std::printf("%-7s %9s %7s %12s %8s\n", "stream", "bytes", "chunk", "MB/s", "frames");
    for (const char* kind : {"frames", "noise"}) {
        for (std::size_t size : sizes) {
            const Bytes stream = kind[0] == 'f' ? Frames(size) : Noise(size);
            for (std::size_t chunk : chunks) {
                const TResult r = Measure(stream, chunk);
                std::printf("%-7s %9zu %7zu %12.1f %8zu\n", kind, size, chunk, r.mbps, r.frames);
            }
        }
    }
    return 0;
}
