#pragma once
// Texts of the formats library: status lines, error boxes and dialog filters.
// %s is replaced by FormatText.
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
// After kOpenError: the file is longer than any configuration or project file.
inline constexpr const char* kFileTooLarge = "файл слишком большой для файла конфигурации или проекта";
inline constexpr const char* kOtherLinks =
    "У файла есть и другие имена (жёсткие ссылки): под ними останется прежнее содержимое.";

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

// Failures to write a file (thrown as EFileWriteError).
inline constexpr const char* kWriteError = "Ошибка при записи файла \"%s\": ";

// Error texts of the file system.
inline constexpr const char* kErrNotFound = "файл не найден";
inline constexpr const char* kErrAccess = "нет доступа";
inline constexpr const char* kErrIsDirectory = "это папка, а не файл";
inline constexpr const char* kErrNoSpace = "нет места на диске";
inline constexpr const char* kErrReadOnlyFs = "диск защищён от записи";
inline constexpr const char* kErrBusy = "файл занят другой программой";
inline constexpr const char* kErrNameTooLong = "слишком длинное имя файла";
inline constexpr const char* kErrIo = "ошибка ввода-вывода";
inline constexpr const char* kErrTooManyFiles = "открыто слишком много файлов";
inline constexpr const char* kErrTooLarge = "файл слишком большой";
inline constexpr const char* kErrNotRegular = "это не обычный файл, а устройство, канал или сокет";
inline constexpr const char* kErrReplaced = "после чтения под этим именем оказался другой файл, запись отменена";
inline constexpr const char* kErrChanged = "после чтения файл изменён или заменён другим, запись отменена";
inline constexpr const char* kErrLinkLoop = "символьные ссылки образуют петлю или их слишком много";
inline constexpr const char* kErrNoDevice = "устройство не найдено или не готово";
inline constexpr const char* kErrOtherDisk = "файл находится на другом диске";
inline constexpr const char* kErrTooManyLinks = "у файла слишком много имён";
inline constexpr const char* kErrExists = "файл уже существует";
inline constexpr const char* kErrFolderNotEmpty = "папка не пуста";
inline constexpr const char* kErrInvalid = "недопустимое имя файла или операция";
inline constexpr const char* kErrNoMemory = "недостаточно памяти";
inline constexpr const char* kErrTryLater = "файл временно недоступен";
inline constexpr const char* kErrInterrupted = "операция прервана";
inline constexpr const char* kErrNotSupported = "операция не поддерживается файловой системой";
inline constexpr const char* kErrNetwork = "сетевой диск недоступен";
inline constexpr const char* kErrDamagedFs = "файловая система повреждена";
inline constexpr const char* kErrNoKey = "нет ключа для зашифрованной папки";
inline constexpr const char* kErrInternal = "внутренняя ошибка программы";
inline constexpr const char* kErrLocked = "файл заблокирован";
inline constexpr const char* kErrNotReady = "диск не готов";
inline constexpr const char* kErrDamagedFile = "файл или диск повреждён";
inline constexpr const char* kErrOther = "системная ошибка %s";

using tkv::FormatText;

} // namespace tkv::msg
