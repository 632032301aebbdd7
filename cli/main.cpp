/*
 * Looks the first argument up in a table of subcommands and returns the exit code of the one it
 * runs. Usage text goes to stdout when asked for and to stderr after a mistake.
 */
#include "Commands.h"
#include "Messages.h"

#include "logic/Settings.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include "Utf8Args_win32.h"
#endif

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
};

const Command kCommands[] = {
    {"fix", tkv::cli::RunFix},     {"fix-dir", tkv::cli::RunFixDir}, {"device", tkv::cli::RunDevice},
    {"ports", tkv::cli::RunPorts}, {"check", tkv::cli::RunCheck},
};

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    tkv::cli::UseUtf8CommandLine(argc, argv);
#endif
    if (argc < 2) {
        std::fputs(tkv::cli::msg::kUsage, stderr);
        return tkv::cli::exUsage;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(tkv::cli::msg::kUsage, stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("tkv-stime-cli %s\n", tkv::ProgramVersion().c_str());
        return 0;
    }
    // The subcommand sees its own name as argv[0]: for "fix a.t0" argc drops from 3 to 2 and
    // argv[1] is the file.
    for (const Command& c : kCommands)
        if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, tkv::cli::msg::kUnknownCommand, argv[1]);
    std::fputs(tkv::cli::msg::kUsage, stderr);
    return tkv::cli::exUsage;
}
