#include "fsys/Write.h"

#include "fsys/Paths.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace tkv {

namespace fs = std::filesystem;

namespace {

using TLack = TDeviceNotes::TLack;

// A write that makes no headway: the disk takes no more.
TFsError NoSpace()
{
#ifdef _WIN32
    return TFsError::FromSystem(ERROR_DISK_FULL);
#else
    return TFsError::FromSystem(ENOSPC);
#endif
}

// An owner or group this process may not give a file.
bool Refused(const TFsError& Error)
{
#ifdef _WIN32
    return Error.Fault == TFsFault::System && Error.System == ERROR_ACCESS_DENIED;
#else
    return Error.IsSystem(EPERM) || Error.IsSystem(EACCES) || Error.IsSystem(EINVAL);
#endif
}

// What a new file takes over from the file whose place it takes.
struct TLike {
    bool Exists = false;
    TFileFacts Facts;
    TFileHandle AttrFrom = kNoHandle; // extended attributes from this handle,
    fs::path AttrName;                // else by this name
};

TLike LikeSource(const TSourceFile& Source)
{
    TLike like;
    like.Exists = true;
    like.Facts = Source.Facts();
    like.AttrFrom = Source.Handle();
    like.AttrName = Source.Target();
    return like;
}

// A new file beside its target: open, and unnamed or under a temporary name.
struct TNewFile {
    THandle File;
    fs::path Temp;
};

void Drop(IFileSystem& Fs, TNewFile& New)
{
    New.File.Reset();
    if (!New.Temp.empty()) Fs.Remove(New.Temp);
    New.Temp.clear();
}

TFsError WriteAll(IFileSystem& Fs, TFileHandle Handle, const std::uint8_t* Data, std::size_t Size)
{
    while (Size > 0) {
        std::size_t put = 0;
        if (const TFsError error = Fs.Write(Handle, Data, Size, put)) return error;
        if (put == 0) return NoSpace();
        Data += put;
        Size -= put;
    }
    return {};
}

// Owner, group, extended attributes and permissions of Like onto the new file.
TFsError TakeFacts(IFileSystem& Fs, TFileHandle Handle, const TLike& Like, std::uint32_t Mode, TWriteNotes& Notes)
{
    if (!Like.Exists || !Fs.Traits().CopiesFileFacts) return {};
    const TProcessFacts process = Fs.Process();
    bool chowned = false;
    if (Like.Facts.Owner != process.Owner || Like.Facts.Group != process.Group) {
        TFsError error = Fs.SetOwner(Handle, Like.Facts.Owner, Like.Facts.Group);
        if (Refused(error)) {
            // Only the administrator gives a file away; a group of one's own may still be kept.
            Notes.OwnerLost = Like.Facts.Owner != process.Owner;
            error = Like.Facts.Group != process.Group ? Fs.SetOwner(Handle, kKeepId, Like.Facts.Group) : TFsError{};
            if (Refused(error)) {
                Notes.GroupLost = true;
                error = {};
            }
        }
        if (error) return error;
        chowned = true;
    }
    Fs.CopyAttributes(Like.AttrFrom, Like.AttrName, Handle);
    // A changed owner drops the set-id bits; the process's umask may have dropped others.
    if ((chowned && (Mode & 07000) != 0) || (Mode & 0777 & ~process.Umask) != Mode) return Fs.SetMode(Handle, Mode);
    return {};
}

// A complete new file in Folder (on Device) with Data and Like's facts, open:
// unnamed where the file system allows it (Temp stays empty), else under a
// temporary name. Flushed when FlushData.
TFsError MakeFile(IFileSystem& Fs, const fs::path& Folder, std::uint64_t Device, const TLike& Like,
                  const std::uint8_t* Data, std::size_t Size, bool FlushData, bool Unnamed, TNewFile& New,
                  TWriteNotes& Notes)
{
    const std::uint32_t mode = Like.Exists ? Like.Facts.Mode & 07777 : 0666;
    TDeviceNotes& lacks = Fs.Notes();
    New = {};
    TFileHandle handle = kNoHandle;
    // Unnamed until it is complete, so that a crash leaves nothing behind.
    if (Unnamed && !lacks.Lacks(Device, TLack::NoUnnamedFiles) && !lacks.Lacks(Device, TLack::NoNamingOpenFiles)) {
        const TFsError error = Fs.CreateUnnamed(Folder, mode & 0777, handle);
        if (error.Is(TFsFault::NotSupported))
            lacks.Note(Device, TLack::NoUnnamedFiles);
        else if (error)
            return error;
    }
    for (int attempt = 0; handle == kNoHandle; ++attempt) {
        const fs::path temp = Folder / NewTempFileName();
        const TFsError error = Fs.CreateNew(temp, mode & 0777, handle);
        if (!error) New.Temp = temp;
        if (error && (!error.Exists() || attempt == 99)) return error;
    }
    New.File = THandle(Fs, handle);
    TFsError error = TakeFacts(Fs, handle, Like, mode, Notes);
    if (!error) error = WriteAll(Fs, handle, Data, Size);
    if (!error && FlushData) error = Fs.Flush(handle);
    if (error) Drop(Fs, New);
    return error;
}

// Gives an unnamed new file a temporary name in Folder, then closes it.
// NotSupported where an open file cannot be named here.
TFsError NameAndClose(IFileSystem& Fs, TNewFile& New, const fs::path& Folder, std::uint64_t Device)
{
    for (int attempt = 0; New.Temp.empty(); ++attempt) {
        const fs::path temp = Folder / NewTempFileName();
        const TFsError error = Fs.Name(New.File.Get(), temp);
        if (!error) New.Temp = temp;
        if (error.Is(TFsFault::NotSupported)) Fs.Notes().Note(Device, TLack::NoNamingOpenFiles);
        if (error && (!error.Exists() || attempt == 99)) {
            Drop(Fs, New);
            return error;
        }
    }
    // A late write failure shows up here on some file systems.
    const TFsError error = New.File.Close();
    if (error) Drop(Fs, New);
    return error;
}

// MakeFile and NameAndClose: a complete new file under a temporary name.
TFsError MakeTempFile(IFileSystem& Fs, const fs::path& Folder, std::uint64_t Device, const TLike& Like,
                      const std::uint8_t* Data, std::size_t Size, bool FlushData, TNewFile& New, TWriteNotes& Notes)
{
    TFsError error = MakeFile(Fs, Folder, Device, Like, Data, Size, FlushData, true, New, Notes);
    if (!error) error = NameAndClose(Fs, New, Folder, Device);
    if (!error.Is(TFsFault::NotSupported)) return error;
    // No way to name an unnamed file here: the same with a named one.
    error = MakeFile(Fs, Folder, Device, Like, Data, Size, FlushData, false, New, Notes);
    if (!error) error = NameAndClose(Fs, New, Folder, Device);
    return error;
}

void FlushFolder(IFileSystem& Fs, const fs::path& Folder)
{
    TFileHandle handle = kNoHandle;
    if (Fs.OpenFolder(Folder, handle)) return;
    // A failure here no longer risks the data, only the name.
    Fs.Flush(handle);
    Fs.Close(handle);
}

std::uint64_t DeviceOf(IFileSystem& Fs, const fs::path& Folder)
{
    TFileFacts facts;
    return Fs.FactsAt(Folder, true, facts) ? 0 : facts.Device;
}

TFlushReach ReachOf(IFileSystem& Fs, std::uint64_t Device, const fs::path& Folder)
{
    TFlushReach reach;
    if (!Fs.Notes().KnownReach(Device, reach)) {
        reach = Fs.FlushReachAt(Folder);
        Fs.Notes().NoteReach(Device, reach);
    }
    if (!Fs.Traits().FlushesFileSystems) reach.FileSystem = false;
    return reach;
}

// The names changed in Folder last before this returns. Where a folder's
// flush never reaches the disk (FUSE), a file's does and takes everything
// else with it: File (open), else the file Name.
void FlushNames(IFileSystem& Fs, const fs::path& Folder, std::uint64_t Device, TFileHandle File = kNoHandle,
                const fs::path& Name = {})
{
    if (ReachOf(Fs, Device, Folder).Folders) return FlushFolder(Fs, Folder);
    if (File != kNoHandle) {
        Fs.Flush(File);
        return;
    }
    TFileHandle handle = kNoHandle;
    if (Name.empty() || Fs.OpenForReading(Name, false, handle)) return;
    Fs.Flush(handle);
    Fs.Close(handle);
}

// The names changed in Folder reach the disk now, or with Flush.
void Settle(IFileSystem& Fs, TDeferredFlush* Flush, std::uint64_t Device, const fs::path& Folder, const fs::path& File)
{
    if (Flush)
        Flush->Note(Device, Folder, File);
    else
        FlushNames(Fs, Folder, Device, kNoHandle, File);
}

// Where a power cut may keep a later name change and lose an earlier one, the
// earlier ones are made to last before the next (a backup's name before the
// file's place is taken).
void Order(IFileSystem& Fs, const fs::path& Folder, std::uint64_t Device, TFileHandle File, const fs::path& Name)
{
    if (!ReachOf(Fs, Device, Folder).OrderedNames) FlushNames(Fs, Folder, Device, File, Name);
}

fs::path AsidePath(const fs::path& File)
{
    return FolderOf(File) / PathFromUtf8(AsideFileName(FileNameOnly(File)));
}

// An aside left by a run cut short after its new file took the name: only the old file.
void ClearAside(IFileSystem& Fs, const fs::path& Aside)
{
    Fs.Remove(Aside);
}

// Gives Temp the name Target while no file has it; Exists when one has.
// Where the file system cannot refuse a taken name in the same step (FUSE
// without second names: exFAT, FAT), the name is looked at and taken at once:
// a save by another program that lands between those two calls is lost, the
// whole of the window left there.
TFsError Place(IFileSystem& Fs, const fs::path& Temp, const fs::path& Target, std::uint64_t Device)
{
    TDeviceNotes& notes = Fs.Notes();
    if (!notes.Lacks(Device, TLack::NoRenameNoReplace)) {
        const TFsError error = Fs.RenameNoReplace(Temp, Target);
        if (!error.Is(TFsFault::NotSupported)) return error;
        notes.Note(Device, TLack::NoRenameNoReplace);
    }
    TFileFacts facts;
    const TFsError looked = Fs.FactsAt(Target, false, facts);
    if (!looked) return TFsError::NameTaken();
    if (!looked.NotFound()) return looked;
    return Fs.Rename(Temp, Target);
}

// After a replace that failed half-way (Windows documents the states), the
// name is never left without a file: the file that had it goes back, or else
// the new one takes it. None when the replace went through after all.
TFsError MendReplace(IFileSystem& Fs, const fs::path& Temp, const fs::path& Target, const fs::path& Aside,
                     std::uint64_t Device, const TFsError& Error)
{
    TFileFacts target, temp;
    const bool named = !Fs.FactsAt(Target, false, target);
    const bool tempLeft = !Fs.FactsAt(Temp, false, temp);
    if (named && !tempLeft) return {};
    if (!named) {
        TFileFacts aside;
        if (!Fs.FactsAt(Aside, false, aside)) {
            if (!Place(Fs, Aside, Target, Device)) return Error;
        }
        if (tempLeft) Place(Fs, Temp, Target, Device);
    }
    return Error;
}

// Gives the complete new file Temp the name Target, whatever file has it (or
// none): in one step where renaming over a file is one (journaled file
// systems); with the system's replace, which keeps the replaced file's
// attributes and security (Windows); else the file that has the name steps
// aside under a name the next run mends from, the new file takes the free
// name and the old one goes. On failure Temp may be removed: the name keeps
// a file.
TFsError TakeName(IFileSystem& Fs, const fs::path& Temp, const fs::path& Target, std::uint64_t Device)
{
    TDeviceNotes& notes = Fs.Notes();
    const fs::path aside = AsidePath(Target);
    if (!notes.Lacks(Device, TLack::NoReplaceCall)) {
        TFileFacts facts;
        if (Fs.FactsAt(Target, false, facts).NotFound()) {
            const TFsError error = Place(Fs, Temp, Target, Device);
            if (!error.Exists()) return error;
        }
        ClearAside(Fs, aside);
        const TFsError error = Fs.Replace(Target, Temp, aside);
        if (!error.Is(TFsFault::NotSupported)) {
            if (error) return MendReplace(Fs, Temp, Target, aside, Device, error);
            Fs.Remove(aside);
            return {};
        }
        notes.Note(Device, TLack::NoReplaceCall);
    }
    if (ReachOf(Fs, Device, FolderOf(Target)).OrderedNames) return Fs.Rename(Temp, Target);
    ClearAside(Fs, aside);
    TFsError error = Fs.Rename(Target, aside);
    if (error.NotFound()) return Place(Fs, Temp, Target, Device);
    if (error) return error;
    error = Place(Fs, Temp, Target, Device);
    if (error && !error.Exists()) {
        if (!Place(Fs, aside, Target, Device)) return error;
    }
    // Taken meanwhile: what another program wrote there stays, and the old file goes; without a journal, only
    // once the name is on the disk.
    FlushNames(Fs, FolderOf(Target), Device, kNoHandle, Target);
    Fs.Remove(aside);
    return error.Exists() ? TFsError::Of(TFsFault::Changed) : error;
}

// What MakeBackup did: Linked, a second name of the file read; Fresh, where
// no backup was before.
struct TBackupMade {
    bool Made = false;
    bool Linked = false;
    bool Fresh = false;
};

// The backup goes again when the file is not replaced after all: a second
// name of the file read would follow its later changes, and a copy made just
// now is no more than what the log says was not done. A second name that took
// an older backup's place becomes a copy of the bytes read instead (where the
// file still holds them), so that a backup stays under that name. Where the
// file read has lost its name meanwhile, the backup may be all that is left
// of it, and stays.
void UndoBackup(IFileSystem& Fs, const TSourceFile& Source, const fs::path& Backup, const TBackupMade& Made)
{
    if (!Made.Made || !(Made.Linked || Made.Fresh)) return;
    TFileFacts facts, live;
    if (Fs.FactsAt(Source.Target(), false, live) || !live.SameFile(Source.Facts())) return;
    if (Fs.FactsAt(Backup, false, facts)) return;
    if (Made.Linked && !facts.SameFile(Source.Facts())) return;
    if (Made.Linked && !Made.Fresh) {
        std::vector<std::uint8_t> bytes;
        TNewFile copy;
        TWriteNotes ignored;
        TLike like;
        like.Exists = true;
        like.Facts = facts;
        like.AttrName = Backup;
        const fs::path folder = FolderOf(Backup);
        if (!Source.ReadAgain(bytes) &&
            !MakeTempFile(Fs, folder, facts.Device, like, bytes.data(), bytes.size(), true, copy, ignored)) {
            if (!TakeName(Fs, copy.Temp, Backup, facts.Device)) return;
            Fs.Remove(copy.Temp);
        }
    }
    Fs.Remove(Backup);
}

// Makes Backup hold the bytes Source read: a second name of that very file
// where it can (nothing is written, and the replace leaves it the old bytes),
// else a copy, complete on the disk before it takes the name. FlushNames: the
// name reaches the disk before this returns.
TBackupMade MakeBackup(IFileSystem& Fs, const TSourceFile& Source, const fs::path& Backup, bool FlushNames,
                       bool NamedOnly = false)
{
    const fs::path folder = FolderOf(Backup);
    const std::uint64_t device = Source.Facts().Device;
    TDeviceNotes& lacks = Fs.Notes();
    // Not when the file has other names, which could change it later.
    bool link = Source.Handle() != kNoHandle && Source.Links() == 1 && !lacks.Lacks(device, TLack::NoNamingOpenFiles) &&
                !lacks.Lacks(device, TLack::NoHardLinks);
    TBackupMade made;
    made.Made = true;
    auto linked = [&] {
        if (FlushNames) ::tkv::FlushNames(Fs, folder, device, Source.Handle());
        made.Linked = true;
        return made;
    };
    // Where no older backup is in the way, which is most often, the second name is given at once.
    auto cannot = [&](const TFsError& Error) {
        if (Error.Is(TFsFault::NotSupported)) lacks.Note(device, TLack::NoNamingOpenFiles);
        // Not found: the file read has lost its name meanwhile; its bytes are still there, for a backup made now,
        // while NamedOnly the file is not to be written at all.
        if (Error.NotFound() && NamedOnly) ThrowWriteError(Source.Name(), TFsError::Of(TFsFault::Replaced));
        if (!Error.CannotLink() && !Error.NotFound()) ThrowWriteError(Backup, Error);
        link = false;
    };
    if (link) {
        const TFsError error = Fs.Name(Source.Handle(), Backup);
        if (!error) {
            made.Fresh = true;
            return linked();
        }
        if (!error.Exists()) cannot(error);
    }
    TFileFacts old;
    TFsError error = Fs.FactsAt(Backup, false, old);
    const bool exists = !error;
    if (error && !error.NotFound()) ThrowWriteError(Backup, error);
    made.Fresh = !exists;
    if (exists) {
        // A run cut short may have left it: the very file read under its second name.
        if (old.SameFile(Source.Facts())) {
            made.Linked = true;
            return made;
        }
        if (old.Type == TEntryType::Folder) ThrowWriteError(Backup, TFsError::Of(TFsFault::Folder));
        if (old.Type == TEntryType::Other) ThrowWriteError(Backup, TFsError::Of(TFsFault::NotRegular));
        // A read-only copy stays as it is, as any read-only file does.
        if (old.Type == TEntryType::File && (error = Fs.CheckWritable(Backup, old))) ThrowWriteError(Backup, error);
    }
    if (link) {
        // An older copy is replaced in one step, never missing meanwhile.
        fs::path temp;
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = folder / NewTempFileName();
            error = Fs.Name(Source.Handle(), temp);
            if (!error.Exists()) break;
        }
        if (!error && (error = TakeName(Fs, temp, Backup, device))) Fs.Remove(temp);
        if (!error) return linked();
        cannot(error);
    }
    // The bytes themselves, read once more and checked against what was read.
    std::vector<std::uint8_t> bytes;
    if ((error = Source.ReadAgain(bytes))) ThrowWriteError(Source.Name(), error);
    TLike like;
    if (exists && old.Type == TEntryType::File) {
        like.Exists = true;
        like.Facts = old;
        like.AttrName = Backup;
    }
    TNewFile file;
    TWriteNotes ignored;
    const std::uint64_t backupDevice = exists ? old.Device : DeviceOf(Fs, folder);
    if ((error = MakeTempFile(Fs, folder, backupDevice, like, bytes.data(), bytes.size(), true, file, ignored)))
        ThrowWriteError(Backup, error);
    if ((error = TakeName(Fs, file.Temp, Backup, backupDevice))) {
        Fs.Remove(file.Temp);
        ThrowWriteError(Backup, error);
    }
    if (FlushNames) ::tkv::FlushNames(Fs, folder, backupDevice, kNoHandle, Backup);
    return made;
}

// Puts the new file Temp in the place of the file Source read, while its name
// still refers to it, unchanged; a change seen right after is undone. Backup:
// the backup made for it, gone again when the file is not written. Hold: the
// file read, held open since the check (where sources are closed after
// reading), let go right before the replace.
void Put(IFileSystem& Fs, const TSourceFile& Source, const fs::path& Temp, const fs::path& Backup,
         const TBackupMade& Made, std::vector<fs::path>* Leftovers = nullptr, THandle* Hold = nullptr)
{
    const fs::path& target = Source.Target();
    const fs::path folder = FolderOf(target);
    const std::uint64_t device = Source.Facts().Device;
    auto fail = [&](const TFsError& Error) {
        // The new file stays only where the name has none (a replace half done): the next run mends it.
        TFileFacts named;
        if (!Fs.FactsAt(target, false, named)) Fs.Remove(Temp);
        UndoBackup(Fs, Source, Backup, Made);
        ThrowWriteError(Source.Name(), Error);
    };
    auto done = [&](const fs::path& Old) {
        // Without a backup the file read goes; left behind at worst, a later batch removes it. A batch removes
        // it after its next flush, which makes the new name last first where names are not kept in order.
        if (Leftovers) {
            Leftovers->push_back(Old);
            return;
        }
        Order(Fs, folder, device, kNoHandle, target);
        Fs.Remove(Old);
    };
    // Checked last, right before the name changes hands.
    if (const TFsError error = Source.CheckUnchanged()) fail(error);
    // The backup's name lasts before the file's place is taken.
    if (Made.Made) Order(Fs, folder, device, Source.Handle(), Backup);
    const bool open = Source.Handle() != kNoHandle;
    TDeviceNotes& notes = Fs.Notes();
    if (open && !notes.Lacks(device, TLack::NoExchange)) {
        const TFsError error = Fs.Exchange(Temp, target);
        if (!error) {
            // The file that had the name now has the temporary one: anything but the file read, unchanged, goes
            // back (a save by another program that came just before the swap, or a write into the file read).
            if (const TFsError changed = Source.CheckMovedTo(Temp)) {
                Fs.Exchange(Temp, target);
                fail(changed);
            }
            done(Temp);
            return;
        }
        if (!error.Is(TFsFault::NotSupported)) fail(error);
        notes.Note(device, TLack::NoExchange);
    }
    // No exchange: the file that has the name steps aside, under a name that the next run mends from.
    const fs::path aside = AsidePath(target);
    ClearAside(Fs, aside);
    if (!notes.Lacks(device, TLack::NoReplaceCall)) {
        // The replace of the system (Windows) moves the file that had the name aside in the same call, and keeps
        // its attributes and security for the new file; what it moved is checked after it.
        if (Hold) Hold->Reset();
        TFsError error = Fs.Replace(target, Temp, aside);
        if (!error.Is(TFsFault::NotSupported)) {
            // Whatever stays under the aside name is mended by the next run.
            if (error && (error = MendReplace(Fs, Temp, target, aside, device, error))) fail(error);
            if (const TFsError changed = Source.CheckMovedTo(aside)) {
                // Another program's file goes back in place of the new one.
                if (Fs.Replace(target, aside, Temp)) MendReplace(Fs, aside, target, Temp, device, changed);
                fail(changed);
            }
            done(aside);
            return;
        }
        notes.Note(device, TLack::NoReplaceCall);
    }
    TFsError error = Fs.Rename(target, aside);
    if (error) fail(error.NotFound() ? TFsError::Of(TFsFault::Replaced) : error);
    // What stepped aside must be the file read, unchanged: else it goes back.
    if (const TFsError changed = Source.CheckMovedTo(aside)) {
        Place(Fs, aside, target, device);
        fail(changed);
    }
    if ((error = Place(Fs, Temp, target, device))) {
        if (error.Exists()) {
            // Another program saved the file meanwhile: its save stays, the file read goes.
            Fs.Remove(aside);
            fail(TFsError::Of(TFsFault::Changed));
        }
        Place(Fs, aside, target, device);
        fail(error);
    }
    // A write into the file read, seen right after: the file read takes its name back.
    if (const TFsError changed = Source.CheckContentUnchanged()) {
        Fs.Rename(aside, target);
        UndoBackup(Fs, Source, Backup, Made);
        ThrowWriteError(Source.Name(), changed);
    }
    done(aside);
}

} // namespace

TDeferredFlush::~TDeferredFlush()
{
    Finish();
}

void TDeferredFlush::Note(std::uint64_t Device, const fs::path& Folder, const fs::path& File)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (!FFs) FFs = &FileSystem();
    // Where the system has no such flush, each file was flushed as it was written.
    if (!FFs->Traits().FlushesFileSystems) return;
    const TFlushReach reach = ReachOf(*FFs, Device, Folder);
    for (TNoted& noted : FNoted) {
        if (noted.Device != Device) continue;
        if (reach.FileSystem) return;
        if (noted.Folder == Folder) {
            if (!File.empty()) noted.File = File;
            return;
        }
    }
    // Where the file system's flush cannot be trusted (FUSE, Linux before 5.8), each folder written to is
    // flushed, and through FUSE a file of it, whose flush the daemon sees and writes everything out for.
    TNoted noted{Device, Folder, kNoHandle, reach.FileSystem, reach.Folders, File};
    if (!FFs->OpenFolder(Folder, noted.Handle) || !reach.FileSystem) FNoted.push_back(noted);
}

TFsError TDeferredFlush::FlushNow()
{
    // Not under the lock: writers go on noting file systems meanwhile. Handles are only closed by Finish.
    std::vector<TNoted> noted;
    IFileSystem* fs;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        noted = FNoted;
        fs = FFs;
    }
    TFsError failure;
    auto note = [&](const TFsError& Error) {
        if (Error && !failure) failure = Error;
    };
    // Only the file systems written to, not every disk of the machine.
    for (const TNoted& each : noted) {
        if (each.Whole) {
            note(fs->FlushFileSystem(each.Handle));
            continue;
        }
        if (each.Handle != kNoHandle && each.Folders) note(fs->Flush(each.Handle));
        TFileHandle file = kNoHandle;
        if (each.Folders || each.File.empty() || fs->OpenForReading(each.File, false, file)) continue;
        note(fs->Flush(file));
        fs->Close(file);
    }
    return failure;
}

TFsError TDeferredFlush::Finish()
{
    const TFsError failure = FlushNow();
    const std::lock_guard<std::mutex> lock(FLock);
    for (const TNoted& noted : FNoted)
        if (noted.Handle != kNoHandle) FFs->Close(noted.Handle);
    FNoted.clear();
    return failure;
}

TWriteNotes WriteFileAtomically(const fs::path& Target, const std::uint8_t* Data, std::size_t Size,
                                TDeferredFlush* Flush)
{
    IFileSystem& fs = FileSystem();
    TLike like;
    fs::path path = Target;
    TFsError error = fs.FactsAt(Target, false, like.Facts);
    if (!error && like.Facts.Type == TEntryType::Link) {
        // Replace what a link points to, not the link itself.
        fs::path real;
        if (fs.RealPath(Target, real)) {
            std::error_code ec;
            real = fs::weakly_canonical(Target, ec);
        }
        if (!real.empty()) path = real;
        error = fs.FactsAt(path, false, like.Facts);
    }
    if (!error) {
        like.Exists = true;
        like.AttrName = path;
        if (like.Facts.Type == TEntryType::Folder) ThrowWriteError(Target, TFsError::Of(TFsFault::Folder));
        if (like.Facts.Type != TEntryType::File) ThrowWriteError(Target, TFsError::Of(TFsFault::NotRegular));
        if ((error = fs.CheckWritable(path, like.Facts))) ThrowWriteError(Target, error);
    } else if (!error.NotFound()) {
        ThrowWriteError(Target, error);
    }
    const fs::path folder = FolderOf(path);
    const std::uint64_t device = like.Exists ? like.Facts.Device : DeviceOf(fs, folder);
    const bool flushData = !Flush || !ReachOf(fs, device, folder).FileSystem;
    TWriteNotes notes;
    TNewFile file;
    if ((error = MakeFile(fs, folder, device, like, Data, Size, flushData, true, file, notes)))
        ThrowWriteError(Target, error);
    if (!like.Exists && file.Temp.empty()) {
        // A new name can be given at once, complete.
        error = fs.Name(file.File.Get(), path);
        if (!error) {
            if ((error = file.File.Close())) {
                fs.Remove(path);
                ThrowWriteError(Target, error);
            }
            Settle(fs, Flush, device, folder, path);
            return notes;
        }
        if (!error.Exists() && !error.Is(TFsFault::NotSupported)) {
            Drop(fs, file);
            ThrowWriteError(Target, error);
        }
        // Taken meanwhile, or not to be named so here: as a replace.
    }
    error = NameAndClose(fs, file, folder, device);
    if (error.Is(TFsFault::NotSupported))
        error = MakeTempFile(fs, folder, device, like, Data, Size, flushData, file, notes);
    if (error) ThrowWriteError(Target, error);
    if ((error = TakeName(fs, file.Temp, path, device))) {
        fs.Remove(file.Temp);
        ThrowWriteError(Target, error);
    }
    Settle(fs, Flush, device, folder, path);
    return notes;
}

TFsError CheckReplaceable(const TSourceFile& Source)
{
    return FileSystem().CheckWritable(Source.Target(), Source.Facts());
}

TWriteNotes ReplaceSource(TSourceFile& Source, const std::uint8_t* Data, std::size_t Size, const fs::path& Backup,
                          TDeferredFlush* Flush)
{
    IFileSystem& fs = FileSystem();
    // Nothing is touched, not even the backup made, when the file may not be written.
    if (const TFsError error = CheckReplaceable(Source)) ThrowWriteError(Source.Name(), error);
    // Where the file read was closed after reading, it is held from here to the replace.
    THandle hold;
    if (Source.Handle() == kNoHandle) {
        if (const TFsError error = Source.Reopen(hold)) ThrowWriteError(Source.Name(), error);
    }
    const TBackupMade made = Backup.empty() ? TBackupMade{} : MakeBackup(fs, Source, Backup, Flush == nullptr);
    const fs::path folder = FolderOf(Source.Target());
    TWriteNotes notes;
    TNewFile file;
    // On the disk before it takes the name, flushed with the rest or not.
    if (const TFsError error =
            MakeTempFile(fs, folder, Source.Facts().Device, LikeSource(Source), Data, Size, true, file, notes)) {
        UndoBackup(fs, Source, Backup, made);
        ThrowWriteError(Source.Name(), error);
    }
    Put(fs, Source, file.Temp, Backup, made, nullptr, &hold);
    Settle(fs, Flush, Source.Facts().Device, folder, Source.Target());
    return notes;
}

TPendingReplace::~TPendingReplace()
{
    Abandon();
}

TPendingReplace::TPendingReplace(TPendingReplace&& Other) noexcept
{
    *this = std::move(Other);
}

TPendingReplace& TPendingReplace::operator=(TPendingReplace&& Other) noexcept
{
    if (this != &Other) {
        Abandon();
        FSource = std::move(Other.FSource);
        FTemp = std::exchange(Other.FTemp, {});
        FBackup = std::move(Other.FBackup);
        FNotes = Other.FNotes;
    }
    return *this;
}

void TPendingReplace::Abandon()
{
    if (!FTemp.empty()) FileSystem().Remove(std::exchange(FTemp, {}));
}

TWriteNotes TPendingReplace::Commit(std::vector<fs::path>* Leftovers)
{
    if (!Pending()) return {};
    IFileSystem& fs = FileSystem();
    const fs::path temp = std::exchange(FTemp, {});
    TBackupMade made;
    try {
        // The content is compared right before the swap; a backup made just now goes again if that fails.
        if (!FBackup.empty()) made = MakeBackup(fs, FSource, FBackup, false, true);
    } catch (...) {
        fs.Remove(temp);
        throw;
    }
    Put(fs, FSource, temp, FBackup, made, Leftovers);
    return FNotes;
}

bool StagedReplaceAvailable()
{
    return FileSystem().Traits().KeepsSourcesOpen;
}

TPendingReplace StageReplace(TSourceFile& Source, const std::uint8_t* Data, std::size_t Size, TDeferredFlush& Flush,
                             const fs::path& Backup)
{
    IFileSystem& fs = FileSystem();
    // The name is checked when it changes hands; the right to write it now.
    if (const TFsError error = CheckReplaceable(Source)) ThrowWriteError(Source.Name(), error);
    TPendingReplace pending;
    const fs::path folder = FolderOf(Source.Target());
    const std::uint64_t device = Source.Facts().Device;
    TNewFile file;
    // Where the file system's flush cannot be trusted, the file is flushed now, on its own.
    if (const TFsError error = MakeTempFile(fs, folder, device, LikeSource(Source), Data, Size,
                                            !ReachOf(fs, device, folder).FileSystem, file, pending.FNotes))
        ThrowWriteError(Source.Name(), error);
    Flush.Note(device, folder, Source.Target());
    pending.FTemp = file.Temp;
    pending.FBackup = Backup;
    pending.FSource = std::move(Source);
    return pending;
}

void RemoveStaleTempFile(const fs::path& File, std::int64_t Since, fs::path* Restored)
{
    IFileSystem& fs = FileSystem();
    const std::string name = FileNameOnly(File);
    if (const std::string of = AsideTarget(name); !of.empty()) {
        // A file stepped aside for a replace: back in its place where that has no file, else only the old file.
        TFileFacts aside, now;
        if (fs.FactsAt(File, false, aside) || aside.Type != TEntryType::File) return;
        const fs::path target = FolderOf(File) / PathFromUtf8(of);
        const TFsError error = fs.FactsAt(target, false, now);
        if (error.NotFound()) {
            if (!Place(fs, File, target, aside.Device) && Restored) *Restored = target;
        } else if (!error && aside.Changed < Since) {
            fs.Remove(File);
        }
        return;
    }
    if (!IsTempFileName(name)) return;
    TFileFacts facts;
    if (fs.FactsAt(File, false, facts) || facts.Type != TEntryType::File || facts.Modified >= Since) return;
    fs.Remove(File);
}

} // namespace tkv

namespace tkv {

bool MendAside(const fs::path& File)
{
    fs::path restored;
    RemoveStaleTempFile(AsidePath(File), FileSystem().Now(), &restored);
    return !restored.empty();
}

} // namespace tkv
