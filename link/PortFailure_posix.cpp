#include "PortFailure.h"

#include <cerrno>
#include <cstring>

namespace tkv {

TPortFailure PortFailureOfCode(int Code)
{
    switch (Code) {
    case EBUSY:
    case EAGAIN: // the lock of another program (flock, or TIOCEXCL's open)
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return TPortFailure::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return TPortFailure::NoDevice;
    case EACCES:
    case EPERM:
        return TPortFailure::NoAccess;
    case ENOTTY:
        return TPortFailure::NotAPort;
    default:
        return TPortFailure::Other;
    }
}

std::string SystemErrorText(int Code)
{
    char buf[256] = {};
    // The GNU strerror_r may return its own static text instead of filling buf.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    std::string text = strerror_r(Code, buf, sizeof buf);
#else
    std::string text = strerror_r(Code, buf, sizeof buf) == 0 ? buf : "";
#endif
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "error " + std::to_string(Code) : text;
}

} // namespace tkv
