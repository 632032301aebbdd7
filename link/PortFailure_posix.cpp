#include "PortFailure.h"

#include "base/SystemErrors.h"

#include <cerrno>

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
    // In the program's language, as every other system error it shows.
    return ErrnoText(Code);
}

} // namespace tkv
