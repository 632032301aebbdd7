/*
 * Holds the Russian help and error texts for fixing a single file or a folder. The two help texts
 * are complete screens with their own line breaks, while the errors are short phrases, some of
 * which expect an argument after them. The exit codes in the help repeat the values of ExitCode in
 * Commands.h and must change together with them.
 */
#pragma once
// Texts of the file and folder sub-commands.

namespace tkv::cli::msg {

// Here a backup is made only on request with --backup; fix-dir works the other way round and makes
// one unless told --no-backup.
inline constexpr const char* kFixHelp = "Использование: tkv-stime-cli fix [--backup] [--output НОВЫЙ] ФАЙЛ\n"
                                        "\n"
                                        "Отключает сезонный перевод часов в файле конфигурации (.t0, .t1, .t2, .g0)\n"
                                        "или проекта (.tkv, .grw). Без --output файл исправляется на месте.\n"
                                        "\n"
                                        "  --backup         перед правкой сохранить копию ФАЙЛ.backup\n"
                                        "  --output НОВЫЙ   записать исправленный файл под именем НОВЫЙ;\n"
                                        "                   ФАЙЛ не меняется, резервная копия не создаётся\n"
                                        "  --help           эта справка\n"
                                        "\n"
                                        "Коды выхода: 0 файл исправлен и записан; 3 правка не требуется (флаг уже\n"
                                        "установлен или проект не поддерживает опцию); 1 ошибка (файл не открывается,\n"
                                        "поврежден, не записывается); 2 неверный вызов.\n";

// Code 1 outranks 0: nine files fixed and one that can't be written give 1, not 0.
inline constexpr const char* kFixDirHelp =
    "Использование: tkv-stime-cli fix-dir [--no-backup] [--recursive] [--kinds СПИСОК] ПАПКА\n"
    "\n"
    "Отключает сезонный перевод часов во всех файлах выбранных видов в ПАПКЕ.\n"
    "\n"
    "  --no-backup      не сохранять резервные копии (.backup)\n"
    "  --recursive      обходить и вложенные папки\n"
    "  --kinds СПИСОК   виды файлов через запятую, по умолчанию t0,g0,tkv,grw;\n"
    "                   t0 означает .t0, .t1 и .t2\n"
    "  --help           эта справка\n"
    "\n"
    "Коды выхода: 0 исправлен хотя бы один файл и ни один не дал ошибки;\n"
    "3 ни один файл не потребовал правки (или файлов не найдено); 1 хотя бы\n"
    "один файл не удалось прочитать или записать, либо обход прерван (Ctrl+C);\n"
    "2 неверный вызов.\n";

// The trailing space separates the text from the argument, which has to be appended because there
// is no %s to fill.
inline constexpr const char* kUnknownOption = "неизвестный параметр: ";
inline constexpr const char* kMissingValue = "не указано значение параметра ";
inline constexpr const char* kMissingFile = "не указан файл";
inline constexpr const char* kMissingFolder = "не указана папка";
inline constexpr const char* kExtraArgument = "лишний параметр: ";
inline constexpr const char* kUnknownKind = "неизвестный вид файлов: ";
inline constexpr const char* kFolderNotFound = "папка не найдена: ";
// The one text in this group with a %s, which takes the sub-command's name, and with a line break
// of its own.
inline constexpr const char* kHelpHint = "Справка: tkv-stime-cli %s --help\n";

} // namespace tkv::cli::msg
