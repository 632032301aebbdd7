#pragma once
// File reading and writing shared by the file and device fixes, and path text
// helpers. One implementation per platform (FileIo_posix.cpp, FileIo_win32.cpp).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tkv {

// A failure to write a file (the backup copy, the fixed file, a new file).
// A failure of the medium (no space left, a read-only or failing disk) makes
// every further write there fail as well; any other concerns this file only.
class EFileWriteError : public std::runtime_error {
public:
    explicit EFileWriteError(const std::string& Text, bool Medium = false) : std::runtime_error(Text), FMedium(Medium)
    {
    }
    bool MediumFailure() const { return FMedium; }

private:
    bool FMedium;
};

// While a batch writes many files, the flushes to disk wait for this object:
// Finish (or the destructor) then flushes once each file system written to,
// instead of waiting for the disk twice per file. The writes themselves stay
// atomic (temporary file, then rename). Files may be written from several
// threads at once.
class TDeferredFlush {
public:
    TDeferredFlush() = default;
    ~TDeferredFlush();
    TDeferredFlush(const TDeferredFlush&) = delete;
    TDeferredFlush& operator=(const TDeferredFlush&) = delete;

    // Flushes now and keeps the file systems for later flushes; empty when
    // that succeeded, else the failure's Russian text.
    std::string FlushNow();
    // Flushes now and forgets the file systems.
    std::string Finish();
    // Whether a file system (by its device number) is already to be flushed.
    bool Knows(std::uint64_t Device) const;
    // Adds a file system by an open handle on it, which the object then owns
    // (or closes at once when the file system is known already).
    void Adopt(std::uint64_t Device, std::intptr_t Handle);

private:
    mutable std::mutex FLock;
    std::vector<std::pair<std::uint64_t, std::intptr_t>> FFileSystems;
};

// A new file complete beside its target, waiting to take the target's name.
// A batch writes many such files, flushes them all at once and only then lets
// them replace the originals, so no original is replaced by bytes that are not
// yet on the disk. With a backup, the new file stays unnamed until then, so
// that nothing but the original is ever found under either name. Dropped
// uncommitted, it leaves nothing behind and the target as it was.
class TPendingReplace {
public:
    TPendingReplace() = default;
    ~TPendingReplace();
    TPendingReplace(TPendingReplace&& Other) noexcept;
    TPendingReplace& operator=(TPendingReplace&& Other) noexcept;

    bool Pending() const { return !FTemp.empty() || FNew >= 0; }
    // Gives the new file the target's name, but only while that name still
    // refers to the file that was read, unchanged. With a backup, the new
    // file takes the backup's name and then trades names with the original
    // in one step, so the backup is the very file read and the target is
    // never without a file. False, with nothing changed, when either step
    // fails (the backup's name is taken, the file system cannot trade names,
    // ...): the file is then to be fixed whole. Throws EFileWriteError.
    bool Commit();

private:
    friend class TSourceFile;
    void Abandon();

    std::filesystem::path FTarget;  // the name it takes
    std::filesystem::path FDisplay; // the name error texts give
    // The file read: its device and index, and its last change, which also
    // tells a file put under its name meanwhile that was given the same index.
    std::uint64_t FDevice = 0, FIndex = 0;
    std::int64_t FChangedSeconds = 0, FChangedNanoseconds = 0;
    // Without a backup: the new file under a temporary name, and the original
    // kept open so that its index cannot pass to another file meanwhile (the
    // rename ends whatever file has the name).
    std::filesystem::path FTemp;
    std::intptr_t FOriginal = -1;
    // With a backup: the new file, unnamed, and the backup's name.
    std::intptr_t FNew = -1;
    std::filesystem::path FBackup;
};

// Whether this system can leave a replace pending (TSourceFile::StageReplace).
bool StagedReplaceAvailable();

// How many files a batch may keep open at once: a staged replace keeps its
// new file or its original open until it is put in place.
std::size_t OpenFileBudget();
// Makes room for Count more open files before the threads that open them
// start: growing the process's table of them while threads share it waits for
// the system every time.
void ReserveOpenFiles(std::size_t Count);

// Writes Data to Target through a temporary file in Target's folder that then
// takes Target's name, so a failed write leaves the old file intact. Target
// keeps its permissions, owner and extended attributes; a symbolic link stays
// and the file it points to is replaced. Flush: null flushes this file at once.
// Throws EFileWriteError.
void WriteFileAtomically(const std::filesystem::path& Target, const std::uint8_t* Data, std::size_t Size,
                         TDeferredFlush* Flush = nullptr);

enum class TReadResult { Ok, Error, TooLarge };

// A file opened to be fixed: read once without blocking, then backed up and
// replaced. What the fix needs to know about it is learnt when it is read.
class TSourceFile {
public:
    TSourceFile() = default;
    ~TSourceFile();
    TSourceFile(const TSourceFile&) = delete;
    TSourceFile& operator=(const TSourceFile&) = delete;

    // Reads the whole file into Data. Anything but a regular file is refused
    // before a byte is read, and so is a file longer than MaxSize (TooLarge).
    // On Error, ErrorText holds a short Russian reason.
    TReadResult Read(const std::filesystem::path& FileName, std::uintmax_t MaxSize, std::vector<std::uint8_t>& Data,
                     std::string& ErrorText);
    // Names the file had when it was read.
    std::uint64_t Links() const { return FLinks; }
    // The file read: its device (volume) and index there.
    std::pair<std::uint64_t, std::uint64_t> Identity() const { return {FDevice, FIndex}; }
    // True when Name refers to the file that was read.
    bool IsSameFile(const std::filesystem::path& Name) const;

    // Makes Backup hold Data, the bytes as read. Where it can, Backup becomes a
    // second name of the file read (nothing is written, and replacing the file
    // afterwards leaves it the old bytes); otherwise, or when Backup exists, the
    // bytes are written. Throws EFileWriteError.
    void WriteBackup(const std::filesystem::path& Backup, const std::uint8_t* Data, std::size_t Size,
                     TDeferredFlush* Flush);
    // Replaces the file read with Data as WriteFileAtomically does, but only
    // while its name still refers to that file. Throws EFileWriteError.
    void Replace(const std::uint8_t* Data, std::size_t Size, TDeferredFlush* Flush);
    // Replace up to the last step: Data is written and noted in Flush, and
    // the returned object puts it in place after Flush has flushed it. With
    // Backup, the file read becomes the backup then (see Commit); where that
    // cannot be done (the file has other names, which could change the backup
    // later, or is reached through a link, or the file system lacks what it
    // takes), nothing is written and the object is not pending. Only where
    // StagedReplaceAvailable. Throws EFileWriteError.
    TPendingReplace StageReplace(const std::uint8_t* Data, std::size_t Size, TDeferredFlush& Flush,
                                 const std::filesystem::path& Backup = {});

private:
    // Where the replacing file goes and what it keeps (POSIX).
    void Describe(struct TTarget& Target) const;

    std::filesystem::path FName;     // as given
    std::filesystem::path FRealName; // the file's own name when FName is a symbolic link
    std::intptr_t FHandle = -1;
    std::uint64_t FDevice = 0, FIndex = 0, FLinks = 1;
    std::int64_t FChangedSeconds = 0, FChangedNanoseconds = 0;
    std::uint32_t FMode = 0, FOwner = 0, FGroup = 0;
};

// Russian text for an errno value ("файл не найден", "нет доступа", ...).
std::string ErrnoText(int Error);
#ifdef _WIN32
// The same for a Windows error code.
std::string WinErrorText(unsigned long Error);
#endif

// Appends Bytes to FileName in one write under a lock on the file, so lines
// of concurrent writers never mix. An empty or new file gets Header first.
// False, with a short Russian reason in ErrorText, on failure.
bool AppendToFile(const std::filesystem::path& FileName, const std::string& Header, const std::string& Bytes,
                  std::string& ErrorText);

// True for errno values that concern the medium rather than one file.
bool IsMediumErrno(int Error);

// Temporary files of the writes above are named by this pattern; a batch
// removes such files that a crashed run left behind.
std::string NewTempFileName();
bool IsTempFileName(const std::string& Name);
// Removes File when it is one of our temporary files last written before Since.
void RemoveStaleTempFile(const std::filesystem::path& File, std::filesystem::file_time_type Since);

std::string PathToUtf8(const std::filesystem::path& Path);
std::filesystem::path PathFromUtf8(const std::string& Text);
// Name without its folder, as UTF-8.
std::string FileNameOnly(const std::filesystem::path& Path);
// A name for status lines: control characters (a line break) and bytes that
// are not UTF-8 are shown escaped ("\n", "\xFF"), so a line stays one line.
std::string DisplayName(const std::filesystem::path& Path);
// DisplayName of the name without its folder.
std::string DisplayFileName(const std::filesystem::path& Path);
// The name's part from its last full stop on, A-Z lowered; empty without a dot.
// Unlike path::extension, a leading dot counts: ".t0" has the extension ".t0".
std::string LowerExtension(const std::filesystem::path& Path);

} // namespace tkv
