/*
 * Builds error values from system codes, answers questions about them alike on Windows and POSIX,
 * and turns them into Russian text. A code enters through FromSystem, which settles its scope
 * once; callers then ask the predicates, and FsErrorText words the error at the end. The
 * predicates look at the fault before the code, because the code has a meaning only for a system
 * fault.
 */
#include "fsys/FsError.h"

#include "base/SystemErrors.h"
#include "base/Text.h"
#include "fsys/Paths.h"

#include <cerrno>
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace tkv {

namespace {

constexpr const char* kWriteError = "Ошибка при записи файла \"%s\": ";

} // namespace

TFsError TFsError::FromSystem(int Code)
{
#ifdef _WIN32
    const bool medium = IsMediumWinError(static_cast<unsigned long>(Code));
#else
    const bool medium = IsMediumErrno(Code);
#endif
    return {TFsFault::System, Code, medium ? TFsScope::Medium : TFsScope::File};
}

TFsError TFsError::NameTaken()
{
#ifdef _WIN32
    // Going through FromSystem sets the scope too, and gives a value for which Exists() holds.
    return FromSystem(ERROR_FILE_EXISTS);
#else
    return FromSystem(EEXIST);
#endif
}

bool TFsError::NotFound() const
{
    if (Fault != TFsFault::System) return false;
#ifdef _WIN32
    return System == ERROR_FILE_NOT_FOUND || System == ERROR_PATH_NOT_FOUND;
#else
    return System == ENOENT;
#endif
}

bool TFsError::Exists() const
{
    if (Fault != TFsFault::System) return false;
#ifdef _WIN32
    return System == ERROR_FILE_EXISTS || System == ERROR_ALREADY_EXISTS;
#else
    return System == EEXIST;
#endif
}

bool TFsError::NameTooLong() const
{
    if (Fault != TFsFault::System) return false;
#ifdef _WIN32
    return System == ERROR_FILENAME_EXCED_RANGE;
#else
    return System == ENAMETOOLONG;
#endif
}

bool TFsError::CannotLink() const
{
    // To the caller this means the same as the codes below: a second name cannot be had here.
    if (Fault == TFsFault::NotSupported) return true;
    if (Fault != TFsFault::System) return false;
#ifdef _WIN32
    return System == ERROR_NOT_SAME_DEVICE || System == ERROR_TOO_MANY_LINKS || System == ERROR_INVALID_FUNCTION;
#else
    return System == EXDEV || System == EMLINK || System == EPERM;
#endif
}

std::string FsErrorText(const TFsError& Error)
{
    switch (Error.Fault) {
    case TFsFault::None:
        return {};
    case TFsFault::System:
#ifdef _WIN32
        return WinErrorText(static_cast<unsigned long>(Error.System));
#else
        return ErrnoText(Error.System);
#endif
    case TFsFault::NotSupported:
        return msg::kErrNotSupported;
    case TFsFault::NotRegular:
        return msg::kErrNotRegular;
    case TFsFault::Folder:
        return msg::kErrIsDirectory;
    case TFsFault::TooLarge:
        return msg::kErrTooLarge;
    case TFsFault::Link:
        return msg::kErrIsLink;
    case TFsFault::LeavesFolder:
        return msg::kErrLinkLeavesFolder;
    case TFsFault::Replaced:
        return msg::kErrReplaced;
    case TFsFault::Changed:
        return msg::kErrChanged;
    case TFsFault::SameFile:
        return msg::kErrSameFile;
    }
    // The switch has no default, so a compiler can warn when a new fault lacks its case; only a
    // value outside the enumeration gets here.
    return msg::kErrInternal;
}

std::string WriteErrorText(const std::filesystem::path& File, const TFsError& Error)
{
    // Only the name goes through the format. The error text is appended afterwards, so a percent
    // sign in it is not read as a placeholder.
    return FormatText(kWriteError, DisplayFileName(File)) + FsErrorText(Error);
}

EFileWriteError::EFileWriteError(const std::filesystem::path& File, const TFsError& Error)
    : std::runtime_error(WriteErrorText(File, Error)), FFile(File), FError(Error)
{
}

} // namespace tkv
