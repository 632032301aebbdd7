#pragma once
// Texts of the application logic's own status lines.

namespace tkv::msg {

inline constexpr const char* kBatchSeparator = "-------------------";
inline constexpr const char* kBatchStopped = "Операция прервана.";
// Filled with the fixed and the found count, in this order.
inline constexpr const char* kBatchSummary = "Исправлено %d из %d найденных.";

// The cable page's own lines (AddStatus), shared by the window and the console.
inline constexpr const char* kLinkUp = "Связь установлена.";
inline constexpr const char* kConfigRead = "Конфигурация прочитана";
inline constexpr const char* kWritingFixed = "Запись исправленной конфигурации.";
inline constexpr const char* kConfigWritten = "Конфигурация записана.";
inline constexpr const char* kLinkDown = "Связь прервана.";

} // namespace tkv::msg
