// Throughput of the checksums over a few MiB: median MB/s of several runs.
#include "formats/Checksums.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kSize = 4 * 1024 * 1024;
constexpr int kRuns = 9;

// Each result is stored here: a volatile write must take place, so the compiler cannot drop the
// measured work as unused.
volatile unsigned gSink;

double MedianMBps(const std::function<unsigned()>& work)
{
    std::vector<double> rates;
    for (int r = 0; r < kRuns; ++r) {
        const auto start = std::chrono::steady_clock::now();
        gSink = work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // Millions of bytes per second, not MiB: 4194304 bytes in 1 ms give about 4194 MB/s.
        rates.push_back(kSize / 1e6 / took.count());
    }
    std::sort(rates.begin(), rates.end());
    // An odd kRuns has a true middle: index 4 of nine sorted rates.
    return rates[kRuns / 2];
}

} // namespace

int main()
{
    std::vector<std::uint8_t> data(kSize);
    std::uint32_t x = 1;
    for (auto& b : data) {
        // Wraps modulo 2^32 from a fixed seed, so every run measures the same bytes. The top byte
        // is taken because the low bits of such a generator repeat quickly.
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    const std::uint8_t* p = data.data();

    std::printf("buffer %d MiB, median of %d runs\n", kSize >> 20, kRuns);
    std::printf("Sum16      %9.1f MB/s\n", MedianMBps([&] { return tkv::Sum16(p, kSize, 0); }));
    std::printf("CRC16      %9.1f MB/s\n", MedianMBps([&] { return tkv::CheckCrc16(p, kSize) ? 1u : 0u; }));
    std::printf("CheckSum8  %9.1f MB/s\n", MedianMBps([&] { return tkv::CheckSum8(p, kSize) ? 1u : 0u; }));
    return 0;
}
