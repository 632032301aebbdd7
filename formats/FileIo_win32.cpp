/*
 * Reads files, remembers which file was read, and writes new contents through a temporary file
 * that takes the target's name last, using the Win32 API. Read records the name, volume and file
 * index, and Replace hands these to WriteReplacing, which refuses to go on when the name has come
 * to mean another file; so Replace needs a successful Read first. Backups and plain writes take
 * the same path without that check. Each write is flushed before it is renamed, so the deferred
 * flush and the staged replace have nothing to do here and answer with fixed results. Failures
 * while writing are thrown as EFileWriteError, while Read returns them as a result and a text.
 */
#include "formats/FileIo.h"
#include "formats/Messages.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

#ifndef ERROR_DISK_QUOTA_EXCEEDED
// For headers that lack the name; both switches over error codes below use it.
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif

namespace tkv {

namespace fs = std::filesystem;

namespace {

// Sole owner of a Win32 handle. Copying is ruled out because two owners would close the same
// handle twice.
class THandle {
public:
    explicit THandle(HANDLE h = INVALID_HANDLE_VALUE) : FHandle(h) {}
    ~THandle()
    {
        if (Valid()) ::CloseHandle(FHandle);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    // Both values count as no handle: CreateFileW reports failure with INVALID_HANDLE_VALUE, other
    // Win32 calls with null.
    bool Valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
    HANDLE Get() const { return FHandle; }
    // The member is cleared before the call, so the destructor does not close again even when
    // closing fails. Call it only on a valid handle; on false, GetLastError has the reason.
    bool Close()
    {
        const HANDLE h = FHandle;
        FHandle = INVALID_HANDLE_VALUE;
        return ::CloseHandle(h) != 0;
    }

private:
    HANDLE FHandle;
};

} // namespace

// Folds many system codes into the program's own messages, so that different causes with the same
// meaning to the user read alike. A code not listed keeps its number in the text, so it can still
// be looked up.
std::string WinErrorText(DWORD Error)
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
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        return msg::kErrBusy;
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
        return msg::FormatText(msg::kErrOther, std::to_string(Error));
    }
}

namespace {

// Picks the errors that lie with the disk or device rather than with the one file: ERROR_DISK_FULL
// gives true, ERROR_ACCESS_DENIED false. The answer travels in the exception as its Medium flag.
bool IsMediumError(DWORD Error)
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

[[noreturn]] void ThrowWriteError(const fs::path& Target, const std::string& Reason, bool Medium = false)
{
    throw EFileWriteError(msg::FormatText(msg::kWriteError, DisplayFileName(Target)) + Reason, Medium);
}

[[noreturn]] void ThrowWriteError(const fs::path& Target, DWORD Error)
{
    ThrowWriteError(Target, WinErrorText(Error), IsMediumError(Error));
}

// Volume and file index of an open file.
bool IdentityOf(HANDLE File, BY_HANDLE_FILE_INFORMATION& Info)
{
    return ::GetFileInformationByHandle(File, &Info) != 0;
}

// Writes through a temporary file beside Target. Expected: write only while
// Target still names the file with this volume and index.
void WriteReplacing(const fs::path& Target, const std::uint8_t* Data, std::size_t Size,
                    const BY_HANDLE_FILE_INFORMATION* Expected)
{
    // A failed query counts as no file there. The choice made here also decides between
    // ReplaceFileW and MoveFileExW at the end.
    const DWORD attrs = ::GetFileAttributesW(Target.c_str());
    const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        // Tested before the probe, since CreateFileW refuses a folder with a mere access error,
        // which would give a misleading message.
        if (attrs & FILE_ATTRIBUTE_DIRECTORY) ThrowWriteError(Target, msg::kErrIsDirectory);
        // A read-only or locked file stays as it is.
        THandle probe(::CreateFileW(Target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // Nothing is written through the probe; only whether it opens matters. It closes at the
        // end of this block, and has to: it does not share deletion, so while open it would stand
        // in the way of the replacement.
        if (!probe.Valid()) ThrowWriteError(Target, ::GetLastError());
        if (::GetFileType(probe.Get()) != FILE_TYPE_DISK) ThrowWriteError(Target, msg::kErrNotRegular);
    } else if (Expected) {
        // The file that was read has since lost its name, so there is nothing left to replace.
        ThrowWriteError(Target, msg::kErrReplaced);
    }

    fs::path dir = Target.parent_path();
    // A bare name such as "a.txt" has an empty parent; the temporary file then goes into the
    // current folder. Being in the target's own folder lets the last step be a rename, not a copy.
    if (dir.empty()) dir = L".";
    fs::path temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    // CREATE_NEW never opens an existing file, so a name already taken only costs another attempt.
    // Other errors end the loop at once, with no temporary file to remove yet.
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = dir / NewTempFileName();
        h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            ThrowWriteError(Target, ::GetLastError());
    }
    if (h == INVALID_HANDLE_VALUE) ThrowWriteError(Target, DWORD(ERROR_FILE_EXISTS));

    THandle file(h);
    // The error code is passed in because closing and deleting may overwrite GetLastError. Closing
    // comes first: the temporary file was opened without sharing and could not be deleted while
    // open.
    auto fail = [&](DWORD error) {
        if (file.Valid()) file.Close();
        ::DeleteFileW(temp.c_str());
        ThrowWriteError(Target, error);
    };
    std::size_t done = 0;
    while (done < Size) {
        DWORD put = 0;
        // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 MiB. For
        // 2,621,440 bytes the pieces are 1,048,576, 1,048,576 and 524,288.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(Size - done, 1u << 20));
        if (!::WriteFile(file.Get(), Data + done, want, &put, nullptr)) fail(::GetLastError());
        done += put;
    }
    // There is no flush of one volume short of administrator rights: each file is flushed.
    if (!::FlushFileBuffers(file.Get())) fail(::GetLastError());
    // Closed here and not by the destructor, because the unshared handle would block the rename
    // below. If closing fails, the handle is already marked invalid and fail goes straight to
    // deleting.
    if (!file.Close()) fail(::GetLastError());

    if (Expected) {
        // Checked last, right before the name changes hands.
        THandle now(::CreateFileW(Target.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        // A target that cannot be opened or identified is treated like a replaced one: the
        // temporary file goes and the target is left alone.
        if (!now.Valid() || !IdentityOf(now.Get(), info) ||
            info.dwVolumeSerialNumber != Expected->dwVolumeSerialNumber ||
            info.nFileIndexHigh != Expected->nFileIndexHigh || info.nFileIndexLow != Expected->nFileIndexLow) {
            ::DeleteFileW(temp.c_str());
            ThrowWriteError(Target, msg::kErrReplaced);
        }
    }
    // ReplaceFile keeps the replaced file's attributes, security and named streams.
    const BOOL moved = exists ? ::ReplaceFileW(Target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                               nullptr, nullptr)
                              : ::MoveFileExW(temp.c_str(), Target.c_str(), MOVEFILE_WRITE_THROUGH);
    // MoveFileExW is not told to replace, so a file that appeared under the name since the first
    // check makes the move fail instead of being overwritten.
    if (!moved) fail(::GetLastError());
}

} // namespace

// Each file is flushed as it is written (see above): nothing is left to do.
TDeferredFlush::~TDeferredFlush() = default;

std::string TDeferredFlush::FlushNow()
{
    // An empty text means that no flush failed.
    return {};
}

std::string TDeferredFlush::Finish()
{
    return {};
}

// Nothing is ever left pending here (see StageReplace).
TPendingReplace::~TPendingReplace() = default;
// Moving member by member is enough, as no object here owns a temporary file or an open handle.
TPendingReplace::TPendingReplace(TPendingReplace&&) noexcept = default;
TPendingReplace& TPendingReplace::operator=(TPendingReplace&&) noexcept = default;
void TPendingReplace::Abandon() {}
// True here does not show that data was written, only that nothing was left to do.
bool TPendingReplace::Commit()
{
    return true;
}

// Originals are not kept open here.
std::size_t OpenFileBudget()
{
    // The same figure is the upper bound in the POSIX version.
    return 4096;
}

void ReserveOpenFiles(std::size_t) {}

bool TDeferredFlush::Knows(std::uint64_t) const
{
    // Claiming to know every volume keeps a caller that asks first from opening a handle for
    // Adopt, which would neither store nor close it.
    return true;
}

void TDeferredFlush::Adopt(std::uint64_t, std::intptr_t) {}

// Passes no expected identity, so whatever regular file has the name is replaced, and a missing
// one is created.
void WriteFileAtomically(const fs::path& Target, const std::uint8_t* Data, std::size_t Size, TDeferredFlush*)
{
    WriteReplacing(Target, Data, Size, nullptr);
}

TSourceFile::~TSourceFile() = default;

// The identity is recorded only at the end, after a complete read. Data is empty after an error or
// TooLarge, but an empty file also gives empty Data, with Ok.
TReadResult TSourceFile::Read(const fs::path& FileName, std::uintmax_t MaxSize, std::vector<std::uint8_t>& Data,
                              std::string& ErrorText)
{
    Data.clear();
    FName = FileName;
    // Readers welcome, writers shut out while the file is read.
    THandle file(::CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        // Saved before the attribute query, which may set an error of its own. The query is there
        // to tell a folder from a file that is really denied.
        const DWORD error = ::GetLastError();
        const DWORD attrs = ::GetFileAttributesW(FileName.c_str());
        ErrorText = (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) ? msg::kErrIsDirectory
                                                                                             : WinErrorText(error);
        return TReadResult::Error;
    }
    // A device or a pipe under a file's name (NUL, CON, \\.\pipe\...) is never read.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK || !IdentityOf(file.Get(), info)) {
        ErrorText = msg::kErrNotRegular;
        return TReadResult::Error;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ErrorText = msg::kErrIsDirectory;
        return TReadResult::Error;
    }
    // The size comes in two 32-bit halves: high 1 and low 0 make 4,294,967,296 bytes. It is
    // compared with MaxSize before any memory is taken.
    const std::uint64_t size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > MaxSize) return TReadResult::TooLarge;
    Data.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < Data.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(Data.size() - done, 1u << 20));
        if (!::ReadFile(file.Get(), Data.data() + done, want, &got, nullptr)) {
            ErrorText = WinErrorText(::GetLastError());
            Data.clear();
            return TReadResult::Error;
        }
        // An end earlier than the reported size is no error; Data is cut to what arrived.
        if (got == 0) break;
        done += got;
    }
    Data.resize(done);
    // Closed at once: a handle kept open would keep the file from being replaced.
    FDevice = info.dwVolumeSerialNumber;
    FIndex = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    FLinks = info.nNumberOfLinks;
    return TReadResult::Ok;
}

// Compares volume and index, not names, so another hard link or a symbolic link to the file read
// also counts as the same. A name that cannot be opened gives false.
bool TSourceFile::IsSameFile(const fs::path& Name) const
{
    THandle file(::CreateFileW(Name.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    return file.Valid() && IdentityOf(file.Get(), info) && info.dwVolumeSerialNumber == FDevice &&
           ((std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow) == FIndex;
}

// The bytes are written as a new file, not linked to the original as the POSIX version tries
// first. An older backup of that name is replaced.
void TSourceFile::WriteBackup(const fs::path& Backup, const std::uint8_t* Data, std::size_t Size, TDeferredFlush*)
{
    WriteReplacing(Backup, Data, Size, nullptr);
}

void TSourceFile::Replace(const std::uint8_t* Data, std::size_t Size, TDeferredFlush*)
{
    // Only the three fields that WriteReplacing compares are filled. The index is split the way
    // Read joined it: 0x0000000500000007 gives high 5 and low 7.
    BY_HANDLE_FILE_INFORMATION expected{};
    expected.dwVolumeSerialNumber = static_cast<DWORD>(FDevice);
    expected.nFileIndexHigh = static_cast<DWORD>(FIndex >> 32);
    expected.nFileIndexLow = static_cast<DWORD>(FIndex);
    WriteReplacing(FName, Data, Size, &expected);
}

// Each file is flushed as it is written, and ReplaceFile has no staged form
// that keeps the replaced file's attributes: nothing is staged here.
bool StagedReplaceAvailable()
{
    return false;
}

// Nothing written, nothing pending: the caller fixes the file whole.
TPendingReplace TSourceFile::StageReplace(const std::uint8_t*, std::size_t, TDeferredFlush&, const fs::path&)
{
    return {};
}

} // namespace tkv
