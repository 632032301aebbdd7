#pragma once
// Status-log lines of the device link, word for word as the user sees them.
// The image fix and the engine share the already-set line.
#include "formats/Messages.h"

namespace tkv::msg {

inline constexpr const char* kCommandTimedOut = "Истекло время ожидания ответа от устройства.";

inline constexpr const char* kConnecting = "Подключение устройства.";
inline constexpr const char* kOpenFailed = "Ошибка открытия порта. Возможно, устройство не поддерживается";
inline constexpr const char* kNoClockChange = "Устройство не поддерживает перевод часов, изменения не требуются.";
inline constexpr const char* kNoStatusAnswer =
    "Контроллер не отвечает на команду запроса статуса, а значит не поддерживает сезонный перевод часов - "
    "перепрораммирование не требуется.";
inline constexpr const char* kStatusReceived = "Получен ответ на команду статуса.";
inline constexpr const char* kUnknownDevice = "Устройство не опознано. Перепрограммирование проводиться не будет.";
inline constexpr const char* kNoSeasonChange =
    "Устройство не поддерживает сезонный перевод часов. Перепрограммирование не требуется.";
inline constexpr const char* kUnknownFlashSize = "Неизвестный тип размера Flash - %d";
inline constexpr const char* kEepromZero = "EEPROM имеет нулевой размер.";
inline constexpr const char* kUnknownEepromSize = "Неизвестный тип размера EEPROM - %d";
// A memory kind other than Flash (0, 2) and EEPROM (1).
inline constexpr const char* kUnknownMemoryKind = "Неизвестный тип памяти устройства - %d";
inline constexpr const char* kMemoryTooLarge = "Слишком большой размер памяти устройства, устройство не опознано.";
inline constexpr const char* kReading = "Чтение конфигурации.";
inline constexpr const char* kReadErrors = "Ошибки чтения!";
inline constexpr const char* kWriteErrors = "Ошибки записи!";
// The written blocks are read back and compared with what was sent.
inline constexpr const char* kVerifying = "Проверка записанной конфигурации.";
// Filled with the first block whose bytes differ.
inline constexpr const char* kVerifyMismatch =
    "Ошибка проверки: блок %d в памяти устройства отличается от записанного.";
// A write command met a link opened only to look at the device.
inline constexpr const char* kWriteRefused = "Запись в устройство запрещена: связь открыта только для чтения.";
// The device polls as outside programming mode: it was switched off and on.
inline constexpr const char* kLeftProgramming =
    "Устройство вышло из режима программирования (возможно, его выключали).";
inline constexpr const char* kNoReply = "Нет ответа на команду. Истекло время ожидания.";
inline constexpr const char* kNoLink = "Нет связи. Истекло время ожидания.";
// Followed by an empty line in the log.
inline constexpr const char* kDisconnecting = "Отключение устройства.";
inline constexpr const char* kCloseFailed = "Ошибка закрытия порта";

// Command labels; nothing shows them.
inline constexpr const char* kCmdEnterProgramming = "Вход в режим программирования";
inline constexpr const char* kCmdStatus = "Запрос статуса";
inline constexpr const char* kCmdReadStart = "Начало чтения конфигурации";
inline constexpr const char* kCmdWrite = "Запись конфигурации";
inline constexpr const char* kCmdVerify = "Проверка записи";
inline constexpr const char* kCmdLeaveProgramming = "Выход из режима программирования.";

} // namespace tkv::msg
