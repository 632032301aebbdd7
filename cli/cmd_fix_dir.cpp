/*
 * Fixes the files of one folder through FixFolder and sums the batch up in one exit code. The
 * hooks tie the run to the console: one supplies the record, one polls the flag that the signal
 * handler sets, and one flushes the log after a file when that is due.
 */
#include "Args.h"
#include "Commands.h"
#include "ConsoleUi.h"
#include "Messages.h"

#include "logic/FixRecord.h"
#include "logic/FolderBatch.h"
#include "fsys/Paths.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

namespace tkv::cli {

namespace {

// Shared by the handler and the StopRequested hook; a handler may do little more than set a flag
// of this type.
volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int)
{
    gInterrupted = 1;
}

} // namespace

int RunFixDir(int argc, char** argv)
{
    bool backup = true;
    bool recursive = false;
    TBatchKinds kinds;
    std::optional<std::string> folder;
    TArgs args("fix-dir", argc, argv);
    while (args.Next()) {
        if (args.IsHelp()) {
            std::fputs(msg::kFixDirHelp, stdout);
            return exWritten;
        }
        if (!args.IsOption()) {
            if (folder) return args.ExtraArgument();
            folder = args.Arg();
        } else if (args.Arg() == "--no-backup") {
            backup = false;
        } else if (!ReadFolderOption(args, recursive, kinds)) {
            return args.UnknownOption();
        }
    }
    if (auto failed = args.Failed()) return *failed;
    if (!folder || folder->empty()) return args.UsageError(msg::kMissingFolder);
    const auto root = PathFromUtf8(*folder);
    std::error_code ec;
    // With the error_code overload a folder that cannot be queried does not throw but counts as
    // not found.
    if (!std::filesystem::is_directory(root, ec)) return args.UsageError(msg::kFolderNotFound, *folder);

    // Ctrl+C stops between two files, as the window's Stop button does.
    std::signal(SIGINT, OnInterrupt);
    TConsoleStatusLog log(stdout, true);
    const TFixUi ui{log, nullptr, nullptr};
    TFixRecord record;
    TBatchHooks hooks;
    hooks.Record = &record;
    hooks.StopRequested = [] { return gInterrupted != 0; };
    hooks.AfterFile = [&log](std::size_t) { log.FlushIfDue(); };
    hooks.SubfolderHint = msg::kSubfolderHint;
    // Every failure, also of writing, is a line of the log; the summary ends the run.
    const TBatchResult result = FixFolder(ui, root, kinds, recursive, backup, hooks);
    // Trouble outranks success: 5 files fixed and 1 failed gives exFailure, 5 fixed without
    // trouble exWritten, none fixed without trouble exNothingToDo.
    if (result.Failed > 0 || result.Stopped || result.TooLong > 0 || result.Outside > 0) return exFailure;
    return result.Fixed > 0 ? exWritten : exNothingToDo;
}

} // namespace tkv::cli
