/*
 * Fixes the one file named on the command line and turns the result into an exit code. Help and
 * usage errors return during parsing, before FixFile is called. After that each path runs on to
 * RecordFileFix, so a failed or cancelled fix is handed to the record as well.
 */
#include "Args.h"
#include "Commands.h"
#include "ConsoleUi.h"
#include "Messages.h"

#include "formats/FileFix.h"
#include "fsys/Paths.h"
#include "logic/FixFile.h"
#include "logic/FixRecord.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace tkv::cli {

int RunFix(int argc, char** argv)
{
    bool backup = false;
    std::optional<std::string> output;
    std::optional<std::string> file;
    TArgs args("fix", argc, argv);
    while (args.Next()) {
        std::string value;
        if (args.IsHelp()) {
            std::fputs(msg::kFixHelp, stdout);
            return exWritten;
        }
        if (!args.IsOption()) {
            if (file) return args.ExtraArgument();
            file = args.Arg();
        } else if (args.Arg() == "--backup") {
            backup = true;
        } else if (args.Value("--output", value)) {
            output = value;
        } else {
            return args.UnknownOption();
        }
    }
    if (auto failed = args.Failed()) return *failed;
    if (!file || file->empty()) return args.UsageError(msg::kMissingFile);
    if (output && output->empty()) return args.UsageError(msg::kMissingValue, "--output");

    TConsoleStatusLog log;
    TConsoleSaveDialog dialog(output);
    // Without --output the dialog pointer stays null, and FixFile is told the same through
    // output.has_value().
    const TFixUi ui{log, nullptr, output ? &dialog : nullptr};
    TFixRecord record;
    const auto path = PathFromUtf8(*file);
    TFileState state = TFileState::Unreadable;
    TFixOutcome outcome = TFixOutcome::Failed;
    std::filesystem::path written;
    try {
        // The console shows no error boxes: the status lines carry the reasons.
        outcome =
            FixFile(ui, path, backup, output.has_value(), false, nullptr, &state, TFileFix::FixReadRules(), &written);
    } catch (const EFileWriteError& e) {
        // A write failure arrives as an exception, so outcome still has its initial Failed.
        // FixFile may have stored a state before it threw; Unreadable replaces it, and the run
        // ends with exFailure.
        std::fprintf(stderr, "%s\n", e.what());
        state = TFileState::Unreadable;
    }
    RecordFileFix(&record, log, path, outcome, state, written);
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
