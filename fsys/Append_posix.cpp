#include "fsys/Append.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv {

TFsError AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes)
{
    const int fd =
        ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666);
    if (fd < 0) return errno == ELOOP ? TFsError::Of(TFsFault::Link) : TFsError::FromSystem(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const TFsError error =
            S_ISDIR(st.st_mode) ? TFsError::Of(TFsFault::Folder) : TFsError::Of(TFsFault::NotRegular);
        ::close(fd);
        return error;
    }
    // Writers take turns, so the one that finds the file empty puts the header
    // first; O_APPEND keeps every line whole at the end.
    const bool locked = ::flock(fd, LOCK_EX) == 0;
    const std::string out = (::fstat(fd, &st) == 0 && st.st_size == 0) ? Header + Bytes : Bytes;
    const ssize_t n = ::write(fd, out.data(), out.size());
    TFsError error;
    if (n != static_cast<ssize_t>(out.size())) error = TFsError::FromSystem(n < 0 ? errno : ENOSPC);
    if (locked) ::flock(fd, LOCK_UN);
    if (::close(fd) != 0 && !error) error = TFsError::FromSystem(errno);
    return error;
}

} // namespace tkv
