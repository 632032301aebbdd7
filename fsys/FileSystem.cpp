/*
 * Puts a thin layer over a file system implementation: the IFileSystem methods pass their
 * arguments to a Do counterpart and, except for Close, repeat the call through Again while it
 * reports EINTR. FileSystem() hands out the implementation in use, either the system's or one put
 * in place by a TFileSystemOverride. TDeviceNotes separately remembers, for each device number,
 * what the device was found to lack and how far a flush reaches, with one mutex around its list.
 */
#include "fsys/FileSystem.h"

#include <atomic>
#include <cerrno>

namespace tkv {

namespace {

// A call cut short by a signal did nothing: it is made again.
template <class F>
TFsError Again(F Call)
{
    // Attempts 0 to 100 make at most 101 calls; after that EINTR itself goes back to the caller,
    // so a steady stream of signals cannot hang the program.
    for (int attempt = 0;; ++attempt) {
        const TFsError error = Call();
        if (!error.IsSystem(EINTR) || attempt == 100) return error;
    }
}

// Null means the system's own implementation. The pointer does not own its object.
std::atomic<IFileSystem*> gOverride{nullptr};

} // namespace

// Takes no lock itself: the caller must hold FLock, and must finish with the returned reference
// before letting go, since it points into the shared list.
TDeviceNotes::TDevice& TDeviceNotes::Find(std::uint64_t Device)
{
    for (TDevice& device : FDevices)
        if (device.Device == Device) return device;
    // A device seen for the first time starts with nothing lacking and its reach unknown.
    FDevices.push_back({Device, 0, false, {}});
    return FDevices.back();
}

bool TDeviceNotes::Lacks(std::uint64_t Device, TLack What) const
{
    const std::lock_guard<std::mutex> lock(FLock);
    for (const TDevice& device : FDevices)
        if (device.Device == Device) return (device.Lacks & What) != 0;
    // A device without notes counts as lacking nothing, and asking does not add it to the list.
    return false;
}

void TDeviceNotes::Note(std::uint64_t Device, TLack What)
{
    const std::lock_guard<std::mutex> lock(FLock);
    // Bits are only added, so earlier findings about the device stay.
    Find(Device).Lacks |= What;
}

bool TDeviceNotes::KnownReach(std::uint64_t Device, TFlushReach& Reach) const
{
    const std::lock_guard<std::mutex> lock(FLock);
    // A record may exist only because of Note, so ReachKnown is tested too. When the answer is
    // false, Reach is left as it was.
    for (const TDevice& device : FDevices)
        if (device.Device == Device && device.ReachKnown) {
            Reach = device.Reach;
            return true;
        }
    return false;
}

void TDeviceNotes::NoteReach(std::uint64_t Device, const TFlushReach& Reach)
{
    const std::lock_guard<std::mutex> lock(FLock);
    TDevice& device = Find(Device);
    device.Reach = Reach;
    // Value and mark change under one lock, so KnownReach cannot see the mark without the value.
    device.ReachKnown = true;
}

TFsError IFileSystem::OpenForReading(const std::filesystem::path& File, bool FollowLink, TFileHandle& Handle)
{
    // Capturing by reference is enough because Again makes its calls before it returns.
    return Again([&] { return DoOpenForReading(File, FollowLink, Handle); });
}

TFsError IFileSystem::OpenFolder(const std::filesystem::path& Folder, TFileHandle& Handle)
{
    return Again([&] { return DoOpenFolder(Folder, Handle); });
}

TFsError IFileSystem::FactsOf(TFileHandle Handle, TFileFacts& Facts)
{
    return Again([&] { return DoFactsOf(Handle, Facts); });
}

TFsError IFileSystem::FactsAt(const std::filesystem::path& Path, bool FollowLink, TFileFacts& Facts)
{
    return Again([&] { return DoFactsAt(Path, FollowLink, Facts); });
}

TFsError IFileSystem::ReadAt(TFileHandle Handle, std::uint64_t Offset, void* Data, std::size_t Size, std::size_t& Got)
{
    // Only EINTR leads to a repeat: a short count without an error goes straight back, and the
    // caller must look at Got.
    return Again([&] { return DoReadAt(Handle, Offset, Data, Size, Got); });
}

TFsError IFileSystem::List(const std::filesystem::path& Folder, std::vector<TFolderEntry>& Entries)
{
    // Entries is not cleared between attempts, so DoList must cope with what an interrupted
    // attempt left in it.
    return Again([&] { return DoList(Folder, Entries); });
}

TFsError IFileSystem::RealPath(const std::filesystem::path& Path, std::filesystem::path& Real)
{
    return Again([&] { return DoRealPath(Path, Real); });
}

TFsError IFileSystem::CheckWritable(const std::filesystem::path& File, const TFileFacts& Facts)
{
    return Again([&] { return DoCheckWritable(File, Facts); });
}

TFsError IFileSystem::CreateUnnamed(const std::filesystem::path& Folder, std::uint32_t Mode, TFileHandle& Handle)
{
    return Again([&] { return DoCreateUnnamed(Folder, Mode, Handle); });
}

TFsError IFileSystem::CreateNew(const std::filesystem::path& File, std::uint32_t Mode, TFileHandle& Handle)
{
    return Again([&] { return DoCreateNew(File, Mode, Handle); });
}

TFsError IFileSystem::Write(TFileHandle Handle, const void* Data, std::size_t Size, std::size_t& Put)
{
    // The repeat sends the same Data from its start, so DoWrite may report EINTR only if no bytes
    // were written; otherwise they would go out twice.
    return Again([&] { return DoWrite(Handle, Data, Size, Put); });
}

TFsError IFileSystem::SetOwner(TFileHandle Handle, std::uint32_t Owner, std::uint32_t Group)
{
    return Again([&] { return DoSetOwner(Handle, Owner, Group); });
}

TFsError IFileSystem::SetMode(TFileHandle Handle, std::uint32_t Mode)
{
    return Again([&] { return DoSetMode(Handle, Mode); });
}

TFsError IFileSystem::CopyAttributes(TFileHandle From, const std::filesystem::path& FromName, TFileHandle To)
{
    return Again([&] { return DoCopyAttributes(From, FromName, To); });
}

TFsError IFileSystem::Flush(TFileHandle Handle)
{
    return Again([&] { return DoFlush(Handle); });
}

TFsError IFileSystem::FlushFileSystem(TFileHandle Handle)
{
    return Again([&] { return DoFlushFileSystem(Handle); });
}

TFsError IFileSystem::Close(TFileHandle Handle)
{
    // The handle is gone whatever the answer: an interruption is no failure to retry.
    const TFsError error = DoClose(Handle);
    // A second close could hit a handle number that another thread has just been given, so this
    // call does not go through Again.
    return error.IsSystem(EINTR) ? TFsError{} : error;
}

TFsError IFileSystem::Name(TFileHandle Handle, const std::filesystem::path& Name)
{
    return Again([&] { return DoName(Handle, Name); });
}

TFsError IFileSystem::Rename(const std::filesystem::path& From, const std::filesystem::path& To)
{
    return Again([&] { return DoRename(From, To); });
}

TFsError IFileSystem::Exchange(const std::filesystem::path& A, const std::filesystem::path& B)
{
    // Swapping twice restores the old state, so DoExchange may report EINTR only when nothing was
    // swapped.
    return Again([&] { return DoExchange(A, B); });
}

TFsError IFileSystem::RenameNoReplace(const std::filesystem::path& From, const std::filesystem::path& To)
{
    return Again([&] { return DoRenameNoReplace(From, To); });
}

TFsError IFileSystem::Replace(const std::filesystem::path& Replaced, const std::filesystem::path& Replacement,
                              const std::filesystem::path& Aside)
{
    // The repeat starts from the same three names, so EINTR must mean that none of them has
    // changed.
    return Again([&] { return DoReplace(Replaced, Replacement, Aside); });
}

TFsError IFileSystem::Remove(const std::filesystem::path& File)
{
    return Again([&] { return DoRemove(File); });
}

IFileSystem& FileSystem()
{
    // Loaded once, so the pointer tested is the one used even if another thread changes the
    // override in between.
    IFileSystem* fs = gOverride.load();
    return fs ? *fs : SystemFileSystem();
}

// Stores the new pointer and fetches the old one in a single step. The override holds for all
// threads, and Fs must outlive it.
TFileSystemOverride::TFileSystemOverride(IFileSystem& Fs) : FBefore(gOverride.exchange(&Fs)) {}

TFileSystemOverride::~TFileSystemOverride()
{
    // Nested overrides must end in reverse order: the inner one puts back the outer, and the outer
    // puts back null, which means the system's.
    gOverride = FBefore;
}

} // namespace tkv
