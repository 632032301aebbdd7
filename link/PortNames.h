#pragma once
// Windows-style port names ("COM3", "//./COM3", "\\.\COM3") and the device
// nodes that stand for them on this system.
#include <filesystem>
#include <string>

namespace tkv {

// Environment variable naming a folder of "comN" links that take precedence
// over the built-in device names (tests and simulators point it at ptys).
inline constexpr const char* kPortDirVariable = "TKV_STIME_PORT_DIR";

// n of "COMn", "//./COMn" or "\\.\COMn" (any letter case), else -1.
int ComNumberOfName(const std::string& Name);

// The number of a port name as the settings take it: the digits after the
// first three characters, -1 when there are none or anything else.
int PortNumberOf(const std::string& Name);

// The path that opening the port Name uses. A COM name goes through the link
// folder first, then the fixed device ranges (COM1-32 /dev/ttyS0-31,
// COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31); anything else is
// taken as a path as it stands.
std::filesystem::path ResolvePortPath(const std::string& Name);

// The reverse: "COMn" for a device node, or "" when it has no COM name.
std::string ComNameOfDevice(const std::filesystem::path& DevNode);

} // namespace tkv
