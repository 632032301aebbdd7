/*
 * Does for GetLastError codes what the errno functions do for errno: one switch picks a Russian
 * text, the other tells whether the disk or share as a whole is at fault. The texts are the same
 * msg constants, so a failure reads alike on either system. The two switches are independent, and
 * codes that share a text may still differ in the second answer.
 */
#include "base/SystemErrors.h"

#include "base/Text.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#ifndef ERROR_DISK_QUOTA_EXCEEDED
// For Windows headers that lack this name; both switches below use it.
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace tkv {

std::string WinErrorText(unsigned long Error)
{
    switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return msg::kErrNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
        return msg::kErrAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
    // This code and the two after it come from ReplaceFile, when the old file cannot be removed or
    // the new one cannot be moved into its place.
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        return msg::kErrBusy;
    // Kept apart from a sharing violation: here another process has locked a part of the file,
    // while there the file could not be opened beside its other user.
    case ERROR_LOCK_VIOLATION:
        return msg::kErrLocked;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
        return msg::kErrNoSpace;
    case ERROR_WRITE_PROTECT:
        return msg::kErrReadOnlyFs;
    case ERROR_FILENAME_EXCED_RANGE:
        return msg::kErrNameTooLong;
    case ERROR_TOO_MANY_OPEN_FILES:
        return msg::kErrTooManyFiles;
    case ERROR_FILE_TOO_LARGE:
        return msg::kErrTooLarge;
    case ERROR_CANT_RESOLVE_FILENAME:
        return msg::kErrLinkLoop;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
        return msg::kErrInvalid;
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
        return msg::kErrNotReady;
    case ERROR_NOT_SAME_DEVICE:
        return msg::kErrOtherDisk;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return msg::kErrExists;
    case ERROR_DIR_NOT_EMPTY:
        return msg::kErrFolderNotEmpty;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return msg::kErrNoMemory;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
        return msg::kErrNotSupported;
    case ERROR_NETNAME_DELETED:
    case ERROR_BAD_NET_NAME:
    case ERROR_UNEXP_NET_ERR:
    case ERROR_NETWORK_UNREACHABLE:
    case ERROR_SEM_TIMEOUT:
        return msg::kErrNetwork;
    case ERROR_CRC:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_SEEK:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
        return msg::kErrIo;
    case ERROR_FILE_CORRUPT:
    case ERROR_DISK_CORRUPT:
    case ERROR_UNRECOGNIZED_VOLUME:
        return msg::kErrDamagedFs;
    case ERROR_OPERATION_ABORTED:
        return msg::kErrInterrupted;
    case ERROR_INVALID_HANDLE:
        return msg::kErrInternal;
    default:
        // The code is unsigned, so a large value prints as a positive decimal number: 0x80070005
        // ends the text with 2147942405.
        return FormatText(msg::kErrOther, std::to_string(Error));
    }
}

// Asks whether further writes would fail too, so it is narrower than the text groups above:
// ERROR_WRITE_FAULT gives true but ERROR_READ_FAULT false, and ERROR_DISK_CORRUPT true but
// ERROR_FILE_CORRUPT false.
bool IsMediumWinError(unsigned long Error)
{
    switch (Error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_QUOTA_EXCEEDED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
    case ERROR_GEN_FAILURE:
    case ERROR_WRITE_FAULT:
    case ERROR_DISK_CORRUPT:
        return true;
    default:
        return false;
    }
}

} // namespace tkv
