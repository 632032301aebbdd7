#pragma once
// Texts of the serial port's exceptions, and of the line that says why a port
// would not open.
namespace tkv::comm32msg {

inline constexpr const char* kAlreadyOpen = "Заданный порт уже открыт!";
inline constexpr const char* kCannotOpen = "Невозможно открыть порт!";
inline constexpr const char* kNotACommPort = "Задан не COM-порт";
inline constexpr const char* kBadParameters = "Неверно заданы параметры порта!";
inline constexpr const char* kNoReadThread = "Невозможно создать Read thread";
inline constexpr const char* kNoWriteThread = "Невозможно создать Write thread";

// Why a port would not open; each is filled with the port's name.
inline constexpr const char* kPortBusy = "Порт %s занят другой программой.";
inline constexpr const char* kPortMissing = "Порт %s не найден: устройство не подключено.";
inline constexpr const char* kPortNoAccess = "Нет доступа к порту %s.";
// Where serial ports belong to the group dialout.
inline constexpr const char* kPortNoAccessDialout =
    "Нет доступа к порту %s. Добавьте пользователя в группу dialout (sudo usermod -aG dialout $USER) "
    "и войдите в систему заново.";
inline constexpr const char* kNotSerialPort = "%s не является последовательным портом.";
// Filled with the port's name, then the system's own text.
inline constexpr const char* kPortOtherFailure = "Порт %s: %s.";

} // namespace tkv::comm32msg
