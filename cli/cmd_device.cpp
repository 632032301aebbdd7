// tkv-stime-cli device: the cable fix of the window's cable page, on the
// console. The engine's lines and the page's own lines appear in the order the
// window's log would show them.
#include "Args.h"
#include "Commands.h"
#include "ConsoleUi.h"
#include "Json.h"
#include "Messages.h"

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
#include <vector>

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
void OnDeviceInterrupt(int)
{
    gInterrupted = 1;
}

struct TDeviceArgs {
    std::optional<std::string> SavePrevious;
    std::optional<int> Timeout;
    bool Verify = true;
    bool Check = false;
    bool Json = false;
    std::string Port;
};

// Returns an exit code when the arguments do not lead to a run.
std::optional<int> Parse(tkv::cli::TArgs& args, TDeviceArgs& Args)
{
    namespace msg = tkv::cli::msg;
    bool havePort = false;
    while (args.Next()) {
        std::string value;
        if (args.IsHelp()) {
            std::fputs(msg::kDeviceHelp, stdout);
            return 0;
        }
        if (!args.IsOption()) {
            if (havePort) return args.ExtraArgument();
            Args.Port = args.Arg();
            havePort = true;
        } else if (args.Arg() == "--no-verify") {
            Args.Verify = false;
        } else if (args.Arg() == "--check") {
            Args.Check = true;
        } else if (args.Arg() == "--json") {
            Args.Json = true;
        } else if (args.Value("--save-previous", value)) {
            Args.SavePrevious = value;
        } else if (args.Value("--timeout", value)) {
            if (args.Failed()) break;
            char* end = nullptr;
            const long ms = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || ms < 2000 || ms > 25000) return args.UsageError(msg::kBadTimeout, value);
            Args.Timeout = static_cast<int>(ms);
        } else {
            return args.UnknownOption();
        }
    }
    if (auto failed = args.Failed()) return failed;
    if (Args.Check) {
        // A look that changes nothing has nothing to save and no write to verify.
        if (Args.SavePrevious) return args.UsageError(msg::kNotWithCheck, "--save-previous");
        if (!Args.Verify) return args.UsageError(msg::kNotWithCheck, "--no-verify");
    } else if (Args.Json) {
        return args.UsageError(msg::kJsonNeedsCheck);
    }
    if (!havePort) return args.UsageError(msg::kNoPort);
    return std::nullopt;
}

// Keeps the lines for the JSON document instead of showing them.
class TKeptLines final : public tkv::IStatusLog {
public:
    void AddStatus(const std::string& text) override { Append(text); }
    void Append(const std::string& text) override
    {
        if (!text.empty()) Lines.push_back(text);
    }
    std::vector<std::string> Lines;
};

int CheckExitCode(std::optional<tkv::TDeviceState> State)
{
    using tkv::TDeviceState;
    switch (State.value_or(TDeviceState::Unreadable)) {
    case TDeviceState::FlagSet:
    case TDeviceState::NotSupported:
        return tkv::cli::exWritten;
    case TDeviceState::FixNeeded:
        return tkv::cli::exFixNeeded;
    case TDeviceState::Damaged:
    case TDeviceState::Interrupted:
    case TDeviceState::Unreadable:
    case TDeviceState::Count:
        break;
    }
    return tkv::cli::exFailure;
}

void PrintCheckJson(const tkv::TDeviceInfo& Device, tkv::TDeviceState State, const std::vector<std::string>& Lines)
{
    using tkv::cli::JsonString;
    std::string out = "{\n  \"port\": " + JsonString(Device.Port) +
                      ",\n  \"state\": " + JsonString(tkv::DeviceStateKey(State)) +
                      ",\n  \"type\": " + std::to_string(Device.Type) +
                      ",\n  \"memory\": " + std::to_string(Device.MemorySize) + ",\n  \"lines\": [";
    for (std::size_t i = 0; i < Lines.size(); ++i) out += (i ? ",\n    " : "\n    ") + JsonString(Lines[i]);
    out += Lines.empty() ? "]\n}\n" : "\n  ]\n}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

} // namespace

int tkv::cli::RunDevice(int argc, char** argv)
{
    TArgs reader("device", argc, argv);
    TDeviceArgs args;
    if (auto code = Parse(reader, args)) return *code;

    // The command line never writes the settings file.
    TSTSettings settings(TSTSettings::TMode::ReadOnly);

    TRealTimeLoop loop;
    TConsoleStatusLog console;
    TKeptLines kept;
    IStatusLog& log = args.Json ? static_cast<IStatusLog&>(kept) : console;
    TConsoleErrorBox errors;
    TConsoleSaveDialog saveDialog(args.SavePrevious);

    // The page's workflow on the console: the run ends the loop, and a
    // failure the window would show in a box goes to standard error.
    struct TView final : ICableView {
        TRealTimeLoop& Loop;
        TConsoleErrorBox& Errors;
        TView(TRealTimeLoop& L, TConsoleErrorBox& E) : Loop(L), Errors(E) {}
        void CableFailure(const std::string& Text) override { Errors.ShowError(Text); }
        void CableEnded() override { Loop.Quit(); }
    } view(loop, errors);

    std::unique_ptr<IDeviceLink> pd = CreateDeviceLink(loop, log, args.Timeout.value_or(settings.Timeout));
    pd->VerifyAfterWrite = args.Verify;
    TDeviceWorkflow workflow(*pd, log, loop, &saveDialog, view);
    // A check leaves no line in the record.
    std::optional<TFixRecord> record;
    TCableRequest request;
    request.Port = args.Port;
    request.SavePrevious = args.SavePrevious.has_value();
    request.CheckOnly = args.Check;
    request.ListKeptWrites = true;
    if (!args.Check) request.Record = &record.emplace();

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
        if (gInterrupted) workflow.Stop();
    });

    const TCableStart started = workflow.Start(request);
    if (started == TCableStart::Started) loop.Run();
    loop.StopTimer(watch);
#ifdef _WIN32
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
#else
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
#endif

    if (started == TCableStart::BadPortName) return reader.UsageError(msg::kBadPort, args.Port);
    if (args.Check) {
        if (args.Json)
            PrintCheckJson(workflow.Device(), workflow.CheckedState().value_or(TDeviceState::Unreadable), kept.Lines);
        return CheckExitCode(workflow.CheckedState());
    }
    if (workflow.Written()) return exWritten;
    if (workflow.NoChangeNeeded()) return exNothingToDo;
    return exFailure;
}
