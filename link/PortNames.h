#pragma once
// Windows-style port names ("COM3", "//./COM3", "\\.\COM3") and the device
// nodes that stand for them on this system.
#include <filesystem>
#include <string>
#include <string_view>

namespace tkv {

// Environment variable naming a folder of "comN" links that take precedence
// over the built-in device names (tests and simulators point it at ptys).
inline constexpr const char* kPortDirVariable = "TKV_STIME_PORT_DIR";

// The one parser of port names: an optional device-namespace prefix
// ("//./" or "\\.\"), three letters, then plain decimal digits. The rules
// below differ only in what they accept of these parts. Outside Windows a
// device path typed by hand ("/dev/ttyUSB0") is a name too; it has no number.
struct TPortNameParts {
    // An absolute path below /dev without ".." components or control
    // characters: input from outside must not reach other files.
    bool DevicePath = false;
    bool DeviceNamespace = false;
    bool IsCom = false; // the three letters are "COM" in any case
    int Digits = 0;     // count of digits, 0 when the rest is not a number
    int Number = -1;    // their value, -1 when the rest is not a number
};
TPortNameParts SplitPortName(std::string_view Name);

// n of "COMn", "//./COMn" or "\\.\COMn" (any letter case, no leading zero,
// at most six digits), else -1: the names the chooser and the device nodes use.
int ComNumberOfName(const std::string& Name);

// The number of a port name as the settings take it: the digits after any
// three characters, at most seven characters in all; -1 when there are none.
int PortNumberOf(const std::string& Name);

// A port the system lists: "COM" (any case) and 1 to 3 digits giving 1..256.
bool IsValidPortName(const std::string& Name);

int DecimalDigits(int Value);

// What the link hands to the port for Name: "//./" and the name for a name
// with a positive port number, a device path as it stands, "" for anything
// else (the link refuses it).
std::string LinkPortName(const std::string& Name);

// The path that opening the port Name uses. A COM name goes through the link
// folder first, then the fixed device ranges (COM1-32 /dev/ttyS0-31,
// COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31); anything else is
// taken as a path as it stands.
std::filesystem::path ResolvePortPath(const std::string& Name);

// The reverse: "COMn" for a device node, or "" when it has no COM name.
std::string ComNameOfDevice(const std::filesystem::path& DevNode);

} // namespace tkv
