#pragma once
// Writing files so that a failure or a power cut never costs one: every new
// content goes into a new file beside its target, complete and on the disk
// before it takes the target's name; a backup is the very file that was read,
// kept under a second name before its place is taken; a file is replaced only
// while its name still refers to the file read, unchanged, and a change seen
// right after the swap is undone.
//
// What a power cut may leave, file system by file system: what was flushed
// is kept; names change in the order they were changed (journaling file
// systems commit them so), or in any order without a journal (FAT, exFAT,
// FUSE), where a flush stands between the changes whose order matters; file
// content written since the last flush may be lost. Under those rules every
// moment leaves each file with its old or its new content (where names cannot
// be exchanged, for a moment under its aside name, which the next run puts
// back), each backup a copy of an original (or absent), and nothing but our
// temporary files (which a later batch removes) beside them.
#include "fsys/FileSystem.h"
#include "fsys/FsError.h"
#include "fsys/Source.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

namespace tkv {

// What a replaced file could not keep of its own: its owner or its group,
// which only the system's administrator may give away.
struct TWriteNotes {
    bool OwnerLost = false;
    bool GroupLost = false;
};

// While a batch writes many files, the flushes to disk wait for this object:
// FlushNow flushes once each file system written to, instead of waiting for
// the disk twice per file. Where the system has no such flush, each file was
// flushed as it was written and there is nothing left to do. Files may be
// written from several threads at once.
class TDeferredFlush {
public:
    TDeferredFlush() = default;
    ~TDeferredFlush();
    TDeferredFlush(const TDeferredFlush&) = delete;
    TDeferredFlush& operator=(const TDeferredFlush&) = delete;

    // Flushes now and keeps the file systems for later flushes.
    TFsError FlushNow();
    // Flushes now and forgets the file systems.
    TFsError Finish();
    // Notes the file system (Device) of Folder, written to; File: a file
    // written there, last.
    void Note(std::uint64_t Device, const std::filesystem::path& Folder, const std::filesystem::path& File = {});

private:
    struct TNoted {
        std::uint64_t Device = 0;
        std::filesystem::path Folder;
        TFileHandle Handle = kNoHandle;
        bool Whole = true;   // one flush for the whole file system
        bool Folders = true; // else the folder's flush, or where that does not reach, File's
        std::filesystem::path File;
    };
    mutable std::mutex FLock;
    IFileSystem* FFs = nullptr;
    std::vector<TNoted> FNoted;
};

// Writes Data to Target through a new file in Target's folder that then takes
// Target's name, so a failed write leaves the old file intact. Target keeps
// its permissions, owner and extended attributes where it can (Notes say
// what it could not); a symbolic link stays and the file it points to is
// replaced. Flush: null flushes this file at once. Throws EFileWriteError.
TWriteNotes WriteFileAtomically(const std::filesystem::path& Target, const std::uint8_t* Data, std::size_t Size,
                                TDeferredFlush* Flush = nullptr);

// None when this process may write the file that Source read.
TFsError CheckReplaceable(const TSourceFile& Source);

// Replaces the file that Source read with Data, and with Backup (when not
// empty) first makes Backup hold the bytes read: a second name of that very
// file where it can, else a copy. Nothing is touched unless the file may be
// written; the new bytes take its place only while its name refers to it,
// unchanged. The new file is flushed before it takes the name; Flush: null
// flushes the names at once too. Throws EFileWriteError (Replaced, Changed,
// the system's errors).
TWriteNotes ReplaceSource(TSourceFile& Source, const std::uint8_t* Data, std::size_t Size,
                          const std::filesystem::path& Backup, TDeferredFlush* Flush);

// A new file complete beside its target under a temporary name, waiting to
// take the target's place: a batch writes many, flushes them all at once and
// only then puts them in place one by one, so no original is replaced by bytes
// that are not yet on the disk. Dropped uncommitted, it leaves nothing behind
// and the target as it was.
class TPendingReplace {
public:
    TPendingReplace() = default;
    ~TPendingReplace();
    TPendingReplace(TPendingReplace&& Other) noexcept;
    TPendingReplace& operator=(TPendingReplace&& Other) noexcept;

    bool Pending() const { return !FTemp.empty(); }
    // Makes the backup (when one is wanted) and puts the new file in place,
    // as ReplaceSource does. Leftovers: where given, the temporary name that
    // the file read ends up with is left there for the caller to remove
    // (it is only another name of the backup, or of a file replaced), instead
    // of removed at once. Throws EFileWriteError.
    TWriteNotes Commit(std::vector<std::filesystem::path>* Leftovers = nullptr);

private:
    friend TPendingReplace StageReplace(TSourceFile&, const std::uint8_t*, std::size_t, TDeferredFlush&,
                                        const std::filesystem::path&);
    void Abandon();

    TSourceFile FSource;
    std::filesystem::path FTemp;
    std::filesystem::path FBackup;
    TWriteNotes FNotes;
};

// Whether this system can leave a replace pending: the file read must stay
// open meanwhile.
bool StagedReplaceAvailable();

// ReplaceSource up to the last step: Data is written under a temporary name
// and noted in Flush; Commit, after Flush has flushed it, does the rest. Only
// where StagedReplaceAvailable. Source is taken over. Throws EFileWriteError.
TPendingReplace StageReplace(TSourceFile& Source, const std::uint8_t* Data, std::size_t Size, TDeferredFlush& Flush,
                             const std::filesystem::path& Backup = {});

// Removes File when it is one of our temporary files last written before
// Since (a time of IFileSystem::Now): a younger one may belong to a run that
// is still going. A file that a replace cut short left aside goes back in its
// place where that has no file (Restored, where given, then names it), and
// is removed otherwise.
void RemoveStaleTempFile(const std::filesystem::path& File, std::int64_t Since,
                         std::filesystem::path* Restored = nullptr);

// Puts File back where a replace cut short left it aside (no file under its
// name, the file under its aside name); true when it did.
bool MendAside(const std::filesystem::path& File);

} // namespace tkv
