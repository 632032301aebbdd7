/*
 * Holds the Russian texts of the check sub-command: its help, its errors and the wording for each
 * file state. The two state arrays run in parallel, and a state's numeric value picks its entry in
 * both. Assertions tie their lengths to TFileState::Count.
 */
#pragma once
// Texts of the check sub-command.
#include "formats/FileCheck.h"

#include <iterator>

namespace tkv::cli::msg {

// Ends with its own line break, so RunCheck prints it with fputs and adds none. The exit codes
// listed here must agree with the tests at the end of RunCheck, where 1 outranks 4.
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
    "Коды выхода: 0 правка нигде не нужна и нет повреждённых или нечитаемых файлов;\n"
    "4 некоторым файлам нужна правка, повреждённых и нечитаемых нет; 1 есть\n"
    "повреждённые, нечитаемые или не являющиеся конфигурацией файлы; 2 неверный вызов.\n";

inline constexpr const char* kMissingPath = "не указан файл или папка";
inline constexpr const char* kPathTooLong = "слишком длинный путь";
inline constexpr const char* kCheckSeparator = "-------------------";

// One line per file, filled with its name; indexed by TFileState.
inline constexpr const char* kStateLines[] = {
    "Флаг уже установлен: \"%s\".", "Требуется правка: \"%s\".",     "Проект без настройки перевода часов: \"%s\".",
    "Файл повреждён: \"%s\".",      "Не файл конфигурации: \"%s\".", "Не удаётся прочитать: \"%s\"",
};
// The closing counts, filled with the number; indexed by TFileState.
inline constexpr const char* kStateCounts[] = {
    "Флаг уже установлен: %d", "Требуется правка: %d",      "Без настройки перевода часов: %d",
    "Повреждены: %d",          "Не файлы конфигурации: %d", "Не читаются: %d",
};
// This catches a state added without a text, but not texts in the wrong order: an entry must stand
// at the position of its enum value.
static_assert(std::size(kStateLines) == static_cast<std::size_t>(TFileState::Count));
static_assert(std::size(kStateCounts) == static_cast<std::size_t>(TFileState::Count));

} // namespace tkv::cli::msg
