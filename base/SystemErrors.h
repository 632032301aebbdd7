#pragma once
// The system's error codes in Russian, for the status log, and which of them
// concern the medium (the disk or the share) rather than one file.
#include <string>

namespace tkv {

// Text for an errno value ("файл не найден", "нет доступа", ...).
std::string ErrnoText(int Error);
// True for errno values that concern the medium rather than one file: every
// further write there would fail as well.
bool IsMediumErrno(int Error);

#ifdef _WIN32
// The same for a Windows error code (GetLastError).
std::string WinErrorText(unsigned long Error);
bool IsMediumWinError(unsigned long Error);
#endif

namespace msg {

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
// Our own refusals, beside the system's.
inline constexpr const char* kErrLinkLeavesFolder = "ссылка ведёт за пределы выбранной папки";
inline constexpr const char* kErrIsLink = "это символьная ссылка";
inline constexpr const char* kErrSameFile = "это сам исходный файл, а он должен остаться без изменений";
inline constexpr const char* kErrGrew = "файл изменился во время чтения";

} // namespace msg

} // namespace tkv
