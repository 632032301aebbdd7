#pragma once
// A disk in memory behind the file-system layer's interface, for tests: it
// records every call, fails the n-th call of a kind when told to, plays file
// systems that lack one thing or another, and can be cut off as a power cut
// would (CrashState).
//
// Paths are absolute, "/" first. One file system (one device), one process,
// whose owner, groups and umask the test chooses.
#include "fsys/FileSystem.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tkv::sim {

// Every call of the interface, by kind.
enum class TCall : unsigned char {
    OpenForReading,
    OpenFolder,
    FactsOf,
    FactsAt,
    ReadAt,
    List,
    RealPath,
    CheckWritable,
    CreateUnnamed,
    CreateNew,
    Write,
    SetOwner,
    SetMode,
    CopyAttributes,
    Flush,
    FlushFileSystem,
    Close,
    Name,
    Rename,
    Exchange,
    RenameNoReplace,
    Replace,
    Remove,
    Count
};
constexpr std::size_t kCalls = static_cast<std::size_t>(TCall::Count);
const char* CallName(TCall Call);

// What the simulated file system can do.
struct TProfile {
    const char* Name = "posix";
    TFsTraits Traits;
    bool UnnamedFiles = true;   // CreateUnnamed
    bool NamesOpenFiles = true; // Name
    bool Exchange = true;
    bool HardLinks = true;    // a second name by a file's name (RenameNoReplace falls back to it)
    bool NoReplace = true;    // RenameNoReplace in one step
    bool Replace = false;     // the Windows replace with a backup name
    bool AtomicRename = true; // renaming over a file is one step (else: the file there goes, then the name moves)
    // How far flushes reach; names out of order where not OrderedNames.
    TFlushReach Reach;
};
// The profiles a test runs through: a Linux file system with everything, one
// without the exchange, one without unnamed files, one where open files get no
// second name; NTFS through FUSE (ntfs-3g: second names, nothing else, flushes
// of the file system and of folders that never reach the daemon, a rename
// over a file in two steps, names out of order); FAT and exFAT through FUSE
// (the same without second names); and Windows' way (sources closed after
// reading, each file flushed, facts kept by the replace itself, which can
// stop half done).
const std::vector<TProfile>& Profiles();
const TProfile* ProfileNamed(const std::string& Name);

// A file's bytes, shared by copies of the disk until one of them changes,
// with their hash worked out once.
class TBytesOnDisk {
public:
    TBytesOnDisk() : FBlob(Make({})) {}
    TBytesOnDisk& operator=(std::string Bytes)
    {
        FBlob = Make(std::move(Bytes));
        return *this;
    }
    const std::string& operator*() const { return FBlob->Bytes; }
    const std::string* operator->() const { return &FBlob->Bytes; }
    std::size_t size() const { return FBlob->Bytes.size(); }
    std::size_t Hash() const { return FBlob->Hash; }

private:
    struct TBlob {
        std::string Bytes;
        std::size_t Hash;
    };
    static std::shared_ptr<const TBlob> Make(std::string Bytes)
    {
        const std::size_t hash = std::hash<std::string>()(Bytes);
        return std::make_shared<const TBlob>(TBlob{std::move(Bytes), hash});
    }
    std::shared_ptr<const TBlob> FBlob;
};

struct TInode {
    TEntryType Type = TEntryType::File;
    TBytesOnDisk Data;                            // a file's bytes
    std::map<std::string, std::uint64_t> Entries; // a folder's names
    std::string Target;                           // a link's text
    std::uint32_t Mode = 0644, Owner = 0, Group = 0;
    std::int64_t Modified = 0, Changed = 0;
    std::uint32_t Links = 0; // names it has
    bool Unnamed = false;    // made without a name: it may be given one while open
};

// What the disk holds.
struct TState {
    std::map<std::uint64_t, TInode> Inodes;
    std::uint64_t NextIndex = 2;
    static constexpr std::uint64_t kRoot = 1;
};

// One recorded change (the calls that change the disk, and the flushes).
struct TRecord {
    TCall Call = TCall::Write;
    std::uint64_t Inode = 0;               // the file written to, created or flushed
    std::uint64_t Folder = 0, Folder2 = 0; // name changes: the folders
    std::string Name, Name2;               // and the names in them
    std::uint64_t Offset = 0;
    std::string Bytes;
    std::uint32_t Mode = 0, Owner = 0, Group = 0;
    std::int64_t Time = 0;
    // What a flush makes last: nothing (a flush that does not reach), a
    // file's content, a folder's names, everything before it.
    enum class TBarrier : unsigned char { None, Content, Names, All };
    TBarrier Barrier = TBarrier::None;
    bool ChangesNames() const;
};

class TSimFileSystem final : public IFileSystem {
public:
    explicit TSimFileSystem(const TProfile& Profile = Profiles().front());

    // Setting up and looking (not recorded, never failing).
    void MakeFolder(const std::string& Path);
    void WriteFile(const std::string& Path, const std::string& Bytes, std::uint32_t Mode = 0644,
                   std::uint32_t Owner = 0, std::uint32_t Group = 0);
    void MakeLink(const std::string& Path, const std::string& Target);
    void MakeHardLink(const std::string& Existing, const std::string& Path);
    void MakeSpecial(const std::string& Path); // a pipe or device
    std::optional<std::string> ReadFile(const std::string& Path) const;
    // Every name below Folder that is not a folder, with its folder ("/a/b.t0").
    std::vector<std::string> Names(const std::string& Folder = "/") const;
    std::uint64_t LinksOf(const std::string& Path) const;
    // Another program's doings: a write into a file (by its index, wherever
    // its names are now), and a save through a new file that takes the name.
    std::uint64_t IndexOf(const std::string& Path) const;
    void WriteInode(std::uint64_t Index, const std::string& Bytes);
    void SaveAs(const std::string& Path, const std::string& Bytes);
    const TState& State() const { return FState; }
    void SetState(const TState& State);

    void SetProcess(const TProcessFacts& Process, std::set<std::uint32_t> Groups = {});

    // Recording.
    const std::vector<TRecord>& Trace() const { return FTrace; }
    void ClearTrace() { FTrace.clear(); }
    // Calls of each kind so far.
    const std::array<int, kCalls>& Counts() const { return FCounts; }
    // The Nth call (from 1) of Call fails with Error; Short: a write puts
    // half of what it is given instead, without an error, and a replace
    // stops half done (the replaced file under the backup name, the new one
    // under its own) with Error.
    void Inject(TCall Call, int Nth, TFsError Error, bool Short = false);
    void ClearInjection() { FInjection.reset(); }
    // Called before every call, with its kind and number: what another
    // program does meanwhile.
    std::function<void(TCall, int)> Before;

    TFsTraits Traits() const override { return FProfile.Traits; }
    TFlushReach FlushReachAt(const std::filesystem::path&) override { return FProfile.Reach; }
    TProcessFacts Process() const override { return FProcess; }
    std::int64_t Now() const override;

protected:
    TFsError DoOpenForReading(const std::filesystem::path& File, bool FollowLink, TFileHandle& Handle) override;
    TFsError DoOpenFolder(const std::filesystem::path& Folder, TFileHandle& Handle) override;
    TFsError DoFactsOf(TFileHandle Handle, TFileFacts& Facts) override;
    TFsError DoFactsAt(const std::filesystem::path& Path, bool FollowLink, TFileFacts& Facts) override;
    TFsError DoReadAt(TFileHandle Handle, std::uint64_t Offset, void* Data, std::size_t Size,
                      std::size_t& Got) override;
    TFsError DoList(const std::filesystem::path& Folder, std::vector<TFolderEntry>& Entries) override;
    TFsError DoRealPath(const std::filesystem::path& Path, std::filesystem::path& Real) override;
    TFsError DoCheckWritable(const std::filesystem::path& File, const TFileFacts& Facts) override;
    TFsError DoCreateUnnamed(const std::filesystem::path& Folder, std::uint32_t Mode, TFileHandle& Handle) override;
    TFsError DoCreateNew(const std::filesystem::path& File, std::uint32_t Mode, TFileHandle& Handle) override;
    TFsError DoWrite(TFileHandle Handle, const void* Data, std::size_t Size, std::size_t& Put) override;
    TFsError DoSetOwner(TFileHandle Handle, std::uint32_t Owner, std::uint32_t Group) override;
    TFsError DoSetMode(TFileHandle Handle, std::uint32_t Mode) override;
    TFsError DoCopyAttributes(TFileHandle From, const std::filesystem::path& FromName, TFileHandle To) override;
    TFsError DoFlush(TFileHandle Handle) override;
    TFsError DoFlushFileSystem(TFileHandle Handle) override;
    TFsError DoClose(TFileHandle Handle) override;
    TFsError DoName(TFileHandle Handle, const std::filesystem::path& Name) override;
    TFsError DoRename(const std::filesystem::path& From, const std::filesystem::path& To) override;
    TFsError DoExchange(const std::filesystem::path& A, const std::filesystem::path& B) override;
    TFsError DoRenameNoReplace(const std::filesystem::path& From, const std::filesystem::path& To) override;
    TFsError DoReplace(const std::filesystem::path& Replaced, const std::filesystem::path& Replacement,
                       const std::filesystem::path& Aside) override;
    TFsError DoRemove(const std::filesystem::path& File) override;

private:
    struct TOpen {
        std::uint64_t Inode = 0;
        bool Writes = false;
    };
    // Where a path leads: its folder, its last name there, and the inode
    // under that name (0: none).
    struct TPlace {
        std::uint64_t Folder = 0;
        std::string Name;
        std::uint64_t Inode = 0;
        std::vector<std::string> Real; // the names from the root, links resolved
    };
    TFsError Resolve(const std::string& Path, bool FollowLast, TPlace& Place, int Depth = 0) const;
    TFsError Enter(TCall Call);
    std::uint64_t NewInode(TEntryType Type, std::uint32_t Mode);
    // A name moved (over whatever file had To): one record, or two where renames are not atomic.
    void MoveName(const TPlace& From, const TPlace& To, TCall Call);
    void Stamp(std::uint64_t Inode, bool Content);
    TFileFacts FactsOfInode(std::uint64_t Inode) const;
    TFsError CreateAt(const std::string& Path, TEntryType Type, std::uint32_t Mode, std::uint64_t* Made = nullptr);
    void Record(TRecord R);

    const TProfile FProfile;
    TProcessFacts FProcess;
    std::set<std::uint32_t> FGroups;
    mutable std::recursive_mutex FLock;
    TState FState;
    std::map<TFileHandle, TOpen> FOpen;
    TFileHandle FNextHandle = 1000;
    mutable std::int64_t FClock = 1'000'000'000;
    std::vector<TRecord> FTrace;
    std::array<int, kCalls> FCounts{};
    struct TInjection {
        TCall Call;
        int Nth;
        TFsError Error;
        bool Short;
    };
    std::optional<TInjection> FInjection;
    bool FShortNow = false;
};

// The disk as a power cut leaves it after the first K records of Trace were
// made on Initial: every record before the last flush that covers it is kept;
// of the name changes since, the first NameChanges are kept (a journal keeps
// them in order), or where KeptNames is given, those it marks (a file system
// without a journal); of the content written since, those marked in
// KeptWrites (indexed by record) are kept. Files left without a name are gone.
TState CrashState(const TState& Initial, const std::vector<TRecord>& Trace, std::size_t K, std::size_t NameChanges,
                  const std::vector<bool>& KeptWrites, bool Settled = true,
                  const std::vector<bool>* KeptNames = nullptr);
// Applies one more name change to a state made with Settled false, which
// still holds the files without a name (a later name change may name them).
void ApplyNameChange(TState& State, const TRecord& Change);
// Counts every file's names anew and drops the files without one.
void Settle(TState& State);

// The records before K that a power cut may lose: name changes (in order) and
// content writes.
struct TUnflushed {
    std::vector<std::size_t> NameChanges;
    std::vector<std::size_t> Writes;
};
TUnflushed Unflushed(const TState& Initial, const std::vector<TRecord>& Trace, std::size_t K);

// Every name (not a folder) below the root with its content ("->target" for
// links), for comparing states.
std::map<std::string, std::string> Contents(const TState& State);
// A hash of the names and contents; what the files named by Skip hold is left out.
std::size_t HashOf(const TState& State, bool (*Skip)(const std::string& Name));

} // namespace tkv::sim
