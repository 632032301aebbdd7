#include "logic/Platform.h"

#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace tkv::platform {

std::filesystem::path UserAppDataFolder()
{
    // Relative values are to be ignored, as the base directory rules say.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home) return {};
    return std::filesystem::path(home) / ".config";
}

std::filesystem::path ExecutableFolder()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

bool IsFolderWritable(const std::filesystem::path& Folder)
{
    return !Folder.empty() && access(Folder.c_str(), W_OK | X_OK) == 0;
}

std::string ConfiguratorFolder()
{
    // No registry and no fixed install path here.
    return {};
}

} // namespace tkv::platform
