#pragma once
// Texts of the application logic's own status lines.
#include "formats/FileCheck.h"
#include "link/Comm32Messages.h"

#include <cstddef>
#include <iterator>

namespace tkv::msg {

inline constexpr const char* kBatchSeparator = "-------------------";
inline constexpr const char* kBatchStopped = "Операция прервана.";
// Filled with the fixed and the found count, in this order.
inline constexpr const char* kBatchSummary = "Исправлено %d из %d найденных.";
// After the summary, when not every file found was fixed: the counts below,
// those met, joined by ", ".
inline constexpr const char* kBatchNotFixed = "Не исправлены: %s.";
inline constexpr const char* kBatchCountAlreadySet = "флаг уже установлен — %d";
inline constexpr const char* kBatchCountNoOption = "проект без настройки перевода часов — %d";
inline constexpr const char* kBatchCountDamaged = "повреждены — %d";
inline constexpr const char* kBatchCountNotConfiguration = "не файлы конфигурации — %d";
inline constexpr const char* kBatchCountFailed = "не удалось прочитать или записать — %d";
inline constexpr const char* kBatchCountNotReached = "не обработаны (операция прервана) — %d";
// A folder below the chosen one whose path is longer than the system allows.
inline constexpr const char* kBatchFolderTooLong = "Папка \"%s\" пропущена: её путь длиннее допустимого.";
// A linked folder below the chosen one that leads out of it.
inline constexpr const char* kBatchFolderOutside = "Папка \"%s\" пропущена: это ссылка за пределы выбранной папки.";
// The run's one flush to disk failed, followed by the reason.
inline constexpr const char* kFlushFailed = "Ошибка при сохранении на диск: ";

// A check that changes nothing (the command line's check and the window's
// pages). Why a folder below the one checked was not searched:
inline constexpr const char* kPathTooLong = "слишком длинный путь";
inline constexpr const char* kLinkOutside = "ссылка за пределы папки, не просмотрена";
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
// The order the counts are told in: each beside its kin.
inline constexpr TFileState kCountOrder[] = {
    TFileState::FlagSet, TFileState::FixNeeded,        TFileState::FixNeededBodySum, TFileState::NoOption,
    TFileState::Damaged, TFileState::NotConfiguration, TFileState::Unreadable,
};
static_assert(std::size(kCountOrder) == static_cast<std::size_t>(TFileState::Count));
static_assert(std::size(kStateLines) == static_cast<std::size_t>(TFileState::Count));
static_assert(std::size(kStateCounts) == static_cast<std::size_t>(TFileState::Count));

// The cable page's own lines (AddStatus), shared by the window and the console.
inline constexpr const char* kLinkUp = "Связь установлена.";
inline constexpr const char* kConfigRead = "Конфигурация прочитана";
inline constexpr const char* kWritingFixed = "Запись исправленной конфигурации.";
inline constexpr const char* kConfigWritten = "Конфигурация записана.";
inline constexpr const char* kConfigWrittenVerified = "Конфигурация записана и проверена.";
// A device write that was cut short, and what happens to it.
inline constexpr const char* kInterruptedFound = "Обнаружена прерванная запись конфигурации. Запись будет завершена.";
inline constexpr const char* kWriteInterrupted = "Запись конфигурации прервана, устройство записано не полностью. "
                                                 "Запись будет завершена при следующем подключении.";
inline constexpr const char* kWriteInterruptedNotKept =
    "Запись конфигурации прервана, устройство записано не полностью.";
// Filled with the file's path.
inline constexpr const char* kBeforeKeptIn =
    "Конфигурация, прочитанная до прерванной записи, сохранена в файле \"%s\".";
// Filled with the reason. Without them no write starts.
inline constexpr const char* kWriteNotKept = "Не удалось сохранить сведения о записи (%s). Устройство не записано: "
                                             "прерванную запись нельзя было бы завершить.";
// Filled with the reason; the write goes on, the earlier state stays kept.
inline constexpr const char* kKeptNotUpdated = "Не удалось обновить сведения о прерванной записи (%s).";
// A write stopped before any block it changes could reach the device.
inline constexpr const char* kWriteStoppedUnchanged =
    "Запись конфигурации прервана до первого изменённого блока: память устройства не изменена.";
// Every block the write changes was confirmed; only the read-back is missing.
inline constexpr const char* kWriteUnverified = "Связь прервана до конца проверки: устройство подтвердило все "
                                                "изменённые блоки. Проверка будет выполнена при следующем подключении.";
// After a read-back that differs.
inline constexpr const char* kVerifyWillRewrite =
    "Конфигурация будет записана заново при следующем подключении этого устройства.";
// A kept write whose device turned out to hold the new image.
inline constexpr const char* kKeptConfirmed =
    "Прерванная ранее запись конфигурации подтверждена: память устройства содержит исправленную конфигурацию.";
// A kept write waiting for its device: the port it went through, the device
// type, the date and time of the write.
inline constexpr const char* kKeptWaiting =
    "Ожидает завершения прерванная запись конфигурации: порт %s, тип устройства %s, %s.";
inline constexpr const char* kKeptWaitingHint =
    "Запись будет завершена, когда это устройство снова будет подключено (через любой порт).";
// A kept file that is not used, filled with its path and the reason.
inline constexpr const char* kKeptRefused = "Файл прерванной записи \"%s\" не используется: %s.";
inline constexpr const char* kKeptFileDamaged = "содержимое повреждено";
inline constexpr const char* kKeptFileTooLarge = "файл слишком большой";
// Asked when the window is closed while a device is being written.
inline constexpr const char* kCloseDuringWrite =
    "Идёт запись конфигурации в устройство. Если закрыть программу сейчас, запись будет прервана; "
    "её завершит следующее подключение этого устройства.\r\n\r\nЗакрыть программу?";
// Filled with the file's full name.
inline constexpr const char* kPreviousSaved = "Прежняя конфигурация устройства сохранена в файле \"%s\".";
inline constexpr const char* kLinkDown = "Связь прервана.";
// The one line of a device check, filled with the port; indexed by TDeviceState.
inline constexpr const char* kCheckedStates[] = {
    "Устройство на порту %s: флаг уже установлен, конфигурация цела.",
    "Устройство на порту %s: требуется правка.",
    "Устройство на порту %s: конфигурация повреждена.",
    "Устройство на порту %s: обнаружена прерванная запись конфигурации, её завершит следующее исправление.",
    "Устройство на порту %s: сезонный перевод часов не поддерживается, правка не требуется.",
    "Устройство на порту %s: состояние определить не удалось.",
};
// After the link's last line, when the run wrote the fixed image and the device confirmed it.
inline constexpr const char* kClockChangeOff = "Автоматический переход на летнее/зимнее время в устройстве отключён.";
// A run the user stopped, after "Связь прервана.".
inline constexpr const char* kStoppedUnchanged = "Остановлено пользователем. В устройство ничего не записано.";
inline constexpr const char* kStoppedDuringWrite = "Остановлено пользователем во время записи.";
// What to do next, as the run's last line after a run that did not fix the
// device; each names the part of the user guide that tells more.
inline constexpr const char* kNextNoAnswer =
    "Что делать: проверьте, что кабель вставлен в устройство и в компьютер, устройство включено и выбран "
    "его порт, и запустите снова. Подробнее — в руководстве пользователя, раздел «Нет связи, устройство не отвечает».";
inline constexpr const char* kNextLinkLost =
    "Что делать: проверьте кабель и питание устройства и запустите снова. "
    "Подробнее — в руководстве пользователя, раздел «Нет связи, устройство не отвечает».";
inline constexpr const char* kNextRestarted =
    "Что делать: проверьте питание устройства и запустите снова, когда оно снова включится. Подробнее — в руководстве "
    "пользователя, раздел «Прерванная запись».";
inline constexpr const char* kNextFinishWrite =
    "Что делать: не вводите устройство в работу. Проверьте кабель и питание и запустите снова с этим "
    "устройством: запись будет завершена. Подробнее — в руководстве пользователя, раздел «Прерванная запись».";
inline constexpr const char* kNextCheckWrite =
    "Что делать: запустите снова с этим устройством, программа проверит записанное. "
    "Подробнее — в руководстве пользователя, раздел «Прерванная запись».";
inline constexpr const char* kNextVerify =
    "Что делать: не вводите устройство в работу и запустите снова, не отключая кабель: конфигурация будет "
    "записана заново. Подробнее — в руководстве пользователя, раздел «Ошибка проверки после записи».";
inline constexpr const char* kNextDamaged =
    "Что делать: в устройство ничего не записано. Загрузите в него исправную конфигурацию "
    "программой-конфигуратором (или сохранённую ранее), затем запустите снова. Подробнее — в руководстве "
    "пользователя, раздел «Конфигурация повреждена».";
inline constexpr const char* kNextNoStatus =
    "Что делать: этот вывод сделан только по молчанию устройства. Если оно должно переводить часы, проверьте "
    "кабель, выключите и включите устройство и запустите снова. Подробнее — в руководстве пользователя, "
    "раздел «Устройство не поддерживает перевод часов».";
inline constexpr const char* kNextUnknownDevice =
    "Что делать: в устройство ничего не записано. Проверьте, что к порту подключён контроллер ТКВ-3 или "
    "устройство ГРВ, ДЛНМ, ФЯ-2. Подробнее — в руководстве пользователя, раздел «Нет связи, устройство не отвечает».";
inline constexpr const char* kNextPort =
    "Что делать: устраните причину, названную выше, или выберите другой порт, и запустите снова. "
    "Подробнее — в руководстве пользователя, раздел «Порт занят, не найден, нет доступа».";

// The record of fixes (a CSV file beside the settings).
inline constexpr const char* kRecordHeader = "\"Время\";\"Вид\";\"Что\";\"Итог\";\"Прежняя конфигурация\"";
inline constexpr const char* kRecordKindFile = "файл";
inline constexpr const char* kRecordKindDevice = "устройство";
inline constexpr const char* kRecordFixed = "исправлено";
inline constexpr const char* kRecordVerified = "исправлено и проверено";
inline constexpr const char* kRecordAlreadySet = "флаг уже установлен";
inline constexpr const char* kRecordNoOption = "нет такой настройки";
inline constexpr const char* kRecordDamaged = "повреждено";
inline constexpr const char* kRecordFailed = "ошибка";
inline constexpr const char* kRecordInterrupted = "запись прервана";
inline constexpr const char* kRecordFinishedInterrupted = "прерванная запись завершена";
inline constexpr const char* kRecordCancelled = "отменено пользователем, устройство не изменено";
inline constexpr const char* kRecordStopped = "остановлено пользователем, устройство не изменено";
// A device in the record: the port, the device type, the memory size in bytes.
inline constexpr const char* kRecordDevice = "%s, тип устройства %s, память %d байт";
// Filled with the record's full name.
inline constexpr const char* kRecordNamed = "Журнал исправлений: \"%s\".";
// Filled with the record's full name, then the reason.
inline constexpr const char* kRecordFailedToWrite =
    "Не удалось дописать журнал исправлений \"%s\": %s. Исправление продолжается.";

} // namespace tkv::msg

// Every text the window shows, for both windows (the folder batch and the
// fixes bring their own).
namespace tkv::wmsg {

inline constexpr const char* FormCaption = "Отключение автоматического перевода часов";
inline constexpr const char* About =
    "Программа отключения автоматического перевода часов на летнее/зимнее время для ТКВ, ГРВ, ДЛНМ и ФЯ-2";
inline constexpr const char* GoCaption = "Отключить сезонный перевод часов";
inline constexpr const char* StopHint = "Остановить";
inline constexpr const char* CloseCaption = "Закрыть";
inline constexpr const char* LinkCaption = "Сайт компании Velmorit";
inline constexpr const char* LinkAddress = "https://velmorit.example/";
inline constexpr const char* VersionPrefix = "Версия ";
// The link that opens the record of fixes in the system's program for CSV.
inline constexpr const char* RecordCaption = "Журнал исправлений";
inline constexpr const char* RecordHint = "Открыть журнал исправлений (tkv_stime_record.csv)";
// No fix has been recorded yet; filled with the place the record will take.
inline constexpr const char* RecordNotYet = "Журнал исправлений ещё не создан: он появится после первого исправления "
                                            "в файле \"%s\".";
// The window program's answers to --version ("tkv-stime 1.0.0") and --help.
inline constexpr const char* ProgramName = "tkv-stime";
inline constexpr const char* CommandLineHelp =
    "Использование: tkv-stime [--help | --version | ФАЙЛ | ПАПКА]\n"
    "\n"
    "Открывает окно программы, которая отключает автоматический перевод часов на\n"
    "летнее и зимнее время в контроллерах ТКВ-3 и устройствах ГРВ, ДЛНМ и ФЯ-2:\n"
    "через кабель, в файле конфигурации или проекта, во всех файлах папки.\n"
    "\n"
    "  ФАЙЛ        открыть окно на вкладке «В файле» с этим файлом\n"
    "  ПАПКА       открыть окно на вкладке «В папке» с этой папкой\n"
    "  --help      эта справка\n"
    "  --version   показать версию программы\n"
    "\n"
    "Файл и папка только открываются: исправление начинается кнопкой\n"
    "«Отключить сезонный перевод часов».\n"
    "\n"
    "Руководство пользователя открывается в окне клавишей F1.\n"
    "Те же действия из командной строки: tkv-stime-cli --help.\n";
// F1 found no user guide; filled with the place it belongs in.
inline constexpr const char* GuideMissing = "Руководство пользователя не найдено: \"%s\".";

inline constexpr const char* PageCom = "Через кабель";
inline constexpr const char* PageFile = "В файле";
inline constexpr const char* PageDir = "В папке";

inline constexpr const char* PortLabel = "Порт";
inline constexpr const char* ShowAllPorts = "Показывать все";
inline constexpr const char* HandEditPort = "Ввести вручную";
inline constexpr const char* UpdateHint = "Обновить список портов";
inline constexpr const char* BackupFlash = "Сохранить предыдущую конфигурацию в файл";

inline constexpr const char* OpenFile = "Открыть файл конфигурации или проекта";
inline constexpr const char* SaveConfigToNew = "Сохранить в новый файл";
inline constexpr const char* BackFile = "Сохранить резервную копию (.backup)";

inline constexpr const char* OpenDir = "Указать директорию";
inline constexpr const char* ExtT0 = ".t0;.t1;.t2";
inline constexpr const char* ExtTKV = ".tkv";
inline constexpr const char* ExtG0 = ".g0";
inline constexpr const char* ExtGRW = ".grw";
inline constexpr const char* ScanSubdir = "Рекурсивно по вложенным папкам";
inline constexpr const char* BackupForDir = "Сохранять резервные копии (.backup)";

// Each page's check that changes nothing, and Go's caption while it is ticked.
inline constexpr const char* CheckOnly = "Только проверить, ничего не меняя";
inline constexpr const char* GoCheckCaption = "Проверить, ничего не меняя";
// After a check that found something to fix.
inline constexpr const char* CheckThenFix = "Что делать: чтобы исправить, снимите отметку «Только проверить, ничего не "
                                            "меняя» и нажмите «Отключить сезонный перевод часов».";

// Open-file filter, "Description|patterns" pairs.
inline constexpr const char* OpenFilter =
    "Доступные форматы (*.tkv;*.grw;*.g0;*.t0;*.t1;*.t2)|*.tkv;*.grw;*.g0;*.t0;*.t1;*.t2"
    "|Проекты ТКВ-3 (*.tkv)|*.tkv"
    "|Проекты ГРВ, ДЛНМ и ФЯ-2 (*.grw)|*.grw"
    "|Конфигурация ГРВ, ДЛНМ и ФЯ-2 (*.g0)|*.g0"
    "|Конфигурация ТКВ-3 (*.t0;*.t1;*.t2)|*.t0;*.t1;*.t2"
    "|Все файлы (*.*)|*.*";

inline constexpr const char* ErrorCaption = "Отключение перевода часов ТКВ";
inline constexpr const char* FileNotFound = "Файл не найден:\r\n%s";
// The file page's name is no file to fix: the name, then why.
inline constexpr const char* FileNotUsable = "Нельзя исправить \"%s\": %s.";
inline constexpr const char* UnknownFailure = "Неизвестная ошибка.";
// Why the port list offers nothing to choose, said once after a refresh.
inline constexpr const char* NoAdapterFound =
    "USB-адаптер не найден. Чтобы выбрать другой порт, отметьте \"Показывать все\".";
inline constexpr const char* NoPortsFound = "Последовательные порты не найдены.";
// The same words as the line after a port that would not open.
inline constexpr const char* PortInUse = comm32msg::kPortBusy;
// Go on the cable page with a port name that has no port number (outside
// Windows: nor is it a device path).
#if defined(_WIN32)
inline constexpr const char* NoPortName = "Порт не указан. Порты называются COM с номером, например COM3.";
inline constexpr const char* NotAPortName =
    "\"%s\" не является именем порта. Порты называются COM с номером, например COM3.";
#else
inline constexpr const char* NoPortName =
    "Порт не указан. Укажите COM с номером (например COM3) или путь к устройству (например /dev/ttyUSB0).";
inline constexpr const char* NotAPortName = "\"%s\" не является именем порта. Укажите COM с номером (например COM3) "
                                            "или путь к устройству (например /dev/ttyUSB0).";
#endif

// Why Go waits, said in the log when Enter is pressed in a path box, the
// focus leaves it, or the last kind of file is unticked. Filled with the path.
inline constexpr const char* FileMissing = "Файл \"%s\" не найден. Укажите существующий файл или выберите его кнопкой "
                                           "«Открыть файл конфигурации или проекта».";
inline constexpr const char* FileIsFolder =
    "\"%s\" — это папка, а не файл. Все файлы папки исправляются на вкладке «В папке».";
inline constexpr const char* FolderMissing =
    "Папка \"%s\" не найдена. Укажите существующую папку или выберите её кнопкой «Указать директорию».";
inline constexpr const char* FolderIsFile =
    "\"%s\" — это файл, а не папка. Один файл исправляется на вкладке «В файле».";
inline constexpr const char* NoKinds =
    "Не отмечен ни один вид файлов: отметьте хотя бы один из .t0;.t1;.t2, .tkv, .g0, .grw.";
// Several paths given on the command line or dropped: the count, then the one taken.
inline constexpr const char* OnlyFirstPath =
    "Передано путей: %d; открыт первый, \"%s\". Чтобы исправить все файлы папки, откройте саму папку.";

// After the folder run's summary: nothing in the folder itself, but in its subfolders.
inline constexpr const char* SubfolderHint =
    "В самой папке таких файлов нет, но они есть во вложенных папках. Чтобы исправить и их, отметьте "
    "\"Рекурсивно по вложенным папкам\" и запустите снова.";

inline constexpr const char* DirTitle = "Выбор директории";
inline constexpr const char* DirStatusText = "Выберите нужную папку:";

} // namespace tkv::wmsg
