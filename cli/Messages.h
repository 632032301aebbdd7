/*
 * Holds the Russian texts of the command-line program: the general usage, a help screen for each
 * sub-command, the wording for file states and the usage errors. Help screens carry their own line
 * breaks, while usage errors have none, because TArgs::UsageError adds one after filling the %s.
 * The state texts are arrays indexed by TFileState, and a separate array gives the order in which
 * the counts are printed. Option names, limits and exit codes are repeated here as plain text, so
 * a change in the commands has to be carried over by hand.
 */
#pragma once
// Texts of the command-line program, all sub-commands.
#include "formats/FileCheck.h"

#include <iterator>

namespace tkv::cli::msg {

// The synopsis of each command is repeated at the top of its own help text below, so a changed
// option has to be edited in both places. The closing lines give the exit codes shared by the
// commands, with 4 reserved for the two checking modes.
inline constexpr const char* kUsage = "Использование: tkv-stime-cli КОМАНДА [ПАРАМЕТРЫ]\n"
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
// Brings two line breaks of its own, which leave an empty line before whatever is printed next.
// The usage errors further down carry none.
inline constexpr const char* kUnknownCommand = "Неизвестная команда: %s\n\n";

// Without --output the file is changed in place, and a copy is kept only when --backup is given.
// With --output the source stays as it was, which is why no backup is made then.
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

// Backups are on by default here and --no-backup turns them off, the reverse of fix. Code 1
// outranks 0: if nine files are fixed and a link leads outside the folder, the result is 1,
// although the nine files have been written.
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
    "Ссылки, ведущие за пределы ПАПКИ, не открываются: файлы вне её не меняются.\n"
    "\n"
    "Коды выхода: 0 исправлен хотя бы один файл и ни один не дал ошибки;\n"
    "3 ни один файл не потребовал правки (или файлов не найдено); 1 хотя бы\n"
    "один файл не удалось прочитать или записать, ссылка вела за пределы ПАПКИ,\n"
    "либо обход прерван (Ctrl+C); 2 неверный вызов.\n";

// The exit codes describe the tests at the end of RunCheck. A file whose body checksum doesn't
// match counts as needing the fix and leads to 4, not to 1 as a damaged file does. One damaged
// file among many that need the fix still gives 1.
inline constexpr const char* kCheckHelp =
    "Использование: tkv-stime-cli check [--recursive] [--kinds СПИСОК] [--json] ПУТЬ...\n"
    "\n"
    "Показывает состояние файлов конфигурации и проектов, ничего не меняя: ни сами\n"
    "файлы, ни резервные копии, ни настройки. ПУТЬ - файл или папка; в папке\n"
    "проверяются файлы выбранных видов, как их находит fix-dir.\n"
    "\n"
    "  --recursive      обходить и вложенные папки\n"
    "  --kinds СПИСОК   виды файлов через запятую, по умолчанию t0,g0,tkv,grw;\n"
    "                   t0 означает .t0, .t1 и .t2\n"
    "  --json           вывести один документ JSON для программ\n"
    "  --help           эта справка\n"
    "\n"
    "Файл конфигурации ТКВ-3 с несходящейся контрольной суммой тела показывается\n"
    "отдельно: правка исправит его и вычислит эту сумму заново.\n"
    "\n"
    "Коды выхода: 0 правка нигде не нужна и нет повреждённых или нечитаемых файлов;\n"
    "4 некоторым файлам нужна правка, повреждённых и нечитаемых нет; 1 есть\n"
    "повреждённые, нечитаемые или не являющиеся конфигурацией файлы; 2 неверный вызов.\n";

// After fix-dir's summary: nothing in the folder itself, but in its subfolders.
inline constexpr const char* kSubfolderHint = "В самой папке таких файлов нет, но они есть во вложенных папках. "
                                              "Чтобы исправить и их, запустите снова с параметром --recursive.";

// This phrase and the next start in lower case and hold no %s, so they can't name the path
// themselves; the surrounding output has to do that.
inline constexpr const char* kPathTooLong = "слишком длинный путь";
inline constexpr const char* kLinkOutside = "ссылка за пределы папки, не просмотрена";
inline constexpr const char* kCheckSeparator = "-------------------";

// One line per file, filled with its name; indexed by TFileState.
inline constexpr const char* kStateLines[] = {
    "Флаг уже установлен: \"%s\".",
    "Требуется правка: \"%s\".",
    "Проект без настройки перевода часов: \"%s\".",
    "Файл повреждён: \"%s\".",
    "Не файл конфигурации: \"%s\".",
    "Не удаётся прочитать: \"%s\"",
    "Требуется правка, контрольная сумма тела конфигурации не сходится (правка вычислит её заново): \"%s\".",
};
// The closing counts, filled with the number; indexed by TFileState.
inline constexpr const char* kStateCounts[] = {
    "Флаг уже установлен: %d",
    "Требуется правка: %d",
    "Без настройки перевода часов: %d",
    "Повреждены: %d",
    "Не файлы конфигурации: %d",
    "Не читаются: %d",
    "Требуется правка, сумма тела не сходится: %d",
};
// The order the counts are printed in: each beside its kin.
inline constexpr TFileState kCountOrder[] = {
    TFileState::FlagSet, TFileState::FixNeeded,        TFileState::FixNeededBodySum, TFileState::NoOption,
    TFileState::Damaged, TFileState::NotConfiguration, TFileState::Unreadable,
};
// The array holds states, not positions, so text and count must be looked up by the state found in
// it: the third entry is FixNeededBodySum, whose texts stand last, at index 6. The assertion
// compares lengths only. A state listed twice in place of another would pass, and the other's
// count would go unprinted.
static_assert(std::size(kCountOrder) == static_cast<std::size_t>(TFileState::Count));
// A state inserted in the middle of TFileState shifts the index of those after it. Adding its text
// at the end would satisfy this length test and still pair the later states with the wrong words.
static_assert(std::size(kStateLines) == static_cast<std::size_t>(TFileState::Count));
static_assert(std::size(kStateCounts) == static_cast<std::size_t>(TFileState::Count));

// Adjacent literals are joined after preprocessing, so #ifdef can choose the lines in the middle;
// each branch must end with a line break to fit the common text that follows. The codes depend on
// the mode: a flag that is already set gives 3 in a normal run but 0 with --check, where 4 means
// that the fix is needed.
inline constexpr const char* kDeviceHelp =
    "Использование: tkv-stime-cli device [--save-previous ФАЙЛ] [--timeout МС] [--no-verify] ПОРТ\n"
    "               tkv-stime-cli device --check [--json] [--timeout МС] ПОРТ\n"
    "\n"
#ifdef _WIN32
    "Подключается к устройству через последовательный порт (например, COM3), читает его\n"
    "конфигурацию, отключает сезонный перевод часов и записывает конфигурацию обратно.\n"
#else
    "Подключается к устройству через последовательный порт (например, COM3 или\n"
    "/dev/ttyUSB0), читает его конфигурацию, отключает сезонный перевод часов и\n"
    "записывает конфигурацию обратно.\n"
#endif
    "\n"
    "  --save-previous ФАЙЛ  сохранить конфигурацию до правки в файл\n"
    "  --timeout МС          время ожидания связи, от 2000 до 25000 мс\n"
    "                        (по умолчанию Timeout из tkv_stime.ini)\n"
    "  --no-verify           не читать записанную конфигурацию обратно для проверки\n"
    "  --check               только прочитать конфигурацию и показать состояние устройства,\n"
    "                        ничего не записывая ни в устройство, ни на диск\n"
    "  --json                с --check: вывести один документ JSON для программ\n"
    "  --help                эта справка\n"
    "\n"
    "Коды выхода:\n"
    "  0  конфигурация записана\n"
    "  3  правка не требуется (флаг уже установлен, перевод часов не поддерживается)\n"
    "  1  ошибка: порт не открывается, нет связи, устройство не опознано, конфигурация\n"
    "     повреждена, ошибки записи или проверки, обмен прерван (Ctrl+C)\n"
    "  2  неверный вызов\n"
    "С --check:\n"
    "  0  правка не требуется (флаг установлен или перевод часов не поддерживается)\n"
    "  4  требуется правка\n"
    "  1  конфигурация повреждена, запись прервана или состояние определить не удалось\n"
    "  2  неверный вызов\n";

// Finding no ports still counts as success with code 0. The notice goes to stderr, so a script
// reading stdout gets an empty list and not a sentence it might take for a port name.
inline constexpr const char* kPortsHelp =
    "Использование: tkv-stime-cli ports [--all]\n"
    "\n"
    "Показывает последовательные порты, которые можно открыть сейчас, в том виде\n"
    "и порядке, что и список «Порт» на странице «Через кабель».\n"
    "Без параметров: только адаптеры USB FTDI (0403:6001).\n"
    "  --all   все порты (как флажок «Показывать все»): перебираются COM0-COM256\n"
    "  --help  эта справка\n"
    "\n"
    "Настройки не изменяются.\n"
    "\n"
    "Коды выхода: 0 список выведен (и когда портов не найдено: тогда об этом\n"
    "сообщается в стандартный поток ошибок); 2 неверный вызов.\n";
// Ends with its own line break, unlike the usage errors below.
inline constexpr const char* kNoPorts = "Порты не найдены.\n";

// Usage errors of every sub-command: one line, its %s filled with the argument,
// then the help hint, whose %s is the sub-command.
inline constexpr const char* kUnknownOption = "Неизвестный параметр: %s";
// The %s takes the option as typed: with "--kinds" as the last argument, TArgs::Value passes
// "--kinds" here.
inline constexpr const char* kMissingValue = "Не задано значение параметра %s";
inline constexpr const char* kExtraArgument = "Лишний параметр: %s";
// Texts without a %s go to UsageError with its default empty Arg, as RunCheck does for a missing
// path.
inline constexpr const char* kMissingFile = "Не указан файл";
inline constexpr const char* kMissingFolder = "Не указана папка";
inline constexpr const char* kMissingPath = "Не указан файл или папка";
// The quotes make an empty entry visible: for "--kinds t0," the message ends in "".
inline constexpr const char* kUnknownKind = "Неизвестный вид файлов: \"%s\"";
inline constexpr const char* kFolderNotFound = "Папка не найдена: %s";
// The range is written out here and again in kDeviceHelp, so both texts must change together with
// the limits.
inline constexpr const char* kBadTimeout = "Неверное значение --timeout: %s (от 2000 до 25000)";
inline constexpr const char* kBadPort = "Неверное имя порта: %s";
inline constexpr const char* kNoPort = "Не задан порт";
// The %s names the option that can't be combined with --check.
inline constexpr const char* kNotWithCheck = "Параметр %s несовместим с --check";
inline constexpr const char* kJsonNeedsCheck = "Параметр --json действует только вместе с --check";
// UsageError fills the %s with the name given to the TArgs constructor, so "check" gives
// "tkv-stime-cli check --help". It prints this only after the first error.
inline constexpr const char* kHelpHint = "Справка: tkv-stime-cli %s --help";

} // namespace tkv::cli::msg
