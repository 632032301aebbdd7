// AddStatus at the end of a long status log: fills the window's log with
// 10,000 lines, then times further AddStatus calls (and the plain append).
#include "qt/STForm.h"
#include "logic/Settings.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path dir = fs::temp_directory_path() / ("tkv_bench_log_" + std::to_string(getpid()));
    fs::create_directories(dir);
    tkv::OverrideSettingsFolders(tkv::TSettingsFolders{dir, dir});
    {
        tkv::TSTSettings settings;
        QApplication app(argc, argv);
        tkv::TSTForm form(settings);
        form.show();
        QCoreApplication::processEvents();

        const std::string line = "Открытие файла \"/home/user/Объекты/Перекрёсток 17/config.t0\".";
        double t0 = NowMs();
        for (int i = 0; i < 5000; ++i) // 10,000 lines: each AddStatus adds two
            form.AddStatus(line);
        QCoreApplication::processEvents();
        const double fill = NowMs() - t0;

        const int n = 1000;
        t0 = NowMs();
        for (int i = 0; i < n; ++i) form.AddStatus(line);
        const double add = NowMs() - t0;
        t0 = NowMs();
        for (int i = 0; i < n; ++i) form.Append(line);
        const double append = NowMs() - t0;
        // What the user waits for: the calls plus the repaint that follows.
        t0 = NowMs();
        form.AddStatus(line);
        QCoreApplication::processEvents();
        const double oneShown = NowMs() - t0;

        std::printf("fill 10000 lines: %.1f ms\n", fill);
        std::printf("AddStatus at the end of the log: %.1f us per call (%d calls)\n", add * 1000 / n, n);
        std::printf("plain append at the end of the log: %.1f us per call (%d calls)\n", append * 1000 / n, n);
        std::printf("one AddStatus with its repaint: %.2f ms (log of %zu lines)\n", oneShown,
                    form.StatusLines().size());
    }
    tkv::OverrideSettingsFolders(std::nullopt);
    fs::remove_all(dir);
    return 0;
}
