#pragma once
#include <cstdint>

namespace tkv {

enum TImageKind { ikUnknown, ikController, ikSignalDevice };

TImageKind DetectImageKind(const std::uint8_t* Image, int Size);
bool IsControllerImageValid(const std::uint8_t* Image, int Size);
bool IsSignalImageValid(const std::uint8_t* Image, int Size);
bool IsFlagSet(const std::uint8_t* Image, TImageKind Kind);
// End E of a valid controller image.
int ControllerConfigEnd(const std::uint8_t* Image, int Size);
void FixImage(std::uint8_t* Image, TImageKind Kind);

} // namespace tkv
