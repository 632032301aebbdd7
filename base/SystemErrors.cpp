/*
 * Turns errno values into the short Russian texts of the status log and tells trouble with the
 * whole disk or share from trouble with one file. Both functions are plain switches without state,
 * and each stands alone: a code added to one does not appear in the other. Codes that not every
 * system defines are wrapped in #ifdef, so the same source builds with different C libraries.
 */
#include "base/SystemErrors.h"

#include "base/Text.h"

#include <cerrno>

namespace tkv {

// Several codes share one text where the user could not act on the difference, so the text cannot
// be turned back into the code.
std::string ErrnoText(int Error)
{
    switch (Error) {
    case ENOENT:
    case ENOTDIR:
        return msg::kErrNotFound;
    case EACCES:
    case EPERM:
        return msg::kErrAccess;
    case EISDIR:
        return msg::kErrIsDirectory;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return msg::kErrNoSpace;
    case EROFS:
        return msg::kErrReadOnlyFs;
    case EBUSY:
#ifdef ETXTBSY
    case ETXTBSY:
#endif
        return msg::kErrBusy;
    case ENAMETOOLONG:
        return msg::kErrNameTooLong;
    case EIO:
        return msg::kErrIo;
    case EMFILE:
    case ENFILE:
        return msg::kErrTooManyFiles;
    case EFBIG:
#ifdef EOVERFLOW
    case EOVERFLOW:
#endif
        return msg::kErrTooLarge;
#ifdef ELOOP
    case ELOOP:
        return msg::kErrLinkLoop;
#endif
    case ENXIO:
    case ENODEV:
        return msg::kErrNoDevice;
    case EXDEV:
        return msg::kErrOtherDisk;
    case EMLINK:
        return msg::kErrTooManyLinks;
    case EEXIST:
        return msg::kErrExists;
    case ENOTEMPTY:
        return msg::kErrFolderNotEmpty;
    case EINVAL:
        return msg::kErrInvalid;
    case ENOMEM:
        return msg::kErrNoMemory;
    case EAGAIN:
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
    // Where both names have one value, as on Linux, a second label would be a duplicate case and
    // would not compile. EOPNOTSUPP below is guarded against ENOTSUP for the same reason.
    case EWOULDBLOCK:
#endif
#ifdef ENOLCK
    case ENOLCK:
#endif
        return msg::kErrTryLater;
    case EINTR:
#ifdef ECANCELED
    case ECANCELED:
#endif
        return msg::kErrInterrupted;
#ifdef ENOTSUP
    case ENOTSUP:
#endif
#if defined(EOPNOTSUPP) && (!defined(ENOTSUP) || EOPNOTSUPP != ENOTSUP)
    case EOPNOTSUPP:
#endif
    case ENOSYS:
        return msg::kErrNotSupported;
#ifdef ESTALE
    case ESTALE:
#endif
#ifdef ENOTCONN
    case ENOTCONN:
#endif
#ifdef ETIMEDOUT
    case ETIMEDOUT:
#endif
#ifdef EHOSTDOWN
    case EHOSTDOWN:
#endif
#ifdef EHOSTUNREACH
    case EHOSTUNREACH:
#endif
#ifdef ENETDOWN
    case ENETDOWN:
#endif
#ifdef ENETUNREACH
    case ENETUNREACH:
#endif
#ifdef ECONNRESET
    case ECONNRESET:
#endif
#ifdef ECONNABORTED
    case ECONNABORTED:
#endif
#ifdef ECONNREFUSED
    case ECONNREFUSED:
#endif
        return msg::kErrNetwork;
#ifdef EUCLEAN
    case EUCLEAN:
#endif
#ifdef EBADMSG
    case EBADMSG:
#endif
        return msg::kErrDamagedFs;
#ifdef ENOKEY
    case ENOKEY:
#endif
#ifdef EKEYEXPIRED
    case EKEYEXPIRED:
#endif
#ifdef EKEYREVOKED
    case EKEYREVOKED:
#endif
#if defined(ENOKEY) || defined(EKEYEXPIRED) || defined(EKEYREVOKED)
        // Compiled only if at least one of the three labels above exists; otherwise it would be a
        // statement that no case leads to.
        return msg::kErrNoKey;
#endif
    case EBADF:
    case EFAULT:
    case ESPIPE:
    case EPIPE:
        return msg::kErrInternal;
    default:
        // A code without its own text keeps its number: 9999 gives "системная ошибка 9999".
        return FormatText(msg::kErrOther, std::to_string(Error));
    }
}

// Unlisted codes count as trouble with one file. EACCES and EFBIG, for example, give false, since
// the next file may still succeed.
bool IsMediumErrno(int Error)
{
    switch (Error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EROFS:
    case EIO:
#ifdef EUCLEAN
    case EUCLEAN:
#endif
#ifdef ENOTCONN
    case ENOTCONN:
#endif
        return true;
    default:
        return false;
    }
}

} // namespace tkv
