/*
 * Simulates a file system in memory and works out what a power cut could leave of it. The
 * interface calls take the lock, pass through Enter, which counts them and may fail them on
 * request, and then find their inodes by handle or through Resolve. Calls that change the disk
 * alter FState and append what they did to FTrace, flushes included. The functions at the end
 * replay such a trace onto the state it started from, keeping flushed changes and a chosen part of
 * the others, so the initial state has to be saved before the trace begins.
 */
#include "SimFileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

namespace tkv::sim {

namespace fs = std::filesystem;

namespace {

// Every inode reports this one device, so the index alone tells two files apart.
constexpr std::uint64_t kDevice = 77;
// Resolve counts the links it has followed and answers ELOOP beyond this number, which ends a
// circle of links.
constexpr int kMaxLinks = 40;

TFsError Sys(int Code)
{
    return TFsError::FromSystem(Code);
}

// Empty parts are dropped, so "/a//b/" gives a and b, and "/" gives nothing. The parts "." and
// ".." stay in the list for Resolve to handle.
std::vector<std::string> Split(const std::string& Path)
{
    std::vector<std::string> parts;
    std::string part;
    for (const char c : Path) {
        if (c == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Puts a slash before every part, so parts a, b, c from index 1 give "/b/c". An empty range gives
// an empty string and not "/", which suits appending but has to be corrected where the root itself
// is meant.
std::string Join(const std::vector<std::string>& Parts, std::size_t From = 0, std::size_t To = std::string::npos)
{
    std::string path;
    for (std::size_t i = From; i < std::min(To, Parts.size()); ++i) path += "/" + Parts[i];
    return path;
}

} // namespace

// The names stand in the order of TCall and are picked by its number. The assertion catches a
// missing name, but not two in the wrong order.
const char* CallName(TCall Call)
{
    static const char* const kNames[] = {
        "open",      "open-folder",     "facts-of",       "facts-at",   "read",   "list",
        "real-path", "check-writable",  "create-unnamed", "create-new", "write",  "set-owner",
        "set-mode",  "copy-attributes", "flush",          "flush-all",  "close",  "name",
        "rename",    "exchange",        "rename-new",     "replace",    "remove",
    };
    static_assert(std::size(kNames) == kCalls);
    return kNames[static_cast<std::size_t>(Call)];
}

// The list is built once, at the first call, and doesn't change afterwards, so pointers into it
// stay valid for the rest of the program.
const std::vector<TProfile>& Profiles()
{
    static const std::vector<TProfile> profiles = [] {
        std::vector<TProfile> list;
        // The first profile is the default one; the others state how they depart from it.
        list.push_back({});
        TProfile p;
        p.Name = "no-exchange";
        p.Exchange = false;
        p.NoReplace = false;
        list.push_back(p);
        p = {};
        p.Name = "no-unnamed";
        p.UnnamedFiles = false;
        list.push_back(p);
        p = {};
        p.Name = "no-names";
        p.NamesOpenFiles = false;
        list.push_back(p);
        // Through FUSE the kernel's flush of a file system never reaches the daemon, and neither may a folder's; a
        // file's flush does, and the daemon then writes out everything.
        TProfile fuse;
        fuse.Name = "fuse-ntfs";
        fuse.UnnamedFiles = false;
        fuse.Exchange = false;
        fuse.NoReplace = false;
        fuse.AtomicRename = false;
        fuse.Reach = {false, false, false};
        list.push_back(fuse);
        // Goes on from the same object, so this profile keeps everything set for fuse-ntfs and
        // loses open-file naming and hard links as well.
        fuse.Name = "fuse-fat";
        fuse.NamesOpenFiles = false;
        fuse.HardLinks = false;
        list.push_back(fuse);
        TProfile windows;
        windows.Name = "windows";
        windows.Traits = {false, false, false};
        windows.UnnamedFiles = windows.NamesOpenFiles = windows.Exchange = windows.HardLinks = false;
        windows.Replace = true;
        windows.AtomicRename = false;
        windows.Reach = {false, false, true};
        list.push_back(windows);
        return list;
    }();
    return profiles;
}

// An unknown name gives a null pointer, which the caller has to test.
const TProfile* ProfileNamed(const std::string& Name)
{
    for (const TProfile& p : Profiles())
        if (Name == p.Name) return &p;
    return nullptr;
}

// Creating an unnamed file is not among these, as it makes no folder entry. Replace and
// RenameNoReplace are listed, but the calls below record them as their single steps: Rename, Name
// and Remove.
bool TRecord::ChangesNames() const
{
    switch (Call) {
    case TCall::CreateNew:
    case TCall::Name:
    case TCall::Rename:
    case TCall::Exchange:
    case TCall::RenameNoReplace:
    case TCall::Replace:
    case TCall::Remove:
        return true;
    default:
        return false;
    }
}

// Starts as a privileged process with umask 022 on a disk that holds just the root folder. The
// root is put in by hand because it has no parent folder to create it in.
TSimFileSystem::TSimFileSystem(const TProfile& Profile) : FProfile(Profile)
{
    FProcess.Owner = 0;
    FProcess.Group = 0;
    FProcess.Umask = 022;
    FProcess.Privileged = true;
    TInode root;
    root.Type = TEntryType::Folder;
    root.Mode = 0755;
    root.Links = 1;
    FState.Inodes[TState::kRoot] = root;
}

// Reading the time moves the clock on, so two readings differ, and a later change gets a later
// time than the one returned here.
std::int64_t TSimFileSystem::Now() const
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    return ++FClock;
}

// Applies to later calls: inodes that already exist keep their owner, group and mode.
void TSimFileSystem::SetProcess(const TProcessFacts& Process, std::set<std::uint32_t> Groups)
{
    FProcess = Process;
    FGroups = std::move(Groups);
}

// Puts another disk in place, such as one rebuilt after a power cut. The trace, the call counts
// and a pending injection stay as they are.
void TSimFileSystem::SetState(const TState& State)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    FState = State;
    // Open handles refer to inodes of the old state, which the new one need not contain.
    FOpen.clear();
    // Time goes on from the latest file on the disk.
    for (const auto& [index, node] : FState.Inodes) FClock = std::max({FClock, node.Modified, node.Changed});
    FClock += 1000;
}

// Finds the inode of an absolute path and the folder and name it hangs on. A missing last part is
// no error: Folder and Name are set and Inode stays 0, so callers that need the file must test
// Inode, and callers that create one use the rest. A missing part further up gives ENOENT, and a
// file in the place of a folder gives ENOTDIR.
TFsError TSimFileSystem::Resolve(const std::string& Path, bool FollowLast, TPlace& Place, int Depth) const
{
    if (Depth > kMaxLinks) return Sys(ELOOP);
    if (Path.empty() || Path[0] != '/') return Sys(ENOENT);
    const std::vector<std::string> parts = Split(Path);
    // Inodes don't know their parent, so ".." works by dropping the last element of this chain. An
    // empty chain stands for the root.
    std::vector<std::pair<std::uint64_t, std::string>> chain; // folders entered, from the root
    auto current = [&] { return chain.empty() ? TState::kRoot : chain.back().first; };
    auto realNames = [&] {
        std::vector<std::string> names;
        for (const auto& [inode, name] : chain) names.push_back(name);
        return names;
    };
    Place = {};
    if (parts.empty()) {
        Place.Inode = TState::kRoot;
        return {};
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        const bool last = i + 1 == parts.size();
        // At the root ".." has nothing to drop and stays there. When the path ends here, the place
        // is the folder reached, described by its real name in its parent: "/a/b/.." gives the
        // name a in the root.
        if (part == "." || part == "..") {
            if (part == ".." && !chain.empty()) chain.pop_back();
            if (last) {
                Place.Inode = current();
                Place.Real = realNames();
                if (!chain.empty()) {
                    Place.Name = chain.back().second;
                    Place.Folder = chain.size() > 1 ? chain[chain.size() - 2].first : TState::kRoot;
                }
            }
            continue;
        }
        const TInode& folder = FState.Inodes.at(current());
        if (folder.Type != TEntryType::Folder) return Sys(ENOTDIR);
        const auto found = folder.Entries.find(part);
        const std::uint64_t inode = found == folder.Entries.end() ? 0 : found->second;
        const TInode* node = inode ? &FState.Inodes.at(inode) : nullptr;
        // A link in the middle of a path is followed in any case; FollowLast decides about the
        // last part alone.
        if (node && node->Type == TEntryType::Link && (!last || FollowLast)) {
            // Resolved anew from the link's text with the rest of the path behind it.
            const std::string base =
                node->Target.rfind('/', 0) == 0 ? node->Target : Join(realNames()) + "/" + node->Target;
            // Starting anew makes ".." behind a link act on the link's target. With /a/l pointing
            // to /b/c, "/a/l/../x" becomes "/b/c/../x" and ends at /b/x. Depth grows with each
            // link followed.
            return Resolve(base + Join(parts, i + 1), FollowLast, Place, Depth + 1);
        }
        if (last) {
            Place.Folder = current();
            Place.Name = part;
            Place.Inode = inode;
            Place.Real = realNames();
            // Links on the way have been replaced by then, so these names form the real path, the
            // last one included even if it doesn't exist yet.
            Place.Real.push_back(part);
            return {};
        }
        if (!node) return Sys(ENOENT);
        if (node->Type != TEntryType::Folder) return Sys(ENOTDIR);
        chain.emplace_back(inode, part);
    }
    // Reached when the path ends in "." or "..".
    return {};
}

// Comes first in the interface calls, under their lock. The count goes up before anything can
// fail, so failed calls are counted too, and nth is fixed before the hook runs, so calls made by
// the hook don't shift it.
TFsError TSimFileSystem::Enter(TCall Call)
{
    const int nth = ++FCounts[static_cast<std::size_t>(Call)];
    // The hook may change the file system from the same thread, since the mutex is recursive. What
    // it changes is seen by the call that is about to run.
    if (Before) Before(Call, nth);
    // Cleared after the hook, so a short call made inside it leaves no mark on this one.
    FShortNow = false;
    if (FInjection && FInjection->Call == Call && FInjection->Nth == nth) {
        // A short injection is no error here. DoWrite and DoReplace look at FShortNow and do part
        // of their work; other calls run as usual.
        if (FInjection->Short) {
            FShortNow = true;
            return {};
        }
        return FInjection->Error;
    }
    return {};
}

// One injection is held at a time, and a new one takes the place of the last. Nth is compared with
// the running count of that call, the first being 1, so calls made earlier count as well.
void TSimFileSystem::Inject(TCall Call, int Nth, TFsError Error, bool Short)
{
    FInjection = TInjection{Call, Nth, Error, Short};
}

// Makes an inode that no folder refers to yet; the caller adds the entry and sets the link count.
// The umask is taken off the mode: 0777 with umask 022 becomes 0755.
std::uint64_t TSimFileSystem::NewInode(TEntryType Type, std::uint32_t Mode)
{
    const std::uint64_t index = FState.NextIndex++;
    TInode node;
    node.Type = Type;
    node.Mode = Mode & ~FProcess.Umask;
    node.Owner = FProcess.Owner;
    node.Group = FProcess.Group;
    node.Modified = node.Changed = ++FClock;
    FState.Inodes[index] = node;
    return index;
}

// Every change moves the Changed time, and a change of content the Modified time with it. The
// clock goes up by one, so successive changes have distinct times in their order.
void TSimFileSystem::Stamp(std::uint64_t Inode, bool Content)
{
    TInode& node = FState.Inodes.at(Inode);
    node.Changed = ++FClock;
    if (Content) node.Modified = node.Changed;
}

// The size of a link is the length of its target text, as lstat reports it.
TFileFacts TSimFileSystem::FactsOfInode(std::uint64_t Inode) const
{
    const TInode& node = FState.Inodes.at(Inode);
    TFileFacts facts;
    facts.Type = node.Type;
    facts.Device = kDevice;
    facts.Index = Inode;
    facts.Links = node.Links;
    facts.Size = node.Type == TEntryType::Link ? node.Target.size() : node.Data.size();
    facts.Mode = node.Mode;
    facts.Owner = node.Owner;
    facts.Group = node.Group;
    facts.Changed = node.Changed;
    facts.Modified = node.Modified;
    return facts;
}

// Takes the clock as it stands without moving it. Callers stamp the inode first, so the record
// carries the time of that change and a replay can give it back to the file.
void TSimFileSystem::Record(TRecord R)
{
    R.Time = FClock;
    FTrace.push_back(std::move(R));
}

// Neither counts nor records, so setting up a disk leaves no trace; DoCreateNew adds its own
// record. A link in the last place is not followed and counts as existing, dangling or not. On
// failure Made is left untouched.
TFsError TSimFileSystem::CreateAt(const std::string& Path, TEntryType Type, std::uint32_t Mode, std::uint64_t* Made)
{
    TPlace place;
    if (const TFsError error = Resolve(Path, false, place)) return error;
    if (place.Inode) return Sys(EEXIST);
    if (!place.Folder) return Sys(ENOENT);
    const std::uint64_t index = NewInode(Type, Mode);
    FState.Inodes.at(place.Folder).Entries[place.Name] = index;
    FState.Inodes.at(index).Links = 1;
    if (Made) *Made = index;
    return {};
}

// --- Setting up -------------------------------------------------------------

void TSimFileSystem::MakeFolder(const std::string& Path)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    std::string sofar;
    for (const std::string& part : Split(Path)) {
        sofar += "/" + part;
        TPlace place;
        // Parents that already exist are passed over, also when reached through a link, so the
        // whole chain is made as needed. Errors are not reported.
        if (!Resolve(sofar, true, place) && place.Inode) continue;
        CreateAt(sofar, TEntryType::Folder, 0777);
    }
}

// Sets up a file with its missing parent folders. An existing file keeps its inode, so its other
// hard links and open handles see the new content. The mode is set as given, without the umask.
void TSimFileSystem::WriteFile(const std::string& Path, const std::string& Bytes, std::uint32_t Mode,
                               std::uint32_t Owner, std::uint32_t Group)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    MakeFolder(Path.substr(0, Path.rfind('/')));
    TPlace place;
    Resolve(Path, true, place);
    std::uint64_t index = place.Inode;
    if (!index) CreateAt(Path, TEntryType::File, 0, &index);
    TInode& node = FState.Inodes.at(index);
    node.Data = Bytes;
    node.Mode = Mode;
    node.Owner = Owner;
    node.Group = Group;
    Stamp(index, true);
}

// The target is stored as text and not looked up, so a link may point to nothing or to itself.
void TSimFileSystem::MakeLink(const std::string& Path, const std::string& Target)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    std::uint64_t index = 0;
    CreateAt(Path, TEntryType::Link, 0777, &index);
    if (index) FState.Inodes.at(index).Target = Target;
}

// Does nothing, without a word, when the existing file is missing, the new name is taken or its
// folder is not there. If the existing name is a link, the link itself gets the second name.
void TSimFileSystem::MakeHardLink(const std::string& Existing, const std::string& Path)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    TPlace from, to;
    Resolve(Existing, false, from);
    Resolve(Path, false, to);
    if (!from.Inode || to.Inode || !to.Folder) return;
    FState.Inodes.at(to.Folder).Entries[to.Name] = from.Inode;
    ++FState.Inodes.at(from.Inode).Links;
}

// An entry that is neither file, folder nor link; DoReadAt answers EAGAIN for it.
void TSimFileSystem::MakeSpecial(const std::string& Path)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    CreateAt(Path, TEntryType::Other, 0600);
}

// For looking at the result: it follows links, and is neither counted nor recorded, so it can't
// trigger an injection. Missing files and entries of another type give no value.
std::optional<std::string> TSimFileSystem::ReadFile(const std::string& Path) const
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    TPlace place;
    if (Resolve(Path, true, place) || !place.Inode) return std::nullopt;
    const TInode& node = FState.Inodes.at(place.Inode);
    if (node.Type != TEntryType::File) return std::nullopt;
    return *node.Data;
}

// Gives full paths at any depth below the folder. Contents lists no folders, so they are missing
// here as well.
std::vector<std::string> TSimFileSystem::Names(const std::string& Folder) const
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    std::vector<std::string> names;
    // The slash behind the folder keeps "/ab" out of a listing of "/a".
    for (const auto& [name, content] : Contents(FState))
        if (name.rfind(Folder == "/" ? "/" : Folder + "/", 0) == 0) names.push_back(name);
    return names;
}

// Doesn't follow a link in the last place, unlike IndexOf below. 0 means that nothing is there.
std::uint64_t TSimFileSystem::LinksOf(const std::string& Path) const
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    TPlace place;
    if (Resolve(Path, false, place) || !place.Inode) return 0;
    return FState.Inodes.at(place.Inode).Links;
}

std::uint64_t TSimFileSystem::IndexOf(const std::string& Path) const
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    TPlace place;
    if (Resolve(Path, true, place)) return 0;
    return place.Inode;
}

// Reaches a file by its index, so it also works on one that was renamed or has lost its last name.
// The index must exist.
void TSimFileSystem::WriteInode(std::uint64_t Index, const std::string& Bytes)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    FState.Inodes.at(Index).Data = Bytes;
    Stamp(Index, true);
}

// Saves by putting a new inode under the name, where WriteFile keeps the old one. A handle open on
// the old file goes on showing the old content, and the index under the path changes.
void TSimFileSystem::SaveAs(const std::string& Path, const std::string& Bytes)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    TPlace place;
    if (Resolve(Path, false, place) || !place.Folder) return;
    const std::uint64_t index = NewInode(TEntryType::File, 0644);
    FState.Inodes.at(index).Data = Bytes;
    FState.Inodes.at(index).Links = 1;
    // The old inode stays in the table with one link less, because handles may still refer to it.
    if (place.Inode) --FState.Inodes.at(place.Inode).Links;
    FState.Inodes.at(place.Folder).Entries[place.Name] = index;
}

// --- The interface ----------------------------------------------------------

TFsError TSimFileSystem::DoOpenForReading(const fs::path& File, bool FollowLink, TFileHandle& Handle)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::OpenForReading)) return error;
    TPlace place;
    if (const TFsError error = Resolve(File.string(), FollowLink, place)) return error;
    if (!place.Inode) return Sys(ENOENT);
    // With FollowLink false a link in the last place gets an answer of its own and is not opened.
    // Folders can be opened, but reading from them fails with EISDIR.
    if (FState.Inodes.at(place.Inode).Type == TEntryType::Link) return TFsError::Of(TFsFault::Link);
    Handle = FNextHandle++;
    // The false marks a handle that may not write; DoWrite refuses it with EBADF.
    FOpen[Handle] = {place.Inode, false};
    return {};
}

TFsError TSimFileSystem::DoOpenFolder(const fs::path& Folder, TFileHandle& Handle)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::OpenFolder)) return error;
    // Tested after Enter, so a call that the profile doesn't support is still counted and can
    // still be made to fail in another way.
    if (!FProfile.Traits.FlushesFileSystems) return TFsError::Of(TFsFault::NotSupported);
    TPlace place;
    if (const TFsError error = Resolve(Folder.string(), true, place)) return error;
    if (!place.Inode) return Sys(ENOENT);
    if (FState.Inodes.at(place.Inode).Type != TEntryType::Folder) return Sys(ENOTDIR);
    Handle = FNextHandle++;
    FOpen[Handle] = {place.Inode, false};
    return {};
}

// Works by handle and not by path, so the facts stay available after the file was renamed or
// removed. The lookup finds the inode because removing a name doesn't erase it.
TFsError TSimFileSystem::DoFactsOf(TFileHandle Handle, TFileFacts& Facts)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::FactsOf)) return error;
    const auto open = FOpen.find(Handle);
    if (open == FOpen.end()) return Sys(EBADF);
    Facts = FactsOfInode(open->second.Inode);
    return {};
}

TFsError TSimFileSystem::DoFactsAt(const fs::path& Path, bool FollowLink, TFileFacts& Facts)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::FactsAt)) return error;
    TPlace place;
    if (const TFsError error = Resolve(Path.string(), FollowLink, place)) return error;
    if (!place.Inode) return Sys(ENOENT);
    Facts = FactsOfInode(place.Inode);
    return {};
}

// Reading at or behind the end succeeds with Got = 0. Across the end it gives what is there: 4
// bytes from offset 8 of a 10-byte file give 2.
TFsError TSimFileSystem::DoReadAt(TFileHandle Handle, std::uint64_t Offset, void* Data, std::size_t Size,
                                  std::size_t& Got)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::ReadAt)) return error;
    const auto open = FOpen.find(Handle);
    if (open == FOpen.end()) return Sys(EBADF);
    const TInode& node = FState.Inodes.at(open->second.Inode);
    if (node.Type == TEntryType::Folder) return Sys(EISDIR);
    if (node.Type != TEntryType::File) {
        Got = 0;
        return Sys(EAGAIN);
    }
    Got = Offset >= node.Data.size() ? 0 : std::min<std::size_t>(Size, node.Data.size() - Offset);
    if (Got) std::memcpy(Data, node.Data->data() + Offset, Got);
    return {};
}

TFsError TSimFileSystem::DoList(const fs::path& Folder, std::vector<TFolderEntry>& Entries)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::List)) return error;
    TPlace place;
    if (const TFsError error = Resolve(Folder.string(), true, place)) return error;
    if (!place.Inode) return Sys(ENOENT);
    const TInode& node = FState.Inodes.at(place.Inode);
    if (node.Type != TEntryType::Folder) return Sys(ENOTDIR);
    // The types are those of the entries themselves, so a link is listed as a link. Entries are
    // added to the vector, and what it held before stays.
    for (const auto& [name, inode] : node.Entries) Entries.push_back({fs::path(name), FState.Inodes.at(inode).Type});
    return {};
}

TFsError TSimFileSystem::DoRealPath(const fs::path& Path, fs::path& Real)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::RealPath)) return error;
    TPlace place;
    if (const TFsError error = Resolve(Path.string(), true, place)) return error;
    if (!place.Inode) return Sys(ENOENT);
    const std::string real = Join(place.Real);
    // The root joins to an empty string.
    Real = real.empty() ? "/" : real;
    return {};
}

// One class of permission bits decides, as in POSIX: the owner is judged by the owner bit even
// where group or others would be allowed. An owner facing mode 0066 is refused, while a privileged
// process passes without a look at the mode.
TFsError TSimFileSystem::DoCheckWritable(const fs::path& File, const TFileFacts&)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::CheckWritable)) return error;
    TPlace place;
    if (const TFsError error = Resolve(File.string(), true, place)) return error;
    if (!place.Inode) return Sys(ENOENT);
    if (FProcess.Privileged) return {};
    const TInode& node = FState.Inodes.at(place.Inode);
    std::uint32_t bit = 0002;
    if (node.Owner == FProcess.Owner)
        bit = 0200;
    else if (node.Group == FProcess.Group || FGroups.count(node.Group))
        bit = 0020;
    return (node.Mode & bit) ? TFsError{} : Sys(EACCES);
}

// Makes a file that has a handle but no folder entry. The record carries mode and owner, from
// which the replay rebuilds the inode, and no name.
TFsError TSimFileSystem::DoCreateUnnamed(const fs::path& Folder, std::uint32_t Mode, TFileHandle& Handle)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::CreateUnnamed)) return error;
    if (!FProfile.UnnamedFiles) return TFsError::Of(TFsFault::NotSupported);
    TPlace place;
    if (const TFsError error = Resolve(Folder.string(), true, place)) return error;
    if (!place.Inode) return Sys(ENOENT);
    if (FState.Inodes.at(place.Inode).Type != TEntryType::Folder) return Sys(ENOTDIR);
    const std::uint64_t index = NewInode(TEntryType::File, Mode);
    // Lets DoName give the file its first name although it has no links.
    FState.Inodes.at(index).Unnamed = true;
    Handle = FNextHandle++;
    FOpen[Handle] = {index, true};
    const TInode& node = FState.Inodes.at(index);
    TRecord r;
    r.Call = TCall::CreateUnnamed;
    r.Inode = index;
    r.Mode = node.Mode;
    r.Owner = node.Owner;
    r.Group = node.Group;
    Record(r);
    return {};
}

TFsError TSimFileSystem::DoCreateNew(const fs::path& File, std::uint32_t Mode, TFileHandle& Handle)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::CreateNew)) return error;
    std::uint64_t index = 0;
    if (const TFsError error = CreateAt(File.string(), TEntryType::File, Mode, &index)) return error;
    Handle = FNextHandle++;
    FOpen[Handle] = {index, true};
    TPlace place;
    // The record needs the folder and the name, and CreateAt returns the index alone, so the path
    // is resolved once more now that the file exists.
    Resolve(File.string(), false, place);
    const TInode& node = FState.Inodes.at(index);
    TRecord r;
    r.Call = TCall::CreateNew;
    r.Inode = index;
    r.Folder = place.Folder;
    r.Name = place.Name;
    r.Mode = node.Mode;
    r.Owner = node.Owner;
    r.Group = node.Group;
    Record(r);
    return {};
}

// Appends at the end of the file, as there is no write position. The caller has to compare Put
// with Size and go on with the rest.
TFsError TSimFileSystem::DoWrite(TFileHandle Handle, const void* Data, std::size_t Size, std::size_t& Put)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::Write)) return error;
    const auto open = FOpen.find(Handle);
    if (open == FOpen.end() || !open->second.Writes) return Sys(EBADF);
    // A short write puts half of the data but at least one byte, so a caller that loops gets on:
    // 10 bytes become 5, and 1 stays 1.
    Put = FShortNow ? std::max<std::size_t>(1, Size / 2) : Size;
    TInode& node = FState.Inodes.at(open->second.Inode);
    TRecord r;
    r.Call = TCall::Write;
    r.Inode = open->second.Inode;
    // The length before the write, so a replay can put the bytes in their place even if an earlier
    // write was lost.
    r.Offset = node.Data.size();
    r.Bytes.assign(static_cast<const char*>(Data), Put);
    node.Data = *node.Data + r.Bytes;
    Stamp(r.Inode, true);
    Record(r);
    return {};
}

TFsError TSimFileSystem::DoSetOwner(TFileHandle Handle, std::uint32_t Owner, std::uint32_t Group)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::SetOwner)) return error;
    const auto open = FOpen.find(Handle);
    if (open == FOpen.end()) return Sys(EBADF);
    TInode& node = FState.Inodes.at(open->second.Inode);
    // kKeepId is replaced by the present value first, so the checks and the record below deal with
    // real ids.
    const std::uint32_t owner = Owner == kKeepId ? node.Owner : Owner;
    const std::uint32_t group = Group == kKeepId ? node.Group : Group;
    if (!FProcess.Privileged) {
        // Only the administrator gives a file away; the owner may choose among the groups of its own.
        if (owner != node.Owner || node.Owner != FProcess.Owner) return Sys(EPERM);
        if (group != FProcess.Group && !FGroups.count(group)) return Sys(EPERM);
    }
    node.Owner = owner;
    node.Group = group;
    Stamp(open->second.Inode, false);
    TRecord r;
    r.Call = TCall::SetOwner;
    r.Inode = open->second.Inode;
    r.Owner = owner;
    r.Group = group;
    Record(r);
    return {};
}

// The mode is taken as given, since the umask concerns new files. Changing it is up to the owner
// or a privileged process.
TFsError TSimFileSystem::DoSetMode(TFileHandle Handle, std::uint32_t Mode)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::SetMode)) return error;
    const auto open = FOpen.find(Handle);
    if (open == FOpen.end()) return Sys(EBADF);
    TInode& node = FState.Inodes.at(open->second.Inode);
    if (!FProcess.Privileged && node.Owner != FProcess.Owner) return Sys(EPERM);
    node.Mode = Mode;
    Stamp(open->second.Inode, false);
    TRecord r;
    r.Call = TCall::SetMode;
    r.Inode = open->second.Inode;
    r.Mode = Mode;
    Record(r);
    return {};
}

// There are no further attributes to copy here. The call exists to be counted and to fail when an
// injection says so, and it leaves no record.
TFsError TSimFileSystem::DoCopyAttributes(TFileHandle, const fs::path&, TFileHandle)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    return Enter(TCall::CopyAttributes);
}

// Changes nothing in FState, which already shows every change. What a flush does is leave a
// barrier in the trace, and the barrier decides what a later power cut may take away.
TFsError TSimFileSystem::DoFlush(TFileHandle Handle)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::Flush)) return error;
    const auto open = FOpen.find(Handle);
    if (open == FOpen.end()) return Sys(EBADF);
    TRecord r;
    r.Call = TCall::Flush;
    r.Inode = open->second.Inode;
    if (FState.Inodes.at(r.Inode).Type == TEntryType::Folder)
        r.Barrier = FProfile.Reach.Folders ? TRecord::TBarrier::Names : TRecord::TBarrier::None;
    else
        r.Barrier = FProfile.Reach.Folders ? TRecord::TBarrier::Content : TRecord::TBarrier::All;
    Record(r);
    return {};
}

TFsError TSimFileSystem::DoFlushFileSystem(TFileHandle Handle)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::FlushFileSystem)) return error;
    // Any open handle will do; it stands for the file system it lies on.
    if (!FOpen.count(Handle)) return Sys(EBADF);
    TRecord r;
    r.Call = TCall::FlushFileSystem;
    r.Barrier = FProfile.Reach.FileSystem ? TRecord::TBarrier::All : TRecord::TBarrier::None;
    Record(r);
    return {};
}

TFsError TSimFileSystem::DoClose(TFileHandle Handle)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    const TFsError error = Enter(TCall::Close);
    // Gone whatever the answer.
    FOpen.erase(Handle);
    return error;
}

// Gives an open file a name that must be free; an existing one is not replaced but answered with
// EEXIST.
TFsError TSimFileSystem::DoName(TFileHandle Handle, const fs::path& Name)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::Name)) return error;
    if (!FProfile.NamesOpenFiles) return TFsError::Of(TFsFault::NotSupported);
    const auto open = FOpen.find(Handle);
    if (open == FOpen.end()) return Sys(EBADF);
    TInode& node = FState.Inodes.at(open->second.Inode);
    // A file whose last name went is not named again, unless it was made without one.
    if (node.Links == 0 && !node.Unnamed) return Sys(ENOENT);
    TPlace place;
    if (const TFsError error = Resolve(Name.string(), false, place)) return error;
    if (place.Inode) return Sys(EEXIST);
    if (!place.Folder) return Sys(ENOENT);
    FState.Inodes.at(place.Folder).Entries[place.Name] = open->second.Inode;
    ++node.Links;
    // From now on the file is like any other: once its last name is gone it can't be named again.
    node.Unnamed = false;
    Stamp(open->second.Inode, false);
    TRecord r;
    r.Call = TCall::Name;
    r.Inode = open->second.Inode;
    r.Folder = place.Folder;
    r.Name = place.Name;
    Record(r);
    return {};
}

// Moves an entry and drops the one in its way. The callers have made sure that From exists, that
// To has a folder and that both are not the same inode. The link count of the moved file stays, as
// it loses one name and gains another.
void TSimFileSystem::MoveName(const TPlace& From, const TPlace& To, TCall Call)
{
    if (To.Inode && !FProfile.AtomicRename) {
        // The file under the name goes first; a power cut may fall between.
        FState.Inodes.at(To.Folder).Entries.erase(To.Name);
        --FState.Inodes.at(To.Inode).Links;
        Stamp(To.Inode, false);
        TRecord r;
        r.Call = TCall::Remove;
        r.Inode = To.Inode;
        r.Folder = To.Folder;
        r.Name = To.Name;
        Record(r);
    } else if (To.Inode) {
        // The replaced file loses its name within the one Rename record, so a replay shows either
        // the old file or the new one under it.
        --FState.Inodes.at(To.Inode).Links;
    }
    FState.Inodes.at(To.Folder).Entries[To.Name] = From.Inode;
    FState.Inodes.at(From.Folder).Entries.erase(From.Name);
    Stamp(From.Inode, false);
    TRecord r;
    r.Call = Call;
    r.Inode = From.Inode;
    r.Folder = From.Folder;
    r.Name = From.Name;
    r.Folder2 = To.Folder;
    r.Name2 = To.Name;
    Record(r);
}

// Links are not followed on either side, so a link is moved or replaced itself.
TFsError TSimFileSystem::DoRename(const fs::path& From, const fs::path& To)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::Rename)) return error;
    TPlace from, to;
    if (const TFsError error = Resolve(From.string(), false, from)) return error;
    if (const TFsError error = Resolve(To.string(), false, to)) return error;
    if (!from.Inode || !to.Folder) return Sys(ENOENT);
    if (to.Inode && FState.Inodes.at(to.Inode).Type == TEntryType::Folder) return Sys(EISDIR);
    // Two names of one file: POSIX has rename succeed and leave both in place.
    if (to.Inode == from.Inode) return {};
    MoveName(from, to, TCall::Rename);
    return {};
}

// Uses the direct rename where the profile has it, and otherwise a hard link followed by a
// removal. A profile with neither gives NotSupported, so the caller can choose another way.
TFsError TSimFileSystem::DoRenameNoReplace(const fs::path& From, const fs::path& To)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::RenameNoReplace)) return error;
    if (!FProfile.NoReplace && !FProfile.HardLinks) return TFsError::Of(TFsFault::NotSupported);
    TPlace from, to;
    if (const TFsError error = Resolve(From.string(), false, from)) return error;
    if (const TFsError error = Resolve(To.string(), false, to)) return error;
    if (!from.Inode || !to.Folder) return Sys(ENOENT);
    if (to.Inode) return Sys(EEXIST);
    if (FProfile.NoReplace) {
        MoveName(from, to, TCall::Rename);
        return {};
    }
    // A second name, then the first one gone: two steps.
    FState.Inodes.at(to.Folder).Entries[to.Name] = from.Inode;
    ++FState.Inodes.at(from.Inode).Links;
    Stamp(from.Inode, false);
    TRecord r;
    r.Call = TCall::Name;
    r.Inode = from.Inode;
    r.Folder = to.Folder;
    r.Name = to.Name;
    Record(r);
    // Recorded apart from the new name, so a power cut between the two leaves the file under both
    // names. The other order could lose it altogether.
    FState.Inodes.at(from.Folder).Entries.erase(from.Name);
    --FState.Inodes.at(from.Inode).Links;
    r = {};
    r.Call = TCall::Remove;
    r.Inode = from.Inode;
    r.Folder = from.Folder;
    r.Name = from.Name;
    Record(r);
    return {};
}

// Two moves: the replaced file goes to the name aside, then the new one takes its place. Between
// them nothing lies under the name, and a power cut can show that state.
TFsError TSimFileSystem::DoReplace(const fs::path& Replaced, const fs::path& Replacement, const fs::path& Aside)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    // Half done: as the system documents it, the replaced file under the backup name, the new one under its own.
    const TFsError error = Enter(TCall::Replace);
    const bool half = FShortNow;
    if (error) return error;
    if (!FProfile.Replace) return TFsError::Of(TFsFault::NotSupported);
    TPlace replaced, replacement, aside;
    if (const TFsError e = Resolve(Replaced.string(), false, replaced)) return e;
    if (const TFsError e = Resolve(Replacement.string(), false, replacement)) return e;
    if (const TFsError e = Resolve(Aside.string(), false, aside)) return e;
    if (!replaced.Inode || !replacement.Inode || !aside.Folder) return Sys(ENOENT);
    MoveName(replaced, aside, TCall::Rename);
    // The short injection stops here: the old file is aside, the replacement still under its own
    // name, and the caller gets an error although the disk has changed.
    if (half) return Sys(EIO);
    // The first move has emptied this name, but the place still holds the old inode. Without a
    // fresh look MoveName would take a link from the file that now lies aside.
    Resolve(Replaced.string(), false, replaced);
    MoveName(replacement, replaced, TCall::Rename);
    return {};
}

// Both names must exist. The swap is a single record, so a replay does it as a whole or not at
// all, and link counts stay as they are.
TFsError TSimFileSystem::DoExchange(const fs::path& A, const fs::path& B)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::Exchange)) return error;
    if (!FProfile.Exchange) return TFsError::Of(TFsFault::NotSupported);
    TPlace a, b;
    if (const TFsError error = Resolve(A.string(), false, a)) return error;
    if (const TFsError error = Resolve(B.string(), false, b)) return error;
    if (!a.Inode || !b.Inode) return Sys(ENOENT);
    FState.Inodes.at(a.Folder).Entries[a.Name] = b.Inode;
    FState.Inodes.at(b.Folder).Entries[b.Name] = a.Inode;
    Stamp(a.Inode, false);
    Stamp(b.Inode, false);
    // No inode is recorded, since the replay swaps whatever the two names hold at that point.
    TRecord r;
    r.Call = TCall::Exchange;
    r.Folder = a.Folder;
    r.Name = a.Name;
    r.Folder2 = b.Folder;
    r.Name2 = b.Name;
    Record(r);
    return {};
}

// Takes away the name and one link. The inode stays in the table, so open handles go on working
// after the last name is gone.
TFsError TSimFileSystem::DoRemove(const fs::path& File)
{
    const std::lock_guard<std::recursive_mutex> lock(FLock);
    if (const TFsError error = Enter(TCall::Remove)) return error;
    TPlace place;
    if (const TFsError error = Resolve(File.string(), false, place)) return error;
    if (!place.Inode) return Sys(ENOENT);
    if (FState.Inodes.at(place.Inode).Type == TEntryType::Folder) return Sys(EISDIR);
    FState.Inodes.at(place.Folder).Entries.erase(place.Name);
    --FState.Inodes.at(place.Inode).Links;
    Stamp(place.Inode, false);
    TRecord r;
    r.Call = TCall::Remove;
    r.Inode = place.Inode;
    r.Folder = place.Folder;
    r.Name = place.Name;
    Record(r);
    return {};
}

// --- Power cuts -------------------------------------------------------------

namespace {

// The numbers are one past the index of the barrier, so record i is covered when i is less than
// the number, and 0 covers nothing.
struct TBarriers {
    std::size_t All = 0;                          // every record before this one is on the disk
    std::size_t Names = 0;                        // every name change before this one is
    std::map<std::uint64_t, std::size_t> Content; // a file's content and facts before this one are
};

// Looks at the first K records, those made before the cut. With a write at 0, a flush of that file
// at 1, a creation at 2 and a folder flush at 3, the content is covered up to 2 and the names up
// to 4.
TBarriers BarriersAt(const TState&, const std::vector<TRecord>& Trace, std::size_t K)
{
    TBarriers b;
    for (std::size_t i = 0; i < K; ++i) {
        switch (Trace[i].Barrier) {
        case TRecord::TBarrier::All:
            b.All = b.Names = i + 1;
            // Older barriers of single files are contained in this one.
            b.Content.clear();
            break;
        case TRecord::TBarrier::Names:
            // A folder's flush commits the journal, every name change before it with it.
            b.Names = i + 1;
            break;
        case TRecord::TBarrier::Content:
            // A later flush of the same file moves its barrier forward; names are not touched by
            // it.
            b.Content[Trace[i].Inode] = i + 1;
            break;
        case TRecord::TBarrier::None:
            break;
        }
    }
    return b;
}

// Holds for a record covered by a general barrier or by a flush of its own file. A file that was
// not flushed has no entry in Content.
bool ContentKept(const TBarriers& B, const TRecord& R, std::size_t I)
{
    if (I < B.All) return true;
    const auto found = B.Content.find(R.Inode);
    return found != B.Content.end() && I < found->second;
}

// Owner and mode go with the content, so the flush of the file makes them last as well.
bool IsContent(const TRecord& R)
{
    return R.Call == TCall::Write || R.Call == TCall::SetOwner || R.Call == TCall::SetMode;
}

// A folder is entered once, so a circle of folders can't go on forever. A file with several names
// is listed under each.
void Walk(const TState& State, std::uint64_t Folder, const std::string& Path, std::map<std::string, std::string>& Out,
          std::set<std::uint64_t>& Seen)
{
    if (!Seen.insert(Folder).second) return;
    for (const auto& [name, index] : State.Inodes.at(Folder).Entries) {
        const TInode& node = State.Inodes.at(index);
        const std::string path = Path + "/" + name;
        if (node.Type == TEntryType::Folder)
            Walk(State, index, path, Out, Seen);
        else if (node.Type == TEntryType::File)
            Out[path] = *node.Data;
        else if (node.Type == TEntryType::Link)
            Out[path] = "->" + node.Target;
        else
            Out[path] = "<special>";
    }
}

} // namespace

// Gives the trace indices that a cut after K records may still lose. They tell a caller which
// choices are open for CrashState; flushed records are on the disk in every case and are left out.
TUnflushed Unflushed(const TState& Initial, const std::vector<TRecord>& Trace, std::size_t K)
{
    const TBarriers b = BarriersAt(Initial, Trace, K);
    TUnflushed u;
    for (std::size_t i = 0; i < K; ++i) {
        const TRecord& r = Trace[i];
        if (r.ChangesNames() && i >= b.Names) u.NameChanges.push_back(i);
        if (IsContent(r) && !ContentKept(b, r, i)) u.Writes.push_back(i);
    }
    return u;
}

// Maps full paths to content, with "->" before the target of a link. Folders have no line of their
// own, so an empty one doesn't show.
std::map<std::string, std::string> Contents(const TState& State)
{
    std::map<std::string, std::string> out;
    std::set<std::uint64_t> seen;
    Walk(State, TState::kRoot, "", out, seen);
    return out;
}

namespace {

// Takes in names, types, content and link targets. Owner, mode, times and link counts are left
// out, so states that differ in those alone have the same hash.
void HashWalk(const TState& State, std::uint64_t Folder, std::size_t& Hash, bool (*Skip)(const std::string&),
              std::set<std::uint64_t>& Seen)
{
    if (!Seen.insert(Folder).second) return;
    const auto mix = [&](std::size_t Value) { Hash ^= Value + 0x9E3779B97F4A7C15ull + (Hash << 6) + (Hash >> 2); };
    for (const auto& [name, index] : State.Inodes.at(Folder).Entries) {
        const TInode& node = State.Inodes.at(index);
        mix(std::hash<std::string>()(name));
        mix(static_cast<std::size_t>(node.Type));
        if (node.Type == TEntryType::Folder)
            HashWalk(State, index, Hash, Skip, Seen);
        else if (node.Type == TEntryType::File && !Skip(name))
            mix(node.Data.Hash());
        else if (node.Type == TEntryType::Link)
            mix(std::hash<std::string>()(node.Target));
        // Closes each entry, so a file inside a folder and the same file next to an empty folder
        // are mixed in different orders.
        mix(0x5A5A);
    }
}

} // namespace

std::size_t HashOf(const TState& State, bool (*Skip)(const std::string& Name))
{
    std::size_t hash = 0;
    std::set<std::uint64_t> seen;
    HashWalk(State, TState::kRoot, hash, Skip, seen);
    return hash;
}

// Repeats one name change on a state in which earlier ones may be missing. Link counts are not
// kept up here; Settle counts them anew.
void ApplyNameChange(TState& State, const TRecord& R)
{
    auto entry = [&](std::uint64_t Folder, const std::string& Name) -> std::uint64_t {
        const auto& entries = State.Inodes.at(Folder).Entries;
        const auto found = entries.find(Name);
        return found == entries.end() ? 0 : found->second;
    };
    switch (R.Call) {
    case TCall::CreateNew:
    case TCall::Name:
        State.Inodes.at(R.Folder).Entries[R.Name] = R.Inode;
        break;
    case TCall::Rename: {
        const std::uint64_t moved = entry(R.Folder, R.Name);
        // The name may be absent because the change that made it was lost, and then there is
        // nothing to move. The entry found counts, not the inode in the record.
        if (!moved) break;
        State.Inodes.at(R.Folder).Entries.erase(R.Name);
        State.Inodes.at(R.Folder2).Entries[R.Name2] = moved;
        break;
    }
    case TCall::Exchange: {
        const std::uint64_t a = entry(R.Folder, R.Name), b = entry(R.Folder2, R.Name2);
        // Without both names no swap is possible, and the state stays as it is.
        if (!a || !b) break;
        State.Inodes.at(R.Folder).Entries[R.Name] = b;
        State.Inodes.at(R.Folder2).Entries[R.Name2] = a;
        break;
    }
    case TCall::Remove:
        State.Inodes.at(R.Folder).Entries.erase(R.Name);
        break;
    default:
        break;
    }
}

// Brings a replayed state in order as a check after a restart would: links are counted from the
// entries, and inodes that no path from the root reaches are erased.
void Settle(TState& State)
{
    for (auto& [index, node] : State.Inodes) {
        node.Links = 0;
        node.Unnamed = false;
    }
    // No entry refers to the root, so its link is set by hand, as in the constructor.
    State.Inodes.at(TState::kRoot).Links = 1;
    std::set<std::uint64_t> reachable{TState::kRoot};
    std::vector<std::uint64_t> folders{TState::kRoot};
    while (!folders.empty()) {
        const std::uint64_t folder = folders.back();
        folders.pop_back();
        for (const auto& [name, index] : State.Inodes.at(folder).Entries) {
            ++State.Inodes.at(index).Links;
            // Every entry counts as a link, but a folder is queued on its first visit alone, which
            // ends the walk even on a circle.
            if (reachable.insert(index).second && State.Inodes.at(index).Type == TEntryType::Folder)
                folders.push_back(index);
        }
    }
    for (auto it = State.Inodes.begin(); it != State.Inodes.end();)
        it = reachable.count(it->first) ? std::next(it) : State.Inodes.erase(it);
}

// Builds the disk left by a cut after the first K records. Initial must be the state the trace
// began with. Flushed records are applied in any case; of the others, KeptWrites names the
// surviving content changes by trace index and, if given, KeptNames the surviving name changes. An
// index beyond the end of either vector counts as lost.
TState CrashState(const TState& Initial, const std::vector<TRecord>& Trace, std::size_t K, std::size_t NameChanges,
                  const std::vector<bool>& KeptWrites, bool Settled, const std::vector<bool>* KeptNames)
{
    const TBarriers b = BarriersAt(Initial, Trace, K);
    TState state = Initial;
    std::size_t unflushedNames = 0;
    for (std::size_t i = 0; i < K; ++i) {
        const TRecord& r = Trace[i];
        if (r.Call == TCall::CreateUnnamed || r.Call == TCall::CreateNew) {
            // The file itself exists whatever became of its name; without one it is gone below.
            TInode node;
            node.Mode = r.Mode;
            node.Owner = r.Owner;
            node.Group = r.Group;
            node.Modified = node.Changed = r.Time;
            state.Inodes[r.Inode] = node;
            // Files made after the restart must not get the index of one that the trace created.
            state.NextIndex = std::max(state.NextIndex, r.Inode + 1);
        }
        if (r.ChangesNames()) {
            const bool kept = KeptNames ? i < KeptNames->size() && (*KeptNames)[i] : unflushedNames++ < NameChanges;
            if (i < b.Names || kept) ApplyNameChange(state, r);
            // Name changes are done with here. CreateNew comes this way too, after its inode was
            // added above, so a file can exist while its name is lost.
            continue;
        }
        if (!IsContent(r)) continue;
        if (!ContentKept(b, r, i) && !(i < KeptWrites.size() && KeptWrites[i])) continue;
        TInode& node = state.Inodes.at(r.Inode);
        switch (r.Call) {
        case TCall::Write: {
            std::string bytes = *node.Data;
            // An earlier write may be lost while this one survived. The gap is filled with zeros:
            // 40 bytes on the disk and an offset of 100 give 60 zeros before the new data.
            if (bytes.size() < r.Offset) bytes.resize(r.Offset, '\0');
            // Overwrites within the file and extends it at the end, so the result doesn't depend
            // on the bytes that were there.
            bytes.replace(r.Offset, r.Bytes.size(), r.Bytes);
            node.Data = std::move(bytes);
            node.Modified = node.Changed = r.Time;
            break;
        }
        case TCall::SetOwner:
            node.Owner = r.Owner;
            node.Group = r.Group;
            break;
        case TCall::SetMode:
            node.Mode = r.Mode;
            break;
        default:
            break;
        }
    }
    // Unsettled, the state keeps inodes without a name and link counts that don't match its
    // entries.
    if (Settled) Settle(state);
    return state;
}

} // namespace tkv::sim
