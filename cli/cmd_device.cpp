// tkv-stime-cli device: the cable fix of the window's cable page, on the
// console. The engine's lines and the page's own lines appear in the order the
// window's log would show them.
#include "Commands.h"
#include "ConsoleUi.h"

#include "logic/Settings.h"
#include "base/RealTimeLoop.h"
#include "link/DeviceLink.h"
#include "logic/DeviceWorkflow.h"
#include "logic/FixRecord.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

const char* const kUsage = "Использование: tkv-stime-cli device [--save-previous ФАЙЛ] [--timeout МС] [--no-verify] "
                           "ПОРТ\n"
                           "\n"
                           "Подключается к устройству через последовательный порт (например, COM3), читает его\n"
                           "конфигурацию, отключает сезонный перевод часов и записывает конфигурацию обратно.\n"
                           "\n"
                           "  --save-previous ФАЙЛ  сохранить конфигурацию до правки в файл\n"
                           "  --timeout МС          время ожидания связи, от 2000 до 25000 мс\n"
                           "                        (по умолчанию Timeout из tkv_stime.ini)\n"
                           "  --no-verify           не читать записанную конфигурацию обратно для проверки\n"
                           "\n"
                           "Коды выхода: 0 конфигурация записана, 3 правка не требуется, 1 ошибка,\n"
                           "2 неверный вызов.\n";
const char* const kBadTimeout = "Неверное значение --timeout: %s (от 2000 до 25000)\n";
const char* const kBadPort = "Неверное имя порта: %s\n";
const char* const kUnknownOption = "Неизвестный параметр: %s\n";
const char* const kMissingValue = "Не задано значение параметра %s\n";
const char* const kExtraArgument = "Лишний параметр: %s\n";
const char* const kNoPort = "Не задан порт\n";

volatile std::sig_atomic_t gInterrupted = 0;
void OnDeviceInterrupt(int)
{
    gInterrupted = 1;
}

struct TArgs {
    std::optional<std::string> SavePrevious;
    std::optional<int> Timeout;
    bool Verify = true;
    std::string Port;
};

int Usage(const char* Format = nullptr, const char* Arg = nullptr)
{
    if (Format) std::fprintf(stderr, Format, Arg);
    std::fputs(kUsage, stderr);
    return tkv::cli::exUsage;
}

// Returns an exit code when the arguments do not lead to a run.
std::optional<int> Parse(int argc, char** argv, TArgs& Args)
{
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((a == "--save-previous" || a == "--timeout") && i + 1 >= argc) return Usage(kMissingValue, a.c_str());
        if (a == "--no-verify") {
            Args.Verify = false;
        } else if (a == "--save-previous") {
            Args.SavePrevious = argv[++i];
        } else if (a == "--timeout") {
            const char* v = argv[++i];
            char* end = nullptr;
            const long ms = std::strtol(v, &end, 10);
            if (end == v || *end || ms < 2000 || ms > 25000) return Usage(kBadTimeout, v);
            Args.Timeout = static_cast<int>(ms);
        } else if (a.size() > 1 && a[0] == '-') {
            return Usage(kUnknownOption, a.c_str());
        } else if (!havePort) {
            Args.Port = a;
            havePort = true;
        } else {
            return Usage(kExtraArgument, a.c_str());
        }
    }
    if (!havePort) return Usage(kNoPort);
    return std::nullopt;
}

// Passes lines on until muted: the engine's destructor disconnects once more,
// which the console need not show.
class TMutableLog final : public tkv::IStatusLog {
public:
    explicit TMutableLog(tkv::IStatusLog& To) : FTo(To) {}
    void AddStatus(const std::string& text) override
    {
        if (!Muted) FTo.AddStatus(text);
    }
    void Append(const std::string& text) override
    {
        if (!Muted) FTo.Append(text);
    }
    bool Muted = false;

private:
    tkv::IStatusLog& FTo;
};

} // namespace

int tkv::cli::RunDevice(int argc, char** argv)
{
    TArgs args;
    if (auto code = Parse(argc, argv, args)) return *code;

    // The command line never writes the settings file.
    TSTSettings settings(TSTSettings::TMode::ReadOnly);
    settings.Port = args.Port;
    if (args.Timeout) settings.Timeout = static_cast<std::uint16_t>(*args.Timeout);
    if (settings.PortNumber() <= 0) return Usage(kBadPort, args.Port.c_str());

    TRealTimeLoop loop;
    TConsoleStatusLog console;
    TMutableLog log(console);
    TConsoleErrorBox errors;
    TConsoleSaveDialog saveDialog(args.SavePrevious);
    const bool savePrevious = args.SavePrevious.has_value();

    // The same link and page logic as the window's cable page.
    std::unique_ptr<IDeviceLink> pd = CreateDeviceLink(loop, log, settings.Timeout);
    pd->VerifyAfterWrite = args.Verify;
    TDeviceWorkflow workflow(*pd, log);
    TFixRecord record;
    workflow.SetRecord(&record);

    pd->OnConnect = [&] { workflow.LinkConnected(); };
    pd->OnConfigRead = [&] {
        try {
            workflow.ConfigRead(TFixUi{log, &errors, &saveDialog}, savePrevious);
        } catch (const std::exception& e) {
            // The previous configuration could not be saved: nothing is written,
            // and with no Stop button here the link is closed at once.
            errors.ShowError(e.what());
            pd->Disconnect();
        }
    };
    pd->OnConfigWritten = [&] { workflow.ConfigWritten(); };
    pd->OnDisconnect = [&] {
        workflow.LinkDisconnected();
        loop.Quit();
    };

#ifdef _WIN32
    // No sigaction here; the C runtime turns Ctrl+C into SIGINT.
    const auto oldInt = std::signal(SIGINT, OnDeviceInterrupt);
    const auto oldTerm = std::signal(SIGTERM, OnDeviceInterrupt);
#else
    struct sigaction sa {};
    sa.sa_handler = OnDeviceInterrupt;
    sigemptyset(&sa.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
#endif
    // Ctrl+C ends the exchange the way Stop does: out of programming mode first.
    const auto watch = loop.StartTimer(50, [&] {
        if (gInterrupted && (pd->Connected() || pd->IsWaitingForDevice())) pd->Disconnect();
    });

    if (pd->Connect(settings.Port)) loop.Run();
    loop.StopTimer(watch);
    log.Muted = true;
    pd->OnDisconnect = nullptr;
#ifdef _WIN32
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
#else
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
#endif

    if (workflow.Written()) return exWritten;
    if (workflow.NoChangeNeeded()) return exNothingToDo;
    return exFailure;
}
