#pragma once
// The DCB flags word of the Windows serial port, kept apart for testing.
#include "SerialPort.h"

#include <cstdint>

namespace tkv::comm32win {

inline constexpr std::uint32_t kFlagBinary = 0x0001;
inline constexpr std::uint32_t kFlagsOutXInX = 0x0300;
inline constexpr std::uint32_t kRtsControlShift = 12;
inline constexpr std::uint32_t kRtsControlMask = 0x3000;
inline constexpr std::uint32_t kRtsHandshake = 2; // RTS_CONTROL_HANDSHAKE
inline constexpr std::uint32_t kRtsToggle = 3;    // RTS_CONTROL_TOGGLE

// The line events the reader watches; received characters come through reads.
inline constexpr std::uint32_t kWatchedEvents = 0x7FE;

// Flags with the flow-control bits of Value: only XON/XOFF and RTS control change.
std::uint32_t DcbFlagsWithFlowControl(std::uint32_t Flags, TFlowControl Value);
TFlowControl FlowControlOfDcbFlags(std::uint32_t Flags);

} // namespace tkv::comm32win
