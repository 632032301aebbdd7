/*
 * Turns a failed port opening into one line for the user. The failure kind picks the message; only
 * the kind without a message of its own goes on to add a reason text.
 */
#include "PortFailure.h"

#include "Comm32Messages.h"
#include "base/Text.h"

namespace tkv {

std::string OpenFailureLine(const std::string& Port, const ECommsError& Error)
{
    // Port "COM3" with Path "/dev/ttyS2" gives "COM3 (/dev/ttyS2)"; an empty or identical path
    // adds nothing.
    const std::string name = Error.Path.empty() || Error.Path == Port ? Port : Port + " (" + Error.Path + ")";
    switch (Error.Failure) {
    case TPortFailure::Busy:
        return FormatText(comm32msg::kPortBusy, name);
    case TPortFailure::NoDevice:
        return FormatText(comm32msg::kPortMissing, name);
    case TPortFailure::NoAccess:
#if defined(__linux__)
        return FormatText(comm32msg::kPortNoAccessDialout, name);
#else
        return FormatText(comm32msg::kPortNoAccess, name);
#endif
    case TPortFailure::NotAPort:
        return FormatText(comm32msg::kNotSerialPort, name);
    case TPortFailure::Other:
        break;
    }
    // The system's text where there is a code, else the port's own (a thread that would not start).
    std::string reason = Error.Code ? SystemErrorText(Error.Code) : std::string(Error.what());
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '!')) reason.pop_back();
    // Closing '.' and '!' are gone by now, however many there were: "failed!.." goes in as
    // "failed".
    return FormatText(comm32msg::kPortOtherFailure, name, reason);
}

} // namespace tkv
