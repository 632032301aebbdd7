#pragma once
#include <cstdint>

namespace tkv {

enum TImageKind { ikUnknown, ikController, ikSignalDevice };

// A device's configuration memory is read and written in blocks of this many
// bytes; block i covers bytes 16 i to 16 i + 15.
inline constexpr int kDeviceBlockSize = 16;

// Where the clock-change-off flag lies in each layout.
inline constexpr int kControllerFlagByte = 35;
inline constexpr std::uint8_t kControllerFlagMask = 0x08;
inline constexpr int kSignalFlagByte = 5;
inline constexpr std::uint8_t kSignalFlagMask = 0x01;
// Smallest lengths that still hold the flag byte and the sums behind it.
inline constexpr int kMinControllerHeaderLength = 38;
inline constexpr int kMinSignalRecordLength = 7;

TImageKind DetectImageKind(const std::uint8_t* Image, int Size);
// Both tests also reject records too short for their own layout (flag byte or
// sums outside the record), so a fix never touches bytes outside it.
bool IsControllerImageValid(const std::uint8_t* Image, int Size);
bool IsSignalImageValid(const std::uint8_t* Image, int Size);
// A device image of a known kind that passes its kind's test.
bool IsDeviceImageIntact(const std::uint8_t* Image, int Size);
bool IsFlagSet(const std::uint8_t* Image, TImageKind Kind);
// End E of a valid controller image. A trailer length below 2 counts as no
// trailer block. Never returns more than Size.
int ControllerConfigEnd(const std::uint8_t* Image, int Size);
void FixImage(std::uint8_t* Image, TImageKind Kind);
// How much of a controller memory of Memory bytes must be read, judged from
// the first Have bytes read so far: the configuration's end E once the bytes
// present settle it, Memory while they do not (the image cannot be made out
// yet, or at all).
int ControllerReadEnd(const std::uint8_t* Image, int Have, int Memory);

// Header length L and total length T fields of a controller image (at least 7 bytes).
int ControllerHeaderLength(const std::uint8_t* Image);
int ControllerTotalLength(const std::uint8_t* Image);
// T rounded up to a multiple of 16: where the trailer block starts.
int ControllerTrailerOffset(int TotalLength);

} // namespace tkv
