#include "PortNames.h"

namespace tkv {

namespace {

const char* const kDevicePrefix = "\\\\.\\";

} // namespace

std::filesystem::path ResolvePortPath(const std::string& Name)
{
    // The device namespace reaches COM10 and above too, which the bare name does not.
    const int n = ComNumberOfName(Name);
    if (n <= 0) return std::filesystem::path(std::u8string(Name.begin(), Name.end()));
    return std::filesystem::path(kDevicePrefix + ("COM" + std::to_string(n)));
}

std::string ComNameOfDevice(const std::filesystem::path& DevNode)
{
    const int n = ComNumberOfName(DevNode.string());
    return n > 0 ? "COM" + std::to_string(n) : std::string();
}

} // namespace tkv
