/*
 * Reads the arguments in two independent passes: one looks for a request that text alone can
 * answer, the other gathers the paths for the window.
 */
#include "logic/StartupArgs.h"

#include "logic/Messages.h"
#include "logic/Settings.h"

#include "fsys/Paths.h"

#include <filesystem>

namespace tkv {

std::optional<std::string> AnswerWithoutWindow(const std::vector<std::string>& Args)
{
    for (const std::string& arg : Args) {
        if (arg == "--help" || arg == "-h") return std::string(wmsg::CommandLineHelp);
        if (arg == "--version") return std::string(wmsg::ProgramName) + " " + ProgramVersion() + "\n";
    }
    return std::nullopt;
}

std::vector<std::string> PathsFromArgs(const std::vector<std::string>& Args)
{
    std::vector<std::string> paths;
    bool options = true;
    for (const std::string& arg : Args) {
        // Only the first "--" ends the options; a second one is kept as a path.
        if (options && arg == "--") {
            options = false;
            continue;
        }
        // Before "--" a lone "-" is dropped too; empty arguments are dropped on either side of it.
        if (arg.empty() || (options && arg.front() == '-')) continue;
        paths.push_back(PathToUtf8(FullPath(PathFromUtf8(arg)).lexically_normal()));
    }
    return paths;
}

} // namespace tkv
