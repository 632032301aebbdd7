#include "formats/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv {

bool AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes,
                  std::string& ErrorText)
{
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        ErrorText = ErrnoText(errno);
        return false;
    }
    // Writers take turns, so the one that finds the file empty puts the header
    // first; O_APPEND keeps every line whole at the end.
    const bool locked = ::flock(fd, LOCK_EX) == 0;
    struct stat st {};
    const std::string out = (::fstat(fd, &st) == 0 && st.st_size == 0) ? Header + Bytes : Bytes;
    const ssize_t n = ::write(fd, out.data(), out.size());
    bool ok = n == static_cast<ssize_t>(out.size());
    if (!ok) ErrorText = ErrnoText(n < 0 ? errno : ENOSPC);
    if (locked) ::flock(fd, LOCK_UN);
    if (::close(fd) != 0 && ok) {
        ErrorText = ErrnoText(errno);
        ok = false;
    }
    return ok;
}

} // namespace tkv
