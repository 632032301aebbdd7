#include "Commands.h"

#include "logic/PortChooser.h"
#include "logic/Settings.h"

#include <cstdio>
#include <string>

namespace tkv::cli {

namespace {

const char* const kPortsHelp = "Использование: tkv-stime-cli ports [--all]\n"
                               "\n"
                               "Показывает последовательные порты, которые можно открыть сейчас, в том виде\n"
                               "и порядке, что и список «Порт» на странице «Через кабель».\n"
                               "Без параметров: только адаптеры USB FTDI (0403:6001).\n"
                               "  --all   все порты (как флажок «Показывать все»): перебираются COM0-COM256\n"
                               "\n"
                               "Настройки не изменяются.\n";
const char* const kNoPorts = "Порты не найдены.\n";
const char* const kUnknownOption = "tkv-stime-cli ports: неизвестный параметр %s\n";
const char* const kHelpHint = "Справка: tkv-stime-cli ports --help\n";

} // namespace

int RunPorts(int argc, char** argv)
{
    bool all = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kPortsHelp, stdout);
            return exWritten;
        }
        if (arg == "--all") {
            all = true;
            continue;
        }
        std::fprintf(stderr, kUnknownOption, arg.c_str());
        std::fputs(kHelpHint, stderr);
        return exUsage;
    }

    TSTSettings settings(TSTSettings::TMode::ReadOnly);
    settings.ShowAll = all;
    settings.UserPortName = false; // the stored manual mode would list nothing
    THeadlessPortChooserView view;
    TPortChooser chooser(settings, view);
    chooser.UpdatePortList();
    for (const TPortRow& row : chooser.Rows()) std::printf("%s\n", row.Label.c_str());
    if (chooser.Rows().empty()) std::fputs(kNoPorts, stderr);
    return exWritten;
}

} // namespace tkv::cli
