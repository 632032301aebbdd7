#pragma once
#include "core/UiSinks.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tkv {

// Fixes an image read from a device in place (may cut and re-extend it). True
// when Image now holds the fixed image ready to be written back. Ui.saveDialog
// is asked for the previous configuration's file when SavePrevious is set;
// failures writing that file throw EFileWriteError.
bool FixDeviceImage(const TFixUi& Ui, std::vector<std::uint8_t>& Image, bool SavePrevious);

// Writes a controller configuration file of min(Capacity, size + 1024) bytes.
void WriteControllerConfigFile(const std::filesystem::path& FileName, const std::vector<std::uint8_t>& Image,
                               int Capacity);

} // namespace tkv
