#pragma once
// Texts of the formats library: status lines, error boxes and dialog filters.
// %s is replaced by FormatText.
#include "base/SystemErrors.h"
#include "base/Text.h"

#include <string>

namespace tkv::msg {

// File fix.
inline constexpr const char* kOpeningFile = "Открытие файла \"%s\".";
inline constexpr const char* kOpenError = "Ошибка при открытии: ";
inline constexpr const char* kControllerConfigDamaged =
    "Ошибка при чтении конфигурации: файл поврежден или имеет неверный формат.";
inline constexpr const char* kControllerProjectDamaged =
    "Ошибка при чтении проекта ТКВ: файл поврежден или имеет неверный формат.";
inline constexpr const char* kSignalFileDamaged = "Ошибка при чтении: файл поврежден или имеет неверный формат.";
inline constexpr const char* kDamagedBox = "Файл \"%s\" поврежден или имеет неверный формат.";
inline constexpr const char* kProjectWithoutOption =
    "Файл проекта не поддерживает опцию отключения сезонного перевода времени. Изменения не требуются.";
inline constexpr const char* kFlagAlreadySet = "Правка не требуется: флаг уже установлен.";
inline constexpr const char* kMakingBackup = "Создание резервной копии файла.";
inline constexpr const char* kSaveCancelled = "Сохранение в файл отменено.";
inline constexpr const char* kSavingTo = "Исправление конфигурации и сохранение в файл \"%s\".";
inline constexpr const char* kDone = "Готово.";
// After kSavingTo, for a fix into a new file: its full name.
inline constexpr const char* kSavedToNewFile =
    "Исправленная конфигурация сохранена в новом файле \"%s\"; исходный файл не изменён.";
// After kSavingTo: a controller configuration whose body sum did not hold.
inline constexpr const char* kBodySumRenewed =
    "Контрольная сумма тела конфигурации в файле не сходилась; при исправлении она вычислена заново.";
// After kOpenError: the file is longer than any configuration or project file.
inline constexpr const char* kFileTooLarge = "файл слишком большой для файла конфигурации или проекта";
inline constexpr const char* kOtherLinks =
    "У файла есть и другие имена (жёсткие ссылки): под ними останется прежнее содержимое.";
// Only the system's administrator may give a file to another owner.
inline constexpr const char* kOwnerNotKept =
    "Владелец файла не сохранён: файл теперь принадлежит пользователю, который его исправил.";
inline constexpr const char* kGroupNotKept =
    "Группа файла не сохранена: файл теперь в группе пользователя, который его исправил.";

// Device image fix.
inline constexpr const char* kImageUnknown = "Конфигурация испорчена или имеет неизвестный формат.";
inline constexpr const char* kImageDamaged = "Конфигурация испорчена, требуется замена.";
// The header says "fixed" but the body does not add up: the mark of a write
// that stopped half-way.
inline constexpr const char* kImageHalfWritten = "Конфигурация устройства повреждена: контрольная сумма не "
                                                 "сходится. Возможно, прошлая запись была прервана.";
inline constexpr const char* kOperationCancelled = "Операция отменена";

// Save dialog filters.
inline constexpr const char* kFilterControllerConfig = "Конфигурация ТКВ-3 (*.t0;*.t1;*.t2)|*.t0;*.t1;*.t2";
inline constexpr const char* kFilterControllerProject = "Проекты ТКВ-3 (*.tkv)|*.tkv";
inline constexpr const char* kFilterSignalConfig = "Конфигурация ГРВ, ДЛНМ и ФЯ-2 (*.g0)|*.g0";
inline constexpr const char* kFilterSignalProject = "Проекты ГРВ, ДЛНМ и ФЯ-2 (*.grw)|*.grw";

using tkv::FormatText;

} // namespace tkv::msg
