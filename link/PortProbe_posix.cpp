#include "PortProbe.h"
#include "PortNames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv {

bool CanOpenPort(const std::string& Name)
{
    std::filesystem::path path = ResolvePortPath(Name);
    // A port held with TIOCEXCL already refuses the open itself.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && isatty(fd) && flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return ok;
}

} // namespace tkv
