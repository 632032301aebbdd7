/*
 * Carries out the file system calls of IFileSystem through the Windows API, on file names in wide
 * characters. The private methods turn a handle or a path into one API call and translate the
 * outcome into a TFsError; facts, whether asked by handle or by name, are all filled in by one
 * helper. What has no counterpart here answers NotSupported, while setting owners, modes and
 * attributes answers success without doing anything, because replacing a file carries those over.
 * Traits and FlushReachAt announce these limits, so that callers can choose their way beforehand.
 * The class adds no state of its own, so the system's last-error value is the one thing that
 * passes between calls, and it must be read before another API call can change it.
 */
#include "fsys/FileSystem.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <system_error>

namespace tkv {

namespace fs = std::filesystem;

namespace {

TFsError LastError()
{
    return TFsError::FromSystem(static_cast<int>(::GetLastError()));
}

// The handle travels as a plain integer. INVALID_HANDLE_VALUE is -1 as well, so it coincides with
// kNoHandle.
HANDLE H(TFileHandle Handle)
{
    return reinterpret_cast<HANDLE>(Handle);
}

TFileHandle Of(HANDLE Handle)
{
    return reinterpret_cast<TFileHandle>(Handle);
}

// FILETIME (100 ns since 1601) as ns since 1970.
std::int64_t Nanoseconds(const FILETIME& Time)
{
    const std::int64_t ticks = (std::int64_t(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
    // The constant is 1970-01-01 counted in ticks since 1601. A tick count of 116444736010000000
    // leaves 10000000 ticks, times 100 is 1000000000 ns: one second after the epoch. Times before
    // 1970 come out negative.
    return (ticks - 116444736000000000LL) * 100;
}

TFsError FactsOfHandle(HANDLE Handle, TFileFacts& Facts)
{
    // Clears what an earlier use left behind; Mode, Owner and Group are not filled in below and
    // stay 0.
    Facts = {};
    const DWORD kind = ::GetFileType(Handle);
    BY_HANDLE_FILE_INFORMATION info{};
    if (kind != FILE_TYPE_DISK || !::GetFileInformationByHandle(Handle, &info)) {
        // A device or a pipe under a file's name (NUL, CON, \\.\pipe\...).
        Facts.Type = TEntryType::Other;
        return {};
    }
    // The link bit is tested before the folder bit, since a link to a folder carries both and
    // would otherwise pass for a real folder.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        Facts.Type = TEntryType::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        Facts.Type = TEntryType::Folder;
    else
        Facts.Type = TEntryType::File;
    Facts.Device = info.dwVolumeSerialNumber;
    // The two halves form one 64-bit index; together with the volume's serial number it is what
    // SameFile compares.
    Facts.Index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    Facts.Links = info.nNumberOfLinks;
    Facts.Size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    Facts.Modified = Nanoseconds(info.ftLastWriteTime);
    // This structure has no time for a change of facts alone, so such a change does not show in
    // Changed.
    Facts.Changed = Facts.Modified;
    return {};
}

// Opens Path only to learn about it; folders too.
HANDLE OpenToLook(const fs::path& Path, bool FollowLink)
{
    // Asking for attributes only and sharing everything keeps this from clashing with others who
    // have the file open. Without the backup flag CreateFileW would not open a folder.
    return ::CreateFileW(Path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (FollowLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

class TWin32FileSystem final : public IFileSystem {
public:
    // A file kept open could not be replaced; owners and attributes travel
    // with ReplaceFile; there is no flush of a volume short of administrator
    // rights.
    TFsTraits Traits() const override { return {false, false, false}; }

    TProcessFacts Process() const override { return {}; }

    std::int64_t Now() const override
    {
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        return Nanoseconds(now);
    }

protected:
    TFsError DoOpenForReading(const fs::path& File, bool FollowLink, TFileHandle& Handle) override
    {
        // Readers welcome, writers shut out while the file is read.
        const HANDLE file =
            ::CreateFileW(File.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | (FollowLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            // Kept at once, because the attribute query below may overwrite the last error.
            const DWORD error = ::GetLastError();
            const DWORD attrs = ::GetFileAttributesW(File.c_str());
            // Without the backup flag a folder is refused with a general access error; the
            // attributes tell that case apart from a real refusal.
            if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY))
                return TFsError::Of(TFsFault::Folder);
            return TFsError::FromSystem(static_cast<int>(error));
        }
        // With the reparse flag, opening a link succeeds and gives the link itself, so it has to
        // be recognised afterwards and its handle closed. Handle is set only on success.
        if (!FollowLink) {
            BY_HANDLE_FILE_INFORMATION info{};
            if (::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                ::CloseHandle(file);
                return TFsError::Of(TFsFault::Link);
            }
        }
        Handle = Of(file);
        return {};
    }

    TFsError DoOpenFolder(const fs::path&, TFileHandle&) override { return TFsError::Of(TFsFault::NotSupported); }

    TFsError DoFactsOf(TFileHandle Handle, TFileFacts& Facts) override { return FactsOfHandle(H(Handle), Facts); }

    TFsError DoFactsAt(const fs::path& Path, bool FollowLink, TFileFacts& Facts) override
    {
        const HANDLE file = OpenToLook(Path, FollowLink);
        if (file == INVALID_HANDLE_VALUE) return LastError();
        const TFsError error = FactsOfHandle(file, Facts);
        ::CloseHandle(file);
        return error;
    }

    TFsError DoReadAt(TFileHandle Handle, std::uint64_t Offset, void* Data, std::size_t Size, std::size_t& Got) override
    {
        // The offset goes with the call instead of relying on the file's position. It is split in
        // two: 0x100000005 becomes OffsetHigh 1 and Offset 5.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(Offset);
        at.OffsetHigh = static_cast<DWORD>(Offset >> 32);
        DWORD got = 0;
        // At most 1 MiB a call, which also keeps the size within a DWORD. A request for 3 MiB gets
        // 1 MiB at most, so callers must go on from Got.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(Size, 1u << 20));
        if (!::ReadFile(H(Handle), Data, want, &got, &at)) {
            // Reading at or past the end with an explicit offset is reported as a failure; here it
            // becomes a success with 0 bytes, as pread answers it.
            if (::GetLastError() != ERROR_HANDLE_EOF) return LastError();
            got = 0;
        }
        Got = got;
        return {};
    }

    TFsError DoList(const fs::path& Folder, std::vector<TFolderEntry>& Entries) override
    {
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW((Folder / L"*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return LastError();
        // FindFirstFileW has already delivered the first entry, so the body runs before the next
        // one is fetched; continue still goes through FindNextFileW.
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            TEntryType type = TEntryType::File;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                type = TEntryType::Link;
            else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                type = TEntryType::Folder;
            Entries.push_back({fs::path(name), type});
        } while (::FindNextFileW(search, &found));
        // The loop ends on the real end as well as on an error, and only this code tells them
        // apart. It is read before FindClose can change it. Entries gathered before an error stay
        // in the list.
        const DWORD error = ::GetLastError();
        ::FindClose(search);
        return error == ERROR_NO_MORE_FILES ? TFsError{} : TFsError::FromSystem(static_cast<int>(error));
    }

    TFsError DoRealPath(const fs::path& Path, fs::path& Real) override
    {
        const HANDLE file = OpenToLook(Path, true);
        if (file == INVALID_HANDLE_VALUE) return LastError();
        std::wstring name(1024, L'\0');
        DWORD n = ::GetFinalPathNameByHandleW(file, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
        // On success n is the length without the closing zero; when the buffer is too small it is
        // the size needed, zero included. So n at or above the buffer's size means a second try
        // with more room.
        if (n >= name.size()) {
            name.resize(n + 1);
            n = ::GetFinalPathNameByHandleW(file, name.data(), DWORD(name.size()), FILE_NAME_NORMALIZED);
        }
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (n == 0 || n >= name.size()) return TFsError::FromSystem(static_cast<int>(error));
        name.resize(n);
        // The longer prefix is tested first, as the shorter one matches it too.
        // \\?\UNC\server\share\a loses 8 characters and becomes \\server\share\a; \\?\C:\a loses 4
        // and becomes C:\a.
        if (name.rfind(L"\\\\?\\UNC\\", 0) == 0)
            name = L"\\\\" + name.substr(8);
        else if (name.rfind(L"\\\\?\\", 0) == 0)
            name = name.substr(4);
        Real = fs::path(name);
        return {};
    }

    // Opens the file for writing and closes it again, without writing. A handle from
    // DoOpenForReading shares reading only, so it must be closed first or this probe fails on it.
    TFsError DoCheckWritable(const fs::path& File, const TFileFacts&) override
    {
        // A read-only or locked file stays as it is.
        const HANDLE probe = ::CreateFileW(File.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return LastError();
        ::CloseHandle(probe);
        return {};
    }

    TFsError DoCreateUnnamed(const fs::path&, std::uint32_t, TFileHandle&) override
    {
        return TFsError::Of(TFsFault::NotSupported);
    }

    TFsError DoCreateNew(const fs::path& File, std::uint32_t, TFileHandle& Handle) override
    {
        // CREATE_NEW fails when the name is taken, and sharing nothing keeps others from reading
        // or writing the file until it is closed.
        const HANDLE file =
            ::CreateFileW(File.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return LastError();
        Handle = Of(file);
        return {};
    }

    TFsError DoWrite(TFileHandle Handle, const void* Data, std::size_t Size, std::size_t& Put) override
    {
        DWORD put = 0;
        // Capped like a read: a larger block is a short write, and the caller continues after Put
        // bytes.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(Size, 1u << 20));
        if (!::WriteFile(H(Handle), Data, want, &put, nullptr)) return LastError();
        Put = put;
        return {};
    }

    TFsError DoSetOwner(TFileHandle, std::uint32_t, std::uint32_t) override { return {}; }
    TFsError DoSetMode(TFileHandle, std::uint32_t) override { return {}; }
    TFsError DoCopyAttributes(TFileHandle, const fs::path&, TFileHandle) override { return {}; }

    // FlushFileBuffers wants a handle with write access, such as DoCreateNew gives.
    TFsError DoFlush(TFileHandle Handle) override { return ::FlushFileBuffers(H(Handle)) ? TFsError{} : LastError(); }

    TFsError DoFlushFileSystem(TFileHandle) override { return TFsError::Of(TFsFault::NotSupported); }

    TFsError DoClose(TFileHandle Handle) override { return ::CloseHandle(H(Handle)) ? TFsError{} : LastError(); }

    TFsError DoName(TFileHandle, const fs::path&) override { return TFsError::Of(TFsFault::NotSupported); }

    TFsError DoRename(const fs::path& From, const fs::path& To) override
    {
        // ReplaceFile keeps the replaced file's attributes, security and named streams.
        const bool exists = ::GetFileAttributesW(To.c_str()) != INVALID_FILE_ATTRIBUTES;
        // ReplaceFileW needs an existing target, so a free name takes the plain move instead. That
        // move has no replace flag and fails if To has been taken in the meantime. Trouble merging
        // the old file's attributes or security does not stop the replacement.
        const BOOL moved = exists ? ::ReplaceFileW(To.c_str(), From.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                                   nullptr, nullptr)
                                  : ::MoveFileExW(From.c_str(), To.c_str(), MOVEFILE_WRITE_THROUGH);
        return moved ? TFsError{} : LastError();
    }

    TFsError DoExchange(const fs::path&, const fs::path&) override { return TFsError::Of(TFsFault::NotSupported); }

    TFsError DoRenameNoReplace(const fs::path& From, const fs::path& To) override
    {
        // Without the replace flag the move itself refuses a name in use, so no separate look is
        // needed.
        return ::MoveFileExW(From.c_str(), To.c_str(), MOVEFILE_WRITE_THROUGH) ? TFsError{} : LastError();
    }

    TFsError DoReplace(const fs::path& Replaced, const fs::path& Replacement, const fs::path& Aside) override
    {
        // With a backup name every half-done state leaves the replaced file somewhere known.
        return ::ReplaceFileW(Replaced.c_str(), Replacement.c_str(), Aside.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                              nullptr, nullptr)
                   ? TFsError{}
                   : LastError();
    }

    TFlushReach FlushReachAt(const fs::path& Folder) override
    {
        // Each file is flushed (no flush of a volume short of administrator rights); NTFS and ReFS journal
        // their names, FAT and exFAT do not.
        wchar_t root[MAX_PATH + 1] = {}, system[MAX_PATH + 1] = {};
        std::error_code ec;
        const fs::path absolute = fs::absolute(Folder, ec);
        // The first call finds the root of the volume, which the second needs to name its file
        // system. If either fails, nothing is promised about flushes or order.
        if (!::GetVolumePathNameW(absolute.c_str(), root, MAX_PATH) ||
            !::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH))
            return {false, false, false};
        const std::wstring name = system;
        // NTFS gives {false, false, true}, FAT32 gives {false, false, false}. Folders is false in
        // both, in keeping with DoOpenFolder, which gives no handle to flush.
        return {false, false, name == L"NTFS" || name == L"ReFS"};
    }

    TFsError DoRemove(const fs::path& File) override { return ::DeleteFileW(File.c_str()) ? TFsError{} : LastError(); }
};

} // namespace

IFileSystem& SystemFileSystem()
{
    // Built at the first call, which the language makes safe between threads, and shared by the
    // whole process.
    static TWin32FileSystem system;
    return system;
}

// Originals are not kept open here.
std::size_t OpenFileBudget()
{
    return 4096;
}

void ReserveOpenFiles(std::size_t) {}

} // namespace tkv
