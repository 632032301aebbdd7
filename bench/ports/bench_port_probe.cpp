// A probe-mode refresh of the port chooser: 257 names tried, 20 of them ptys
// in a link folder. Reports the refresh's time, the longest single port try
// and the longest gap between two message pumps (how late a Stop can act).
#include "logic/PortChooser.h"
#include "link/PortNames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pty.h>
#include <unistd.h>
#include <vector>

using namespace tkv;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Passed to the chooser as its view, it measures the time between successive
// ProcessPendingMessages calls. The time before the first call and after the last is not counted.
class TTimingView : public THeadlessPortChooserView {
public:
    Clock::time_point LastPump{};
    Clock::duration LongestGap{};
    void ProcessPendingMessages() override
    {
        Clock::time_point now = Clock::now();
        // A zero LastPump means no pump yet, so the first call only sets the starting point.
        if (LastPump != Clock::time_point{}) LongestGap = std::max(LongestGap, now - LastPump);
        LastPump = now;
    }
};

} // namespace

int main(int argc, char** argv)
{
    // Text that is not a number gives 0 from atoi, which becomes 1 round, so the mean below never
    // divides by zero.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    char tmpl[] = "/tmp/tkv_bench_ports_XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    setenv(kPortDirVariable, dir.c_str(), 1);
    OverrideSettingsFolders(TSettingsFolders{dir, dir});

    std::vector<int> fds;
    for (int i = 0; i < 20; ++i) {
        int master, slave;
        char name[256];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
        fds.push_back(master);
        // Both ends stay open until the end: once its master closes, a pty's slave name is gone
        // and the link to it would dangle.
        fds.push_back(slave);
        // The links are spread over the range: com10, com22, and so on up to com238 for i = 19.
        std::filesystem::create_symlink(name, dir / ("com" + std::to_string(10 + i * 12)));
    }

    TSTSettings settings(TSTSettings::TMode::ReadOnly);
    settings.ShowAll = true;
    settings.UserPortName = false;
    Clock::duration longestTry{}, best = Clock::duration::max(), total{};
    std::size_t rows = 0;
    for (int r = 0; r < rounds; ++r) {
        // A fresh view each round keeps the pause between rounds, with its printing, out of
        // LongestGap; longestTry runs on over all rounds.
        TTimingView view;
        TPortAccess access;
        // Wraps the real exclusive try to time it and passes its result on unchanged, so the rows
        // found are not affected.
        access.TryPort = [&](const std::string& name) {
            Clock::time_point t0 = Clock::now();
            bool ok = TryPortExclusive(name);
            longestTry = std::max(longestTry, Clock::now() - t0);
            return ok;
        };
        TPortChooser chooser(settings, view, access);
        Clock::time_point t0 = Clock::now();
        chooser.UpdatePortList();
        Clock::duration d = Clock::now() - t0;
        best = std::min(best, d);
        total += d;
        // Overwritten each round, so the summary shows the last round's row count.
        rows = chooser.Rows().size();
        std::printf("round %2d: %.3f ms, longest gap between pumps %.3f ms\n", r + 1, Ms(d), Ms(view.LongestGap));
    }
    std::printf("probe refresh, 257 names, %zu rows: best %.3f ms, mean %.3f ms; longest port try %.3f ms\n", rows,
                Ms(best), Ms(total) / rounds, Ms(longestTry));

    // The discovery alone, which every refresh starts with.
    Clock::duration bestList = Clock::duration::max();
    // Like rows, this keeps the last round's count, while bestList keeps the fastest round.
    std::size_t entries = 0;
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point t0 = Clock::now();
        entries = settings.GetPortList().size();
        bestList = std::min(bestList, Clock::now() - t0);
    }
    std::printf("port discovery (ShowAll), %zu entries: best %.3f ms\n", entries, Ms(bestList));

    for (int fd : fds) close(fd);
    std::filesystem::remove_all(dir);
    return 0;
}
