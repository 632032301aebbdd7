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

// The names changed in Folder reach the disk now, or with Flush.
void Settle(IFileSystem& Fs, TDeferredFlush* Flush, std::uint64_t Device, const fs::path& Folder)
{
    if (Flush)
        Flush->Note(Device, Folder);
    else
        FlushFolder(Fs, Folder);
}

std::uint64_t DeviceOf(IFileSystem& Fs, const fs::path& Folder)
{
    TFileFacts facts;
    return Fs.FactsAt(Folder, true, facts) ? 0 : facts.Device;
}

// Makes Backup hold the bytes Source read: a second name of that very file
// where it can (nothing is written, and the replace leaves it the old bytes),
// else a copy, complete on the disk before it takes the name. True for the
// second name. FlushNames: the name reaches the disk before this returns.
bool MakeBackup(IFileSystem& Fs, const TSourceFile& Source, const fs::path& Backup, bool FlushNames,
                bool* Fresh = nullptr, bool NamedOnly = false)
{
    const fs::path folder = FolderOf(Backup);
    const std::uint64_t device = Source.Facts().Device;
    TDeviceNotes& lacks = Fs.Notes();
    // Not when the file has other names, which could change it later.
    bool link = Source.Handle() != kNoHandle && Source.Links() == 1 && !lacks.Lacks(device, TLack::NoNamingOpenFiles) &&
                !lacks.Lacks(device, TLack::NoHardLinks);
    auto linked = [&] {
        if (FlushNames) FlushFolder(Fs, folder);
        return true;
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
            if (Fresh) *Fresh = true;
            return linked();
        }
        if (!error.Exists()) cannot(error);
    }
    TFileFacts old;
    TFsError error = Fs.FactsAt(Backup, false, old);
    const bool exists = !error;
    if (error && !error.NotFound()) ThrowWriteError(Backup, error);
    if (exists) {
        // A run cut short may have left it: the very file read under its second name.
        if (old.SameFile(Source.Facts())) return true;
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
        if (!error && (error = Fs.Rename(temp, Backup))) Fs.Remove(temp);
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
    if ((error = MakeTempFile(Fs, folder, exists ? old.Device : DeviceOf(Fs, folder), like, bytes.data(), bytes.size(),
                              true, file, ignored)))
        ThrowWriteError(Backup, error);
    if ((error = Fs.Rename(file.Temp, Backup))) {
        Fs.Remove(file.Temp);
        ThrowWriteError(Backup, error);
    }
    if (FlushNames) FlushFolder(Fs, folder);
    return false;
}

// Gives the file read, still open, its name Target back through a second
// temporary name; false where that cannot be.
bool PutBack(IFileSystem& Fs, const TSourceFile& Source, const fs::path& Target)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path back = FolderOf(Target) / NewTempFileName();
        const TFsError error = Fs.Name(Source.Handle(), back);
        if (error.Exists()) continue;
        if (error) return false;
        if (!Fs.Rename(back, Target)) return true;
        Fs.Remove(back);
        return false;
    }
    return false;
}

// Puts the new file Temp in the place of the file Source read, while its name
// still refers to it, unchanged; a change seen right after the swap is undone.
// LinkedBackup: the backup that is a second name of the file read; Fresh: made
// just now, and gone again when the file is not written.
void Put(IFileSystem& Fs, const TSourceFile& Source, const fs::path& Temp, const fs::path& LinkedBackup,
         bool Fresh = false, std::vector<fs::path>* Leftovers = nullptr)
{
    const fs::path& target = Source.Target();
    auto fail = [&](const TFsError& Error) {
        Fs.Remove(Temp);
        ThrowWriteError(Source.Name(), Error);
    };
    // Checked last, right before the name changes hands.
    if (const TFsError error = Source.CheckUnchanged()) {
        if (Fresh && !LinkedBackup.empty()) Fs.Remove(LinkedBackup);
        fail(error);
    }
    const bool open = Source.Handle() != kNoHandle;
    const std::uint64_t device = Source.Facts().Device;
    if (open && !Fs.Notes().Lacks(device, TLack::NoExchange)) {
        const TFsError error = Fs.Exchange(Temp, target);
        if (!error) {
            // The file that had the name now has the temporary one: anything but the file read, unchanged, goes
            // back (a save by another program that came just before the swap, or a write into the file read).
            TFileFacts swapped;
            TFsError changed = Fs.FactsAt(Temp, false, swapped);
            if (!changed && !swapped.SameFile(Source.Facts())) changed = TFsError::Of(TFsFault::Replaced);
            if (!changed) changed = Source.CheckContentUnchanged();
            if (changed) {
                Fs.Exchange(Temp, target);
                fail(changed);
            }
            // Without a backup the file read goes; left behind at worst, a later batch removes it.
            if (Leftovers)
                Leftovers->push_back(Temp);
            else
                Fs.Remove(Temp);
            return;
        }
        if (!error.Is(TFsFault::NotSupported)) fail(error);
        Fs.Notes().Note(device, TLack::NoExchange);
    }
    if (const TFsError error = Fs.Rename(Temp, target)) fail(error);
    if (!open) return;
    if (!LinkedBackup.empty()) {
        // The file read lives on as the backup: not seen unchanged, it takes its name back, the backup staying a
        // second name of it.
        if (const TFsError changed = Source.CheckContentUnchanged()) {
            if (!PutBack(Fs, Source, target)) Fs.Rename(LinkedBackup, target);
            ThrowWriteError(Source.Name(), changed);
        }
        return;
    }
    // The file read has no name any more: changed meanwhile, its bytes are put back.
    std::vector<std::uint8_t> now;
    if (Source.ReadAgain(now).Is(TFsFault::Changed)) {
        WriteFileAtomically(target, now.data(), now.size());
        ThrowWriteError(Source.Name(), TFsError::Of(TFsFault::Changed));
    }
}

} // namespace

TDeferredFlush::~TDeferredFlush()
{
    Finish();
}

void TDeferredFlush::Note(std::uint64_t Device, const fs::path& Folder)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (!FFs) FFs = &FileSystem();
    if (!FFs->Traits().FlushesFileSystems) return;
    for (const auto& [device, handle] : FFileSystems)
        if (device == Device) return;
    TFileHandle handle = kNoHandle;
    if (!FFs->OpenFolder(Folder, handle)) FFileSystems.emplace_back(Device, handle);
}

TFsError TDeferredFlush::FlushNow()
{
    // Not under the lock: writers go on noting file systems meanwhile. Handles are only closed by Finish.
    std::vector<std::pair<std::uint64_t, TFileHandle>> fileSystems;
    IFileSystem* fs;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        fileSystems = FFileSystems;
        fs = FFs;
    }
    TFsError failure;
    // Only the file systems written to, not every disk of the machine.
    for (const auto& [device, handle] : fileSystems)
        if (const TFsError error = fs->FlushFileSystem(handle); error && !failure) failure = error;
    return failure;
}

TFsError TDeferredFlush::Finish()
{
    const TFsError failure = FlushNow();
    const std::lock_guard<std::mutex> lock(FLock);
    for (const auto& [device, handle] : FFileSystems) FFs->Close(handle);
    FFileSystems.clear();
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
    const bool flushData = !Flush || !fs.Traits().FlushesFileSystems;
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
            Settle(fs, Flush, device, folder);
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
    if ((error = fs.Rename(file.Temp, path))) {
        fs.Remove(file.Temp);
        ThrowWriteError(Target, error);
    }
    Settle(fs, Flush, device, folder);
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
    const bool linked = !Backup.empty() && MakeBackup(fs, Source, Backup, Flush == nullptr);
    const fs::path folder = FolderOf(Source.Target());
    TWriteNotes notes;
    TNewFile file;
    // On the disk before it takes the name, flushed with the rest or not.
    if (const TFsError error =
            MakeTempFile(fs, folder, Source.Facts().Device, LikeSource(Source), Data, Size, true, file, notes))
        ThrowWriteError(Source.Name(), error);
    Put(fs, Source, file.Temp, linked ? Backup : fs::path());
    Settle(fs, Flush, Source.Facts().Device, folder);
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
    bool linked = false, fresh = false;
    try {
        // The content is compared right before the swap; a backup made just now goes again if that fails.
        if (!FBackup.empty()) linked = MakeBackup(fs, FSource, FBackup, false, &fresh, true);
    } catch (...) {
        fs.Remove(temp);
        throw;
    }
    // A file changed meanwhile keeps no backup made just now.
    Put(fs, FSource, temp, linked ? FBackup : fs::path(), fresh, Leftovers);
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
    if (const TFsError error = MakeTempFile(fs, folder, device, LikeSource(Source), Data, Size,
                                            !fs.Traits().FlushesFileSystems, file, pending.FNotes))
        ThrowWriteError(Source.Name(), error);
    Flush.Note(device, folder);
    pending.FTemp = file.Temp;
    pending.FBackup = Backup;
    pending.FSource = std::move(Source);
    return pending;
}

void RemoveStaleTempFile(const fs::path& File, std::int64_t Since)
{
    if (!IsTempFileName(FileNameOnly(File))) return;
    IFileSystem& fs = FileSystem();
    TFileFacts facts;
    if (fs.FactsAt(File, false, facts) || facts.Type != TEntryType::File || facts.Modified >= Since) return;
    fs.Remove(File);
}

} // namespace tkv
