/*
 * Prints the label of each row the port chooser builds, one to a line. The settings are adjusted
 * in memory before the chooser is made and its list updated.
 */
#include "Args.h"
#include "Commands.h"
#include "Messages.h"

#include "logic/PortChooser.h"
#include "logic/Settings.h"

#include <cstdio>
#include <string>

namespace tkv::cli {

int RunPorts(int argc, char** argv)
{
    bool all = false;
    TArgs args("ports", argc, argv);
    while (args.Next()) {
        if (args.IsHelp()) {
            std::fputs(msg::kPortsHelp, stdout);
            return exWritten;
        }
        if (!args.IsOption()) return args.ExtraArgument();
        if (args.Arg() != "--all") return args.UnknownOption();
        all = true;
    }
    if (auto failed = args.Failed()) return *failed;

    TSTSettings settings(TSTSettings::TMode::ReadOnly);
    settings.ShowAll = all;
    settings.UserPortName = false; // the stored manual mode would list nothing
    THeadlessPortChooserView view;
    TPortChooser chooser(settings, view);
    chooser.UpdatePortList();
    for (const TPortRow& row : chooser.Rows()) std::printf("%s\n", row.Label.c_str());
    // An empty list is no failure: the note goes to stderr, so a script reading stdout gets no
    // line, and the exit code stays exWritten.
    if (chooser.Rows().empty()) std::fputs(msg::kNoPorts, stderr);
    return exWritten;
}

} // namespace tkv::cli
