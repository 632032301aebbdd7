#include "Commands.h"
#include "ConsoleUi.h"
#include "FixMessages.h"
#include "Kinds.h"

#include "logic/FixRecord.h"
#include "logic/FolderBatch.h"
#include "formats/FileIo.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace tkv::cli {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;

extern "C" void OnInterrupt(int)
{
    gInterrupted = 1;
}

int UsageError(const std::string& Text)
{
    std::fprintf(stderr, "tkv-stime-cli fix-dir: %s\n", Text.c_str());
    std::fprintf(stderr, msg::kHelpHint, "fix-dir");
    return exUsage;
}

} // namespace

int RunFixDir(int argc, char** argv)
{
    bool backup = true;
    bool recursive = false;
    TBatchKinds kinds;
    std::optional<std::string> folder;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnd && arg.size() > 1 && arg[0] == '-') {
            std::optional<std::string> kindList;
            if (arg == "--") {
                optionsEnd = true;
            } else if (arg == "--help" || arg == "-h") {
                std::fputs(msg::kFixDirHelp, stdout);
                return exWritten;
            } else if (arg == "--no-backup") {
                backup = false;
            } else if (arg == "--recursive") {
                recursive = true;
            } else if (arg == "--kinds") {
                if (i + 1 >= argc) return UsageError(msg::kMissingValue + arg);
                kindList = argv[++i];
            } else if (arg.rfind("--kinds=", 0) == 0) {
                kindList = arg.substr(std::strlen("--kinds="));
            } else {
                return UsageError(msg::kUnknownOption + arg);
            }
            std::string bad;
            if (kindList && !ParseKinds(*kindList, kinds, bad))
                return UsageError(msg::kUnknownKind + ("\"" + bad + "\""));
        } else if (folder) {
            return UsageError(msg::kExtraArgument + arg);
        } else {
            folder = arg;
        }
    }
    if (!folder || folder->empty()) return UsageError(msg::kMissingFolder);
    const auto root = PathFromUtf8(*folder);
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return UsageError(msg::kFolderNotFound + *folder);

    // Ctrl+C stops between two files, as the window's Stop button does.
    std::signal(SIGINT, OnInterrupt);
    TConsoleStatusLog log(stdout, true);
    const TFixUi ui{log, nullptr, nullptr};
    TFixRecord record;
    TBatchHooks hooks;
    hooks.Record = &record;
    hooks.StopRequested = [] { return gInterrupted != 0; };
    hooks.AfterFile = [&log](std::size_t) { log.FlushIfDue(); };
    // Every failure, also of writing, is a line of the log; the summary ends the run.
    const TBatchResult result = FixFolder(ui, root, kinds, recursive, backup, hooks);
    if (result.Failed > 0 || result.Stopped || result.TooLong > 0) return exFailure;
    return result.Fixed > 0 ? exWritten : exNothingToDo;
}

} // namespace tkv::cli
