#include "Commands.h"
#include "ConsoleUi.h"
#include "FixMessages.h"

#include "formats/FileFix.h"
#include "formats/FileIo.h"
#include "logic/FixRecord.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace tkv::cli {

namespace {

int UsageError(const std::string& Text)
{
    std::fprintf(stderr, "tkv-stime-cli fix: %s\n", Text.c_str());
    std::fprintf(stderr, msg::kHelpHint, "fix");
    return exUsage;
}

} // namespace

int RunFix(int argc, char** argv)
{
    bool backup = false;
    std::optional<std::string> output;
    std::optional<std::string> file;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnd = true;
            } else if (arg == "--help" || arg == "-h") {
                std::fputs(msg::kFixHelp, stdout);
                return exWritten;
            } else if (arg == "--backup") {
                backup = true;
            } else if (arg == "--output") {
                if (i + 1 >= argc) return UsageError(msg::kMissingValue + arg);
                output = argv[++i];
            } else if (arg.rfind("--output=", 0) == 0) {
                output = arg.substr(std::strlen("--output="));
            } else {
                return UsageError(msg::kUnknownOption + arg);
            }
        } else if (file) {
            return UsageError(msg::kExtraArgument + arg);
        } else {
            file = arg;
        }
    }
    if (!file || file->empty()) return UsageError(msg::kMissingFile);
    if (output && output->empty()) return UsageError(msg::kMissingValue + std::string("--output"));

    TConsoleStatusLog log;
    TConsoleSaveDialog dialog(output);
    const TFixUi ui{log, nullptr, output ? &dialog : nullptr};
    TFixRecord record;
    const auto path = PathFromUtf8(*file);
    TFileState state = TFileState::Unreadable;
    TFixOutcome outcome = TFixOutcome::Failed;
    try {
        // The console shows no error boxes: the status lines carry the reasons.
        outcome = FixFile(ui, path, backup, output.has_value(), false, nullptr, &state);
    } catch (const EFileWriteError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        state = TFileState::Unreadable;
    }
    RecordFileFix(&record, log, path, outcome, state);
    switch (outcome) {
    case TFixOutcome::Written:
        return exWritten;
    case TFixOutcome::NothingToDo:
        return exNothingToDo;
    case TFixOutcome::Failed:
    case TFixOutcome::Cancelled:
        break;
    }
    return exFailure;
}

} // namespace tkv::cli
