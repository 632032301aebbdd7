#pragma once
// Texts of the serial port's exceptions.
namespace tkv::comm32msg {

inline constexpr const char* kAlreadyOpen = "Заданный порт уже открыт!";
inline constexpr const char* kCannotOpen = "Невозможно открыть порт!";
inline constexpr const char* kNotACommPort = "Задан не COM-порт";
inline constexpr const char* kBadParameters = "Неверно заданы параметры порта!";
inline constexpr const char* kNoReadThread = "Невозможно создать Read thread";
inline constexpr const char* kNoWriteThread = "Невозможно создать Write thread";

} // namespace tkv::comm32msg
