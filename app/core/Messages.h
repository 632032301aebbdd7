#pragma once
// Texts of the folder batch's own status lines.

namespace tkv::msg {

inline constexpr const char* kBatchSeparator = "-------------------";
inline constexpr const char* kBatchStopped = "Операция прервана.";
// Filled with the fixed and the found count, in this order.
inline constexpr const char* kBatchSummary = "Исправлено %d из %d найденных.";

} // namespace tkv::msg
