#include "Commands.h"

#include "logic/Settings.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include "Utf8Args_win32.h"
#endif

namespace {

const char* const kUsage = "Использование: tkv-stime-cli КОМАНДА [ПАРАМЕТРЫ]\n"
                           "\n"
                           "Команды:\n"
                           "  fix [--backup] [--output НОВЫЙ] ФАЙЛ\n"
                           "      отключить перевод часов в файле конфигурации или проекта\n"
                           "  fix-dir [--no-backup] [--recursive] [--kinds t0,g0,tkv,grw] ПАПКА\n"
                           "      отключить перевод часов во всех файлах папки\n"
                           "  device [--save-previous ФАЙЛ] [--timeout МС] ПОРТ\n"
                           "      отключить перевод часов в устройстве через кабель\n"
                           "  device --check [--json] [--timeout МС] ПОРТ\n"
                           "      показать состояние устройства, ничего не меняя\n"
                           "  check [--recursive] [--kinds t0,g0,tkv,grw] [--json] ПУТЬ...\n"
                           "      показать состояние файлов, ничего не меняя\n"
                           "  ports [--all]\n"
                           "      показать последовательные порты\n"
                           "  --version\n"
                           "      показать версию программы\n"
                           "\n"
                           "«tkv-stime-cli КОМАНДА --help» описывает команду.\n"
                           "Коды выхода: 0 исправлено, 3 правка не требуется, 1 ошибка, 2 неверный вызов\n"
                           "(check и device --check: 4 нужна правка).\n";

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
        std::fputs(kUsage, stderr);
        return tkv::cli::exUsage;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("tkv-stime-cli %s\n", tkv::ProgramVersion().c_str());
        return 0;
    }
    for (const Command& c : kCommands)
        if (!std::strcmp(argv[1], c.name)) return c.run(argc - 1, argv + 1);
    std::fprintf(stderr, "Неизвестная команда: %s\n\n", argv[1]);
    std::fputs(kUsage, stderr);
    return tkv::cli::exUsage;
}
