#include "fsys/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include <pthread.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tkv {

namespace fs = std::filesystem;

namespace {

TFsError Errno()
{
    return TFsError::FromSystem(errno);
}

TFsError Result(int Returned)
{
    return Returned == 0 ? TFsError{} : Errno();
}

TEntryType TypeOf(mode_t Mode)
{
    if (S_ISREG(Mode)) return TEntryType::File;
    if (S_ISDIR(Mode)) return TEntryType::Folder;
    if (S_ISLNK(Mode)) return TEntryType::Link;
    return TEntryType::Other;
}

void ToFacts(const struct stat& St, TFileFacts& Facts)
{
    Facts.Type = TypeOf(St.st_mode);
    Facts.Device = std::uint64_t(St.st_dev);
    Facts.Index = std::uint64_t(St.st_ino);
    Facts.Links = std::uint64_t(St.st_nlink);
    Facts.Size = std::uint64_t(St.st_size);
    Facts.Mode = std::uint32_t(St.st_mode & 07777);
    Facts.Owner = St.st_uid;
    Facts.Group = St.st_gid;
    Facts.Changed = std::int64_t(St.st_ctim.tv_sec) * 1000000000 + St.st_ctim.tv_nsec;
    Facts.Modified = std::int64_t(St.st_mtim.tv_sec) * 1000000000 + St.st_mtim.tv_nsec;
}

// How an open file gets a name: through its descriptor (newer kernels), else
// through /proc; where neither works, there is no way.
enum TLinkWay { lwUntried, lwEmptyPath, lwProc, lwNone };
std::atomic<int> gLinkWay{lwUntried};

int LinkThroughProc(int Fd, const char* Name)
{
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", Fd);
    return ::linkat(AT_FDCWD, proc, AT_FDCWD, Name, AT_SYMLINK_FOLLOW);
}

// -1 with errno as linkat sets it; ENOTSUP when this system offers no way at all.
int LinkDescriptor(int Fd, const char* Name)
{
    switch (gLinkWay.load()) {
    case lwEmptyPath:
        return ::linkat(Fd, "", AT_FDCWD, Name, AT_EMPTY_PATH);
    case lwProc:
        return LinkThroughProc(Fd, Name);
    case lwNone:
        errno = ENOTSUP;
        return -1;
    default:
        break;
    }
    if (::linkat(Fd, "", AT_FDCWD, Name, AT_EMPTY_PATH) == 0) {
        gLinkWay = lwEmptyPath;
        return 0;
    }
    // Refused for want of privilege (older kernels); the name itself may be the trouble as well.
    if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
    if (LinkThroughProc(Fd, Name) == 0) {
        gLinkWay = lwProc;
        return 0;
    }
    if (errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
        gLinkWay = lwNone;
        errno = ENOTSUP;
    }
    return -1;
}

// Linux reports failed writes through syncfs only since 5.8.
bool SyncfsReportsFailures()
{
    static const bool reports = [] {
        struct utsname name {};
        if (::uname(&name) != 0) return false;
        int major = 0, minor = 0;
        if (std::sscanf(name.release, "%d.%d", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

std::mutex gProcessLock;
std::atomic<bool> gProcessKnown{false};
TProcessFacts gProcess;

class TPosixFileSystem final : public IFileSystem {
public:
    TFsTraits Traits() const override { return {}; }

    TProcessFacts Process() const override
    {
        // Learnt once (the umask only by setting it, which threads could meet half-way); a child of a fork learns
        // them anew, as it may become another user.
        static std::once_flag forks;
        std::call_once(forks, [] { ::pthread_atfork(nullptr, nullptr, [] { gProcessKnown = false; }); });
        if (!gProcessKnown.load(std::memory_order_acquire)) {
            const std::lock_guard<std::mutex> lock(gProcessLock);
            if (!gProcessKnown.load()) {
                gProcess.Owner = ::geteuid();
                gProcess.Group = ::getegid();
                const mode_t mask = ::umask(0);
                ::umask(mask);
                gProcess.Umask = mask;
                gProcess.Privileged = gProcess.Owner == 0;
                gProcessKnown.store(true, std::memory_order_release);
            }
        }
        return gProcess;
    }

    std::int64_t Now() const override
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

protected:
    TFsError DoOpenForReading(const fs::path& File, bool FollowLink, TFileHandle& Handle) override
    {
        // Never blocks: a pipe or a device is seen for what it is before a byte is read.
        const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (FollowLink ? 0 : O_NOFOLLOW);
        // The read need not be noted in the file (one write to the disk less per file, as it is to be replaced
        // anyway); the system allows that for the owner's files only, and others are then read plainly.
        static std::atomic<bool> noAtime{true};
        int fd = ::open(File.c_str(), flags | (noAtime ? O_NOATIME : 0));
        if (fd < 0 && errno == EPERM && noAtime) {
            noAtime = false;
            fd = ::open(File.c_str(), flags);
        }
        if (fd < 0) return !FollowLink && errno == ELOOP ? TFsError::Of(TFsFault::Link) : Errno();
        Handle = fd;
        return {};
    }

    TFsError DoOpenFolder(const fs::path& Folder, TFileHandle& Handle) override
    {
        const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return Errno();
        Handle = fd;
        return {};
    }

    TFsError DoFactsOf(TFileHandle Handle, TFileFacts& Facts) override
    {
        struct stat st {};
        if (::fstat(int(Handle), &st) != 0) return Errno();
        ToFacts(st, Facts);
        return {};
    }

    TFsError DoFactsAt(const fs::path& Path, bool FollowLink, TFileFacts& Facts) override
    {
        struct stat st {};
        if ((FollowLink ? ::stat(Path.c_str(), &st) : ::lstat(Path.c_str(), &st)) != 0) return Errno();
        ToFacts(st, Facts);
        return {};
    }

    TFsError DoReadAt(TFileHandle Handle, std::uint64_t Offset, void* Data, std::size_t Size, std::size_t& Got) override
    {
        const ssize_t n = ::pread(int(Handle), Data, Size, off_t(Offset));
        if (n < 0) return Errno();
        Got = std::size_t(n);
        return {};
    }

    TFsError DoList(const fs::path& Folder, std::vector<TFolderEntry>& Entries) override
    {
        DIR* dir = ::opendir(Folder.c_str());
        if (!dir) return Errno();
        TFsError error;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) error = Errno();
                break;
            }
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            TEntryType type = TEntryType::None;
            switch (entry->d_type) {
            case DT_REG:
                type = TEntryType::File;
                break;
            case DT_DIR:
                type = TEntryType::Folder;
                break;
            case DT_LNK:
                type = TEntryType::Link;
                break;
            case DT_UNKNOWN:
                break;
            default:
                type = TEntryType::Other;
                break;
            }
            Entries.push_back({fs::path(name), type});
        }
        ::closedir(dir);
        return error;
    }

    TFsError DoRealPath(const fs::path& Path, fs::path& Real) override
    {
        char* real = ::realpath(Path.c_str(), nullptr);
        if (!real) return Errno();
        Real = real;
        std::free(real);
        return {};
    }

    TFsError DoCheckWritable(const fs::path& File, const TFileFacts& Facts) override
    {
        const TProcessFacts process = Process();
        if (!process.Privileged && Facts.Owner == process.Owner && !(Facts.Mode & S_IWUSR))
            return TFsError::FromSystem(EACCES);
        // Group, others, access lists, and a file made immutable or append-only, which not even the
        // administrator may replace: the system decides.
        if (::faccessat(AT_FDCWD, File.c_str(), W_OK, AT_EACCESS) != 0) return Errno();
        if (process.Privileged || Facts.Owner == process.Owner) return {};
        // In a folder with the sticky bit (a shared folder) only the file's or the folder's owner may replace
        // the file, whoever may write into it.
        struct stat folder {};
        const fs::path parent = File.has_parent_path() ? File.parent_path() : fs::path(".");
        if (::stat(parent.c_str(), &folder) != 0) return Errno();
        if ((folder.st_mode & S_ISVTX) && folder.st_uid != process.Owner) return TFsError::FromSystem(EPERM);
        return {};
    }

    TFsError DoCreateUnnamed(const fs::path& Folder, std::uint32_t Mode, TFileHandle& Handle) override
    {
        const int fd = ::open(Folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(Mode & 0777));
        if (fd < 0) {
            if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return TFsError::Of(TFsFault::NotSupported);
            return Errno();
        }
        Handle = fd;
        return {};
    }

    TFsError DoCreateNew(const fs::path& File, std::uint32_t Mode, TFileHandle& Handle) override
    {
        const int fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(Mode & 0777));
        if (fd < 0) return Errno();
        Handle = fd;
        return {};
    }

    TFsError DoWrite(TFileHandle Handle, const void* Data, std::size_t Size, std::size_t& Put) override
    {
        const ssize_t n = ::write(int(Handle), Data, Size);
        if (n < 0) return Errno();
        Put = std::size_t(n);
        return {};
    }

    TFsError DoSetOwner(TFileHandle Handle, std::uint32_t Owner, std::uint32_t Group) override
    {
        return Result(::fchown(int(Handle), Owner == kKeepId ? uid_t(-1) : uid_t(Owner),
                               Group == kKeepId ? gid_t(-1) : gid_t(Group)));
    }

    TFsError DoSetMode(TFileHandle Handle, std::uint32_t Mode) override
    {
        return Result(::fchmod(int(Handle), mode_t(Mode)));
    }

    TFsError DoCopyAttributes(TFileHandle From, const fs::path& FromName, TFileHandle To) override
    {
        const int from = int(From);
        std::vector<char> names(1024);
        ssize_t n;
        for (;;) {
            n = from >= 0 ? ::flistxattr(from, names.data(), names.size())
                          : ::listxattr(FromName.c_str(), names.data(), names.size());
            if (n >= 0 || errno != ERANGE || names.size() >= (1u << 20)) break;
            names.resize(names.size() * 4);
        }
        if (n <= 0) return {};
        std::vector<char> value(4096);
        for (const char* name = names.data(); name < names.data() + n; name += std::strlen(name) + 1) {
            ssize_t size;
            for (;;) {
                size = from >= 0 ? ::fgetxattr(from, name, value.data(), value.size())
                                 : ::getxattr(FromName.c_str(), name, value.data(), value.size());
                if (size >= 0 || errno != ERANGE || value.size() >= (1u << 20)) break;
                value.resize(value.size() * 4);
            }
            if (size >= 0) {
                [[maybe_unused]] const int ignored =
                    ::fsetxattr(int(To), name, value.data(), static_cast<std::size_t>(size), 0);
            }
        }
        return {};
    }

    TFsError DoFlush(TFileHandle Handle) override { return Result(::fsync(int(Handle))); }

    TFsError DoFlushFileSystem(TFileHandle Handle) override { return Result(::syncfs(int(Handle))); }

    TFsError DoClose(TFileHandle Handle) override { return Result(::close(int(Handle))); }

    TFsError DoName(TFileHandle Handle, const fs::path& Name) override
    {
        if (LinkDescriptor(int(Handle), Name.c_str()) == 0) return {};
        return errno == ENOTSUP ? TFsError::Of(TFsFault::NotSupported) : Errno();
    }

    TFsError DoRename(const fs::path& From, const fs::path& To) override
    {
        return Result(::rename(From.c_str(), To.c_str()));
    }

    TFsError DoExchange(const fs::path& A, const fs::path& B) override
    {
        if (::renameat2(AT_FDCWD, A.c_str(), AT_FDCWD, B.c_str(), RENAME_EXCHANGE) == 0) return {};
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return TFsError::Of(TFsFault::NotSupported);
        return Errno();
    }

    TFsError DoRenameNoReplace(const fs::path& From, const fs::path& To) override
    {
        if (::renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return {};
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Errno();
        // Not through FUSE: a second name, which is refused where one is taken, and the first one gone.
        if (::link(From.c_str(), To.c_str()) != 0) {
            if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EMLINK)
                return TFsError::Of(TFsFault::NotSupported);
            return Errno();
        }
        // Left behind, the first name is only another name of the file: a later batch removes it.
        ::unlink(From.c_str());
        return {};
    }

    TFsError DoReplace(const fs::path&, const fs::path&, const fs::path&) override
    {
        return TFsError::Of(TFsFault::NotSupported);
    }

    TFlushReach FlushReachAt(const fs::path& Folder) override
    {
        constexpr long kFuse = 0x65735546, kMsdos = 0x4d44, kExfat = 0x2011BAB0, kNtfs3 = 0x7366746e,
                       kNtfs = 0x5346544e;
        struct statfs info {};
        // Not known: each file flushed, and flushed between names whose order matters.
        if (::statfs(Folder.c_str(), &info) != 0) return {false, false, false};
        const long type = static_cast<long>(info.f_type);
        if (type == kFuse) return {false, false, false};
        const bool journal = type != kMsdos && type != kExfat && type != kNtfs3 && type != kNtfs;
        return {SyncfsReportsFailures(), true, journal};
    }

    TFsError DoRemove(const fs::path& File) override { return Result(::unlink(File.c_str())); }
};

} // namespace

IFileSystem& SystemFileSystem()
{
    static TPosixFileSystem system;
    return system;
}

std::size_t OpenFileBudget()
{
    // Half of what the process may open, the rest left to everything else it does.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
    return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur) / 2, 16, 4096);
}

void ReserveOpenFiles(std::size_t Count)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const int probe = ::open("/", O_PATH | O_CLOEXEC);
    if (probe < 0) return;
    // The table grows to hold the highest descriptor: one is taken that high and given back.
    std::size_t highest = std::size_t(probe) + Count;
    if (limit.rlim_cur != RLIM_INFINITY) highest = std::min<std::size_t>(highest, std::size_t(limit.rlim_cur) - 1);
    highest = std::min<std::size_t>(highest, 1u << 20);
    const int high = ::fcntl(probe, F_DUPFD_CLOEXEC, static_cast<int>(highest));
    if (high >= 0) ::close(high);
    ::close(probe);
}

} // namespace tkv
