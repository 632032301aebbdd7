#pragma once
#include "FileFix.h"
#include "base/UiSinks.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace tkv {

// What an image read from a device is, as the fix judges it.
enum class TDeviceImageState {
    Unknown,     // no layout of either family
    Damaged,     // a sum or length does not hold
    HalfWritten, // see IsHalfWritten
    FlagSet,     // intact, nothing to do
    FixNeeded,   // intact, the flag clear
};
TDeviceImageState DeviceImageState(const std::uint8_t* Image, int Size);

// Fixes an image read from a device in place (may cut and re-extend it).
// Written: Image now holds the fixed image ready to be written back; otherwise
// why nothing is to be written. Ui.saveDialog is asked for the previous
// configuration's file when SavePrevious is set; failures writing that file
// throw EFileWriteError.
TFixOutcome FixDeviceImage(const TFixUi& Ui, std::vector<std::uint8_t>& Image, bool SavePrevious);

// A controller image whose header holds with the flag set while the whole
// does not: what a write stopped between its first and last block leaves.
bool IsHalfWritten(const std::uint8_t* Image, int Size);

// Content of a controller configuration file: a 1024-byte lead-in, then the
// image as a ring of min(Capacity, size + 1024) bytes. An image longer than
// Capacity - 1024 wraps over the start of the lead-in; one longer than Capacity
// would overwrite its own head, so it is laid out whole behind the lead-in
// instead (a file of size + 1024 bytes, still read correctly by FixFile).
std::vector<std::uint8_t> BuildControllerConfigFile(const std::vector<std::uint8_t>& Image, int Capacity);

// Writes BuildControllerConfigFile's content atomically. Throws EFileWriteError.
void WriteControllerConfigFile(const std::filesystem::path& FileName, const std::vector<std::uint8_t>& Image,
                               int Capacity);

} // namespace tkv
