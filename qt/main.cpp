// The window program.
#include "STForm.h"
#include "WindowDialogs.h"
#include "logic/Settings.h"
#include "logic/StartupArgs.h"
#include "ports/D2xx.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// For start-up measurements: with TKV_STIME_QUIT_AFTER_PAINT set, the program
// prints "painted" once the window has been painted and ends.
class TFirstPaintProbe final : public QObject {
public:
    bool eventFilter(QObject* Watched, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint && !FDone) {
            FDone = true;
            std::fputs("painted\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    bool FDone = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Answered before Qt starts: no display needed, no window opened.
    if (const auto answer = tkv::AnswerWithoutWindow(std::vector<std::string>(argv + 1, argv + argc))) {
        std::fputs(answer->c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // The adapter library, when installed, is loaded before anything else.
    tkv::TD2xxLibrary::Instance();
    // The settings outlive the window: the placement it stores when destroyed
    // must reach the files, which are written when the settings go.
    auto pdSettings = std::make_unique<tkv::TPDSettings>();
    auto settings = std::make_unique<tkv::TSTSettings>();
    int result = 0;
    {
        QApplication app(argc, argv);
        tkv::InstallRussianQtTexts(app);
        tkv::TSTForm form(*settings);
        // A file or folder to open (Qt has taken its own options out of argv).
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
        form.Logic().Guard([&] { form.Logic().OpenPaths(tkv::PathsFromArgs(args)); });
        TFirstPaintProbe probe;
        if (std::getenv("TKV_STIME_QUIT_AFTER_PAINT")) form.installEventFilter(&probe);
        // For the folder benchmark: Go once the window has started, the
        // run's time from Go to its end printed, closed.
        QTimer goAndQuit;
        if (std::getenv("TKV_STIME_GO_AND_QUIT")) {
            QObject::connect(&goAndQuit, &QTimer::timeout, &form, [&] {
                if (!form.Started()) return;
                goAndQuit.stop();
                const std::int64_t start = tkv::SteadyNowMs();
                form.Logic().ControlEvent(tkv::TControlId::btnGo);
                std::printf("run %lld ms\n", static_cast<long long>(tkv::SteadyNowMs() - start));
                std::fflush(stdout);
                form.close();
            });
            goAndQuit.start(10);
        }
        form.show();
        result = app.exec();
    }
    // The program's own file first, then the console's.
    settings.reset();
    pdSettings.reset();
    return result;
}
