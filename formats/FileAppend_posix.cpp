#include "formats/FileIo.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tkv {

namespace {

bool WriteOnce(int Fd, const std::string& Bytes)
{
    // O_APPEND puts a whole write at the end; a short write to a regular file
    // only happens when the disk is full, which is a failure anyway.
    const ssize_t n = ::write(Fd, Bytes.data(), Bytes.size());
    return n == static_cast<ssize_t>(Bytes.size());
}

} // namespace

bool AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes,
                  std::string& ErrorText)
{
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    std::string out = Bytes;
    // Creating exclusively decides which writer puts the header in.
    int fd = ::open(FileName.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        out = Header + Bytes;
    } else if (errno == EEXIST) {
        fd = ::open(FileName.c_str(), flags);
    }
    if (fd < 0) {
        ErrorText = ErrnoText(errno);
        return false;
    }
    bool ok = WriteOnce(fd, out);
    if (!ok) ErrorText = ErrnoText(errno == 0 ? ENOSPC : errno);
    if (::close(fd) != 0 && ok) {
        ErrorText = ErrnoText(errno);
        ok = false;
    }
    return ok;
}

} // namespace tkv
