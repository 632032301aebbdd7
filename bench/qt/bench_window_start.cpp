// Start-up of tkv-stime: from fork to the "painted" line the program prints
// after its window's first paint (TKV_STIME_QUIT_AFTER_PAINT), and to its exit.
// The first run is the cold one; the median of the rest is the warm figure.
// Usage: bench_window_start [runs] [platform]   (default 15 offscreen)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

struct TRun {
    double PaintMs = -1, ExitMs = -1;
    double CpuMs = -1; // user + system time of the whole run: less sensitive to a busy machine
};

TRun RunOnce(const std::string& Bin, const std::string& Platform, const fs::path& Config)
{
    int fds[2];
    if (pipe(fds) != 0) return {};
    const double t0 = NowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        setenv("TKV_STIME_QUIT_AFTER_PAINT", "1", 1);
        setenv("QT_QPA_PLATFORM", Platform.c_str(), 1);
        setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
        execl(Bin.c_str(), Bin.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    TRun r;
    std::string got;
    char buf[256];
    while (got.find("painted\n") == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, std::size_t(n));
    }
    if (got.find("painted\n") != std::string::npos) r.PaintMs = NowMs() - t0;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.ExitMs = NowMs() - t0;
    r.CpuMs = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
    close(fds[0]);
    return r;
}

double Median(std::vector<double> V)
{
    if (V.empty()) return -1;
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 15;
    const std::string platform = argc > 2 ? argv[2] : "offscreen";
    const std::string bin = std::string(TKV_BIN_DIR) + "/tkv-stime";
    if (!fs::exists(bin)) {
        std::fprintf(stderr, "no %s\n", bin.c_str());
        return 1;
    }
    // The program writes its settings at exit: keep them in a scratch folder.
    const fs::path config = fs::temp_directory_path() / ("tkv_bench_start_" + std::to_string(getpid()));
    fs::create_directories(config / "Velmorit LTD" / "TKV");
    fs::create_directories(config / "Velmorit LTD" / "PD");

    std::vector<double> paint, exit, cpu;
    TRun cold{};
    for (int i = 0; i < runs; ++i) {
        const TRun r = RunOnce(bin, platform, config);
        if (r.PaintMs < 0) {
            std::fprintf(stderr, "run %d: no first paint\n", i);
            fs::remove_all(config);
            return 1;
        }
        if (i == 0)
            cold = r;
        else {
            paint.push_back(r.PaintMs);
            exit.push_back(r.ExitMs);
            cpu.push_back(r.CpuMs);
        }
    }
    fs::remove_all(config);
    std::printf("platform %s, %d runs\n", platform.c_str(), runs);
    std::printf("cold: first paint %.1f ms, exit %.1f ms, cpu %.1f ms\n", cold.PaintMs, cold.ExitMs, cold.CpuMs);
    std::printf("warm (median of %zu): first paint %.1f ms, exit %.1f ms, cpu %.1f ms; best first paint %.1f ms\n",
                paint.size(), Median(paint), Median(exit), Median(cpu), *std::min_element(paint.begin(), paint.end()));
    return 0;
}
