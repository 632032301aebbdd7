#pragma once
// What went wrong with a file, as the file-system layer reports it: a code,
// and whether it concerns the one file or the medium (the disk, the share)
// that every further write there would meet as well. The layer never makes
// text of it; FsErrorText does, where a line is written to the log.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tkv {

enum class TFsFault : unsigned char {
    None,
    System,       // the system's own code, in TFsError::System
    NotSupported, // this file system cannot do it (the caller takes another way)
    NotRegular,   // a device, pipe or socket under a file's name
    Folder,       // a folder where a file was expected
    TooLarge,     // longer than the reader takes
    Link,         // a symbolic link where none is taken
    LeavesFolder, // a symbolic link that leads out of the folder given
    Replaced,     // since it was read, its name refers to another file
    Changed,      // since it was read, the file itself changed
    SameFile,     // a new file's name is the very file that was read
};

enum class TFsScope : unsigned char { File, Medium };

struct TFsError {
    TFsFault Fault = TFsFault::None;
    // errno, or on Windows the code of GetLastError, for TFsFault::System.
    int System = 0;
    TFsScope Scope = TFsScope::File;

    explicit operator bool() const { return Fault != TFsFault::None; }
    bool Medium() const { return Scope == TFsScope::Medium; }
    bool Is(TFsFault F) const { return Fault == F; }
    // A system code equal to Code (errno values on POSIX).
    bool IsSystem(int Code) const { return Fault == TFsFault::System && System == Code; }

    // The system's answers that callers act on, whatever the system.
    bool NotFound() const;   // no such file or folder
    bool Exists() const;     // the name is taken
    bool CannotLink() const; // no second name here: another disk, too many names, not allowed
    bool NameTooLong() const;

    static TFsError Of(TFsFault Fault) { return {Fault, 0, TFsScope::File}; }
    // The system's "the name is taken", whatever the system.
    static TFsError NameTaken();
    // From errno (POSIX) or a Windows error code: the scope follows the code.
    static TFsError FromSystem(int Code);
};

// The Russian text of an error for the status log ("нет доступа").
std::string FsErrorText(const TFsError& Error);

// A failure to write a file (the backup copy, the fixed file, a new file):
// the error and the file it concerns. what() is the status line for it.
class EFileWriteError : public std::runtime_error {
public:
    EFileWriteError(const std::filesystem::path& File, const TFsError& Error);
    const TFsError& Error() const { return FError; }
    const std::filesystem::path& File() const { return FFile; }
    bool MediumFailure() const { return FError.Medium(); }

private:
    std::filesystem::path FFile;
    TFsError FError;
};

// The status line of a failed write: "Ошибка при записи файла \"a.t0\": нет доступа".
std::string WriteErrorText(const std::filesystem::path& File, const TFsError& Error);

[[noreturn]] inline void ThrowWriteError(const std::filesystem::path& File, const TFsError& Error)
{
    throw EFileWriteError(File, Error);
}

} // namespace tkv
