#pragma once
// The file system as the program uses it: the few calls that reading a
// source, staged writes, replaces and flushes are made of. One implementation
// per system (FileSystem_posix.cpp, FileSystem_win32.cpp); tests put a
// simulated disk in its place, which records every call, fails a chosen one
// and can be cut off like a power cut would.
//
// Every call answers with a TFsError (none on success). An interrupted call
// (EINTR) is tried again here, so the callers never see one. What a file
// system cannot do at all is TFsFault::NotSupported; the callers then take
// another way and remember the file system (Notes).
#include "fsys/FsError.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tkv {

using TFileHandle = std::intptr_t;
inline constexpr TFileHandle kNoHandle = -1;
// SetOwner: leave this one as it is.
inline constexpr std::uint32_t kKeepId = 0xFFFFFFFFu;

enum class TEntryType : unsigned char { None, File, Folder, Link, Other };

// What the system tells of a file.
struct TFileFacts {
    TEntryType Type = TEntryType::None;
    std::uint64_t Device = 0, Index = 0; // the volume, and the file's index there
    std::uint64_t Links = 1;             // the names it has
    std::uint64_t Size = 0;
    std::uint32_t Mode = 0;             // permission bits, set-id bits included (POSIX)
    std::uint32_t Owner = 0, Group = 0; // POSIX
    std::int64_t Changed = 0;           // last change of content or facts, ns since the epoch
    std::int64_t Modified = 0;          // last change of content, ns since the epoch

    bool SameFile(const TFileFacts& Other) const { return Device == Other.Device && Index == Other.Index; }
};

struct TFolderEntry {
    std::filesystem::path Name; // without its folder
    // As listed: Link for a symbolic link; None where the listing does not tell.
    TEntryType Type = TEntryType::None;
};

// What this process is, for the owner and permissions of new files.
struct TProcessFacts {
    std::uint32_t Owner = 0, Group = 0;
    std::uint32_t Umask = 0;
    bool Privileged = false; // may write any file (root)
};

// What the system can do at all; what one file system of it cannot is learnt
// from its answers.
struct TFsTraits {
    // A file read can stay open while its name is given to a new file (POSIX);
    // where not (Windows), it is closed at once and checked again by its name.
    bool KeepsSourcesOpen = true;
    // One flush covers a whole file system; where not, each file is flushed.
    bool FlushesFileSystems = true;
    // Owners, groups, permission bits and extended attributes travel by hand
    // to a new file; where not, replacing a file keeps them by itself.
    bool CopiesFileFacts = true;
};

// How far a flush reaches on one file system, learnt from what it is.
struct TFlushReach {
    // FlushFileSystem reaches the disk and reports what failed there (not
    // through FUSE, whose daemons never see it; not on Linux before 5.8,
    // which does not report failures); where not, each file is flushed.
    bool FileSystem = true;
    // A folder's Flush makes its names last (not through FUSE: there only a
    // file's flush reaches the daemon, which then writes out everything).
    bool Folders = true;
    // A power cut keeps the names changed in the order they were changed
    // (a journal); where not (FAT, exFAT, NTFS without a journal, FUSE), an
    // order that matters is made by a flush between.
    bool OrderedNames = true;
};

// File systems (by device number) found lacking one thing or another.
class TDeviceNotes {
public:
    enum TLack : unsigned {
        NoUnnamedFiles = 1,
        NoNamingOpenFiles = 2,
        NoExchange = 4,
        NoHardLinks = 8,
        NoRenameNoReplace = 16, // neither the flag nor a second name: a name is looked at, then taken
        NoReplaceCall = 32,     // no replace with a backup name (anything but Windows)
    };
    bool Lacks(std::uint64_t Device, TLack What) const;
    void Note(std::uint64_t Device, TLack What);
    // How far flushes reach there, once learnt.
    bool KnownReach(std::uint64_t Device, TFlushReach& Reach) const;
    void NoteReach(std::uint64_t Device, const TFlushReach& Reach);

private:
    struct TDevice {
        std::uint64_t Device = 0;
        unsigned Lacks = 0;
        bool ReachKnown = false;
        TFlushReach Reach;
    };
    TDevice& Find(std::uint64_t Device);
    mutable std::mutex FLock;
    std::vector<TDevice> FDevices;
};

class IFileSystem {
public:
    virtual ~IFileSystem() = default;

    virtual TFsTraits Traits() const = 0;
    virtual TProcessFacts Process() const = 0;
    // Now, on the clock that stamps files (TFileFacts::Modified).
    virtual std::int64_t Now() const = 0;
    TDeviceNotes& Notes() { return FNotes; }

    // Reading. OpenForReading never blocks (a pipe or a device is seen for
    // what it is before a byte is read); without FollowLink a symbolic link
    // answers TFsFault::Link.
    TFsError OpenForReading(const std::filesystem::path& File, bool FollowLink, TFileHandle& Handle);
    TFsError OpenFolder(const std::filesystem::path& Folder, TFileHandle& Handle);
    TFsError FactsOf(TFileHandle Handle, TFileFacts& Facts);
    TFsError FactsAt(const std::filesystem::path& Path, bool FollowLink, TFileFacts& Facts);
    TFsError ReadAt(TFileHandle Handle, std::uint64_t Offset, void* Data, std::size_t Size, std::size_t& Got);
    TFsError List(const std::filesystem::path& Folder, std::vector<TFolderEntry>& Entries);
    // The absolute name without links, "." or "..".
    TFsError RealPath(const std::filesystem::path& Path, std::filesystem::path& Real);
    // TFsFault::System with the access error when this process may not write File.
    TFsError CheckWritable(const std::filesystem::path& File, const TFileFacts& Facts);

    // Writing. CreateUnnamed makes a file without a name in Folder
    // (NotSupported where that cannot be); CreateNew makes File, failing when
    // it exists.
    TFsError CreateUnnamed(const std::filesystem::path& Folder, std::uint32_t Mode, TFileHandle& Handle);
    TFsError CreateNew(const std::filesystem::path& File, std::uint32_t Mode, TFileHandle& Handle);
    // Put may be less than Size (a short write) without an error.
    TFsError Write(TFileHandle Handle, const void* Data, std::size_t Size, std::size_t& Put);
    TFsError SetOwner(TFileHandle Handle, std::uint32_t Owner, std::uint32_t Group);
    TFsError SetMode(TFileHandle Handle, std::uint32_t Mode);
    // Extended attributes of From (a handle, or by its name when the handle is
    // kNoHandle) onto To; what this process may not set stays behind.
    TFsError CopyAttributes(TFileHandle From, const std::filesystem::path& FromName, TFileHandle To);
    // This file's content (or this folder's names) to the disk; the whole
    // file system that Handle lies on.
    TFsError Flush(TFileHandle Handle);
    TFsError FlushFileSystem(TFileHandle Handle);
    // An error here is a write that did not reach the file after all.
    TFsError Close(TFileHandle Handle);

    // How far flushes reach on the file system that Folder lies on.
    virtual TFlushReach FlushReachAt(const std::filesystem::path& Folder) = 0;

    // Names. Name gives an open file (with or without names) one more;
    // Rename takes To's place whatever file is there; Exchange trades two
    // names in one step.
    TFsError Name(TFileHandle Handle, const std::filesystem::path& Name);
    TFsError Rename(const std::filesystem::path& From, const std::filesystem::path& To);
    TFsError Exchange(const std::filesystem::path& A, const std::filesystem::path& B);
    // Rename that never takes a name in use: Exists when To is taken, and
    // NotSupported where the file system cannot tell in the same step.
    TFsError RenameNoReplace(const std::filesystem::path& From, const std::filesystem::path& To);
    // Replacement takes Replaced's name, keeping Replaced's attributes and
    // security; Replaced goes to the name Aside (Windows). Half done on
    // failure, as the system documents it: nothing moved, or Replaced under
    // Aside while Replacement keeps its name. NotSupported elsewhere.
    TFsError Replace(const std::filesystem::path& Replaced, const std::filesystem::path& Replacement,
                     const std::filesystem::path& Aside);
    TFsError Remove(const std::filesystem::path& File);

protected:
    virtual TFsError DoOpenForReading(const std::filesystem::path& File, bool FollowLink, TFileHandle& Handle) = 0;
    virtual TFsError DoOpenFolder(const std::filesystem::path& Folder, TFileHandle& Handle) = 0;
    virtual TFsError DoFactsOf(TFileHandle Handle, TFileFacts& Facts) = 0;
    virtual TFsError DoFactsAt(const std::filesystem::path& Path, bool FollowLink, TFileFacts& Facts) = 0;
    virtual TFsError DoReadAt(TFileHandle Handle, std::uint64_t Offset, void* Data, std::size_t Size,
                              std::size_t& Got) = 0;
    virtual TFsError DoList(const std::filesystem::path& Folder, std::vector<TFolderEntry>& Entries) = 0;
    virtual TFsError DoRealPath(const std::filesystem::path& Path, std::filesystem::path& Real) = 0;
    virtual TFsError DoCheckWritable(const std::filesystem::path& File, const TFileFacts& Facts) = 0;
    virtual TFsError DoCreateUnnamed(const std::filesystem::path& Folder, std::uint32_t Mode, TFileHandle& Handle) = 0;
    virtual TFsError DoCreateNew(const std::filesystem::path& File, std::uint32_t Mode, TFileHandle& Handle) = 0;
    virtual TFsError DoWrite(TFileHandle Handle, const void* Data, std::size_t Size, std::size_t& Put) = 0;
    virtual TFsError DoSetOwner(TFileHandle Handle, std::uint32_t Owner, std::uint32_t Group) = 0;
    virtual TFsError DoSetMode(TFileHandle Handle, std::uint32_t Mode) = 0;
    virtual TFsError DoCopyAttributes(TFileHandle From, const std::filesystem::path& FromName, TFileHandle To) = 0;
    virtual TFsError DoFlush(TFileHandle Handle) = 0;
    virtual TFsError DoFlushFileSystem(TFileHandle Handle) = 0;
    virtual TFsError DoClose(TFileHandle Handle) = 0;
    virtual TFsError DoName(TFileHandle Handle, const std::filesystem::path& Name) = 0;
    virtual TFsError DoRename(const std::filesystem::path& From, const std::filesystem::path& To) = 0;
    virtual TFsError DoExchange(const std::filesystem::path& A, const std::filesystem::path& B) = 0;
    virtual TFsError DoRenameNoReplace(const std::filesystem::path& From, const std::filesystem::path& To) = 0;
    virtual TFsError DoReplace(const std::filesystem::path& Replaced, const std::filesystem::path& Replacement,
                               const std::filesystem::path& Aside) = 0;
    virtual TFsError DoRemove(const std::filesystem::path& File) = 0;

private:
    TDeviceNotes FNotes;
};

// The file system in use: the system's own, unless a test put another in.
IFileSystem& FileSystem();
// The system's own.
IFileSystem& SystemFileSystem();

// Puts Fs in the system's place for the whole process while it lives (tests).
class TFileSystemOverride {
public:
    explicit TFileSystemOverride(IFileSystem& Fs);
    ~TFileSystemOverride();
    TFileSystemOverride(const TFileSystemOverride&) = delete;
    TFileSystemOverride& operator=(const TFileSystemOverride&) = delete;

private:
    IFileSystem* FBefore;
};

// Closes a handle of the file system in use when it goes.
class THandle {
public:
    THandle() = default;
    THandle(IFileSystem& Fs, TFileHandle Handle) : FFs(&Fs), FHandle(Handle) {}
    ~THandle() { Reset(); }
    THandle(THandle&& Other) noexcept : FFs(Other.FFs), FHandle(Other.Release()) {}
    THandle& operator=(THandle&& Other) noexcept
    {
        if (this != &Other) {
            Reset();
            FFs = Other.FFs;
            FHandle = Other.Release();
        }
        return *this;
    }
    TFileHandle Get() const { return FHandle; }
    bool Valid() const { return FHandle != kNoHandle; }
    TFileHandle Release() { return std::exchange(FHandle, kNoHandle); }
    void Reset()
    {
        if (FHandle != kNoHandle && FFs) FFs->Close(FHandle);
        FHandle = kNoHandle;
    }
    // Closes and tells whether the last writes reached the file.
    TFsError Close()
    {
        if (FHandle == kNoHandle || !FFs) return {};
        return FFs->Close(Release());
    }

private:
    IFileSystem* FFs = nullptr;
    TFileHandle FHandle = kNoHandle;
};

// How many files a batch may keep open at once, and making room for Count
// more before threads that open them start (growing the process's table of
// open files while threads share it waits for the system every time).
std::size_t OpenFileBudget();
void ReserveOpenFiles(std::size_t Count);

} // namespace tkv
