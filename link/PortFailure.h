#pragma once
// The line that follows a failed opening of a port: the port and the system's
// reason, so that the user knows what to do about it.
#include "SerialPort.h"

#include <string>

namespace tkv {

// What the system's error code of a failed opening means (errno here,
// GetLastError on Windows).
TPortFailure PortFailureOfCode(int Code);

// The reason for Code as the program words it elsewhere (its own Russian
// texts; the system's text on Windows), without a closing full stop.
std::string SystemErrorText(int Code);

// Port as the user named it; the device path behind it follows in brackets.
std::string OpenFailureLine(const std::string& Port, const ECommsError& Error);

} // namespace tkv
