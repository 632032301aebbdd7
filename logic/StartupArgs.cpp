#include "logic/StartupArgs.h"

#include "logic/Messages.h"
#include "logic/Settings.h"

namespace tkv {

std::optional<std::string> AnswerWithoutWindow(const std::vector<std::string>& Args)
{
    for (const std::string& arg : Args) {
        if (arg == "--help" || arg == "-h") return std::string(wmsg::CommandLineHelp);
        if (arg == "--version") return std::string(wmsg::ProgramName) + " " + ProgramVersion() + "\n";
    }
    return std::nullopt;
}

} // namespace tkv
