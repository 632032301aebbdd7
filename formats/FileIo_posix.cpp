#include "formats/FileIo.h"
#include "formats/Messages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tkv {

namespace fs = std::filesystem;

// Where a new file lands: in Path's folder, keeping what the replaced file had.
struct TTarget {
    fs::path Path;                         // the file's own name (links resolved)
    bool Exists = false;                   // a file is replaced
    struct stat Facts = {};                // of the replaced file
    int AttrSource = -1;                   // descriptor to copy extended attributes from; -1: by Path
    const struct stat* Expected = nullptr; // write only while Path still names this file
};

namespace {

class TFd {
public:
    explicit TFd(int fd = -1) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    // Takes over Fd, closing the one held before.
    void Reset(int Fd)
    {
        if (FFd >= 0) ::close(FFd);
        FFd = Fd;
    }
    int Get() const { return FFd; }
    int Release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Close explicitly to see the error (a late write failure shows up here on some file systems).
    int Close() { return ::close(Release()); }

private:
    int FFd;
};

[[noreturn]] void ThrowWriteError(const fs::path& Target, const std::string& Reason, bool Medium = false)
{
    throw EFileWriteError(msg::FormatText(msg::kWriteError, DisplayFileName(Target)) + Reason, Medium);
}

[[noreturn]] void ThrowWriteErrno(const fs::path& Target, int Error)
{
    ThrowWriteError(Target, ErrnoText(Error), IsMediumErrno(Error));
}

bool WriteAll(int fd, const std::uint8_t* Data, std::size_t Size)
{
    while (Size > 0) {
        const ssize_t n = ::write(fd, Data, Size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        Data += n;
        Size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Facts of the process, asked once.
struct TProcess {
    uid_t Uid = ::geteuid();
    gid_t Gid = ::getegid();
    mode_t Umask = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }();
};

const TProcess& Process()
{
    static const TProcess process;
    return process;
}

// How an open file gets a name: through its descriptor (newer kernels), else
// through /proc; where neither works, temporary files are created named.
enum TLinkWay { lwUntried, lwEmptyPath, lwProc, lwNone };
std::atomic<int> gLinkWay{lwUntried};

// File systems found lacking something, by device number; asked from several threads.
class TDeviceList {
public:
    bool Has(dev_t Device) const
    {
        const std::lock_guard<std::mutex> lock(FLock);
        return std::find(FDevices.begin(), FDevices.end(), Device) != FDevices.end();
    }
    void Add(dev_t Device)
    {
        const std::lock_guard<std::mutex> lock(FLock);
        if (std::find(FDevices.begin(), FDevices.end(), Device) == FDevices.end()) FDevices.push_back(Device);
    }

private:
    mutable std::mutex FLock;
    std::vector<dev_t> FDevices;
};

TDeviceList gNoTmpFile;  // cannot create unnamed files
TDeviceList gNoExchange; // cannot trade two names in one step

int LinkThroughProc(int Fd, const char* Name)
{
    char proc[48];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", Fd);
    return ::linkat(AT_FDCWD, proc, AT_FDCWD, Name, AT_SYMLINK_FOLLOW);
}

// Gives the open file Fd the new name Name. -1 with errno as linkat sets it;
// ENOTSUP when this system offers no way at all.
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

// Refuses a file that the user may not write, although its folder would allow replacing it.
void CheckWritable(const fs::path& Display, const TTarget& Target)
{
    const TProcess& process = Process();
    if (process.Uid == 0) return;
    if (Target.Facts.st_uid == process.Uid) {
        if ((Target.Facts.st_mode & S_IWUSR) == 0) ThrowWriteErrno(Display, EACCES);
        return;
    }
    // Group, others and access lists: the system decides.
    if (::faccessat(AT_FDCWD, Target.Path.c_str(), W_OK, AT_EACCESS) != 0) ThrowWriteErrno(Display, errno);
}

// Extended attributes (access lists, security labels, user attributes) of the
// replaced file onto the new one. What this process may not set stays behind.
void CopyAttributes(const TTarget& Target, int To)
{
    std::vector<char> names(1024);
    ssize_t n;
    for (;;) {
        n = Target.AttrSource >= 0 ? ::flistxattr(Target.AttrSource, names.data(), names.size())
                                   : ::listxattr(Target.Path.c_str(), names.data(), names.size());
        if (n >= 0 || errno != ERANGE || names.size() >= (1u << 20)) break;
        names.resize(names.size() * 4);
    }
    if (n <= 0) return;
    std::vector<char> value(4096);
    for (const char* name = names.data(); name < names.data() + n; name += std::strlen(name) + 1) {
        ssize_t size;
        for (;;) {
            size = Target.AttrSource >= 0 ? ::fgetxattr(Target.AttrSource, name, value.data(), value.size())
                                          : ::getxattr(Target.Path.c_str(), name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE || value.size() >= (1u << 20)) break;
            value.resize(value.size() * 4);
        }
        if (size >= 0) {
            [[maybe_unused]] const int ignored = ::fsetxattr(To, name, value.data(), static_cast<std::size_t>(size), 0);
        }
    }
}

void NoteForFlush(TDeferredFlush& Flush, dev_t Device, const fs::path& Folder)
{
    if (Flush.Knows(Device)) return;
    const int fd = ::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) Flush.Adopt(Device, fd);
}

void SyncFolder(const fs::path& Folder)
{
    TFd dirFd(::open(Folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
}

dev_t DeviceOf(const fs::path& Folder)
{
    struct stat st {};
    return ::stat(Folder.c_str(), &st) == 0 ? st.st_dev : dev_t(0);
}

fs::path FolderOf(const fs::path& File)
{
    fs::path dir = File.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// The last step of a write: the complete temporary file Temp takes Path's
// name, while Path still names the file Expected (when given).
void RenameIntoPlace(const fs::path& Display, const fs::path& Temp, const fs::path& Path, const struct stat* Expected)
{
    if (Expected) {
        // Checked last, right before the name changes hands.
        struct stat now {};
        if (::lstat(Path.c_str(), &now) != 0 || now.st_dev != Expected->st_dev || now.st_ino != Expected->st_ino) {
            ::unlink(Temp.c_str());
            ThrowWriteError(Display, msg::kErrReplaced);
        }
    }
    if (::rename(Temp.c_str(), Path.c_str()) != 0) {
        const int error = errno;
        ::unlink(Temp.c_str());
        ThrowWriteErrno(Display, error);
    }
}

// Data into a new file in Dir with what Target had: unnamed where the file
// system allows it (Temp then stays empty), else under the new temporary name
// Temp. Display names the file in error texts. Flushed at once unless Flush.
TFd WriteNewFile(const fs::path& Display, const TTarget& Target, const fs::path& Dir, const std::uint8_t* Data,
                 std::size_t Size, bool Flush, bool Named, fs::path& Temp)
{
    const mode_t mode = Target.Exists ? Target.Facts.st_mode & 07777 : 0666;
    Temp.clear();
    // Unnamed until it is complete, so a crash leaves nothing behind.
    TFd file;
    if (!Named && gLinkWay != lwNone && (!Target.Exists || !gNoTmpFile.Has(Target.Facts.st_dev))) {
        file.Reset(::open(Dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 0777));
        if (file.Get() < 0) {
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) ThrowWriteErrno(Display, errno);
            if (Target.Exists) gNoTmpFile.Add(Target.Facts.st_dev);
        }
    }
    if (file.Get() < 0) {
        for (int attempt = 0; attempt < 100 && file.Get() < 0; ++attempt) {
            Temp = Dir / NewTempFileName();
            file.Reset(::open(Temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0777));
            if (file.Get() < 0 && errno != EEXIST) ThrowWriteErrno(Display, errno);
        }
        if (file.Get() < 0) ThrowWriteErrno(Display, EEXIST);
    }
    auto fail = [&](int Error) {
        file.Close();
        if (!Temp.empty()) ::unlink(Temp.c_str());
        ThrowWriteErrno(Display, Error);
    };

    if (Target.Exists) {
        const TProcess& process = Process();
        // Each of these only when the new file does not have it already.
        bool chowned = false;
        if (Target.Facts.st_uid != process.Uid || Target.Facts.st_gid != process.Gid) {
            [[maybe_unused]] const int ignored = ::fchown(file.Get(), Target.Facts.st_uid, Target.Facts.st_gid);
            chowned = true;
        }
        CopyAttributes(Target, file.Get());
        // A changed owner drops the set-id bits; the process's umask may have dropped others.
        if ((chowned && (mode & 07000) != 0) || (mode & 0777 & ~process.Umask) != mode) {
            if (::fchmod(file.Get(), mode) != 0) fail(errno);
        }
    }
    if (!WriteAll(file.Get(), Data, Size)) fail(errno);
    if (!Flush && ::fsync(file.Get()) != 0) fail(errno);
    return TFd(file.Release());
}

// The common end of every write: Data into a new file in Target's folder that
// then takes Target's name. Display names the file in error texts. Staged:
// stops short of the rename and returns the temporary file's name (a replaced
// target only; Flush must be given).
fs::path WriteReplacing(const fs::path& Display, const TTarget& Target, const std::uint8_t* Data, std::size_t Size,
                        TDeferredFlush* Flush, bool Named = false, bool Staged = false)
{
    const fs::path dir = FolderOf(Target.Path);
    fs::path temp;
    TFd file = WriteNewFile(Display, Target, dir, Data, Size, Flush != nullptr, Named, temp);
    const bool unnamed = temp.empty();
    auto fail = [&](int Error) {
        if (file.Get() >= 0) file.Close();
        if (!temp.empty()) ::unlink(temp.c_str());
        ThrowWriteErrno(Display, Error);
    };

    if (unnamed) {
        // A new name can be given at once, complete; a replaced one goes through a temporary name.
        if (!Target.Exists) {
            if (LinkDescriptor(file.Get(), Target.Path.c_str()) == 0) {
                const int error = file.Close() == 0 ? 0 : errno;
                if (error != 0) ThrowWriteErrno(Display, error);
                if (Flush)
                    NoteForFlush(*Flush, DeviceOf(dir), dir);
                else
                    SyncFolder(dir);
                return {};
            }
            if (errno != EEXIST && errno != ENOTSUP) fail(errno);
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp = dir / NewTempFileName();
            if (LinkDescriptor(file.Get(), temp.c_str()) == 0) break;
            const int error = errno;
            temp.clear();
            if (error == ENOTSUP) {
                // No way to name an unnamed file here: the same with a named one.
                file.Close();
                return WriteReplacing(Display, Target, Data, Size, Flush, true, Staged);
            }
            if (error != EEXIST) fail(error);
        }
        if (temp.empty()) fail(EEXIST);
    }
    if (file.Close() != 0) fail(errno);
    if (Flush) NoteForFlush(*Flush, Target.Exists ? Target.Facts.st_dev : DeviceOf(dir), dir);
    if (Staged) return temp;

    RenameIntoPlace(Display, temp, Target.Path, Target.Expected);
    // Make the rename itself durable; a failure here no longer risks the data.
    if (!Flush) SyncFolder(dir);
    return {};
}

} // namespace

TDeferredFlush::~TDeferredFlush()
{
    Finish();
}

bool TDeferredFlush::Knows(std::uint64_t Device) const
{
    const std::lock_guard<std::mutex> lock(FLock);
    for (const auto& [device, handle] : FFileSystems)
        if (device == Device) return true;
    return false;
}

void TDeferredFlush::Adopt(std::uint64_t Device, std::intptr_t Handle)
{
    const std::lock_guard<std::mutex> lock(FLock);
    for (const auto& [device, handle] : FFileSystems)
        if (device == Device) {
            // Another thread was first.
            ::close(static_cast<int>(Handle));
            return;
        }
    FFileSystems.emplace_back(Device, Handle);
}

std::string TDeferredFlush::FlushNow()
{
    // Not under the lock: writers go on noting file systems meanwhile. Handles are only closed by Finish.
    std::vector<std::pair<std::uint64_t, std::intptr_t>> fileSystems;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        fileSystems = FFileSystems;
    }
    std::string failure;
    // Only the file systems written to, not every disk of the machine.
    for (const auto& [device, handle] : fileSystems)
        if (::syncfs(static_cast<int>(handle)) != 0 && failure.empty()) failure = ErrnoText(errno);
    return failure;
}

std::string TDeferredFlush::Finish()
{
    const std::string failure = FlushNow();
    const std::lock_guard<std::mutex> lock(FLock);
    for (const auto& [device, handle] : FFileSystems) ::close(static_cast<int>(handle));
    FFileSystems.clear();
    return failure;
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
        FTarget = std::move(Other.FTarget);
        FDisplay = std::move(Other.FDisplay);
        FDevice = Other.FDevice;
        FIndex = Other.FIndex;
        FTemp = std::move(Other.FTemp);
        FOriginal = std::exchange(Other.FOriginal, -1);
        FNew = std::exchange(Other.FNew, -1);
        FBackup = std::move(Other.FBackup);
        FChangedSeconds = Other.FChangedSeconds;
        FChangedNanoseconds = Other.FChangedNanoseconds;
        Other.FTemp.clear();
    }
    return *this;
}

void TPendingReplace::Abandon()
{
    if (!FTemp.empty()) ::unlink(FTemp.c_str());
    FTemp.clear();
    // Unnamed, the new file goes with its last descriptor.
    for (std::intptr_t* fd : {&FOriginal, &FNew})
        if (*fd >= 0) ::close(static_cast<int>(std::exchange(*fd, -1)));
}

bool TPendingReplace::Commit()
{
    if (!Pending()) return true;
    // Checked last, right before the name changes hands.
    struct stat now {};
    const bool same = ::lstat(FTarget.c_str(), &now) == 0 && std::uint64_t(now.st_dev) == FDevice &&
                      std::uint64_t(now.st_ino) == FIndex;
    if (!same || now.st_ctim.tv_sec != FChangedSeconds || now.st_ctim.tv_nsec != FChangedNanoseconds) {
        Abandon();
        ThrowWriteError(FDisplay, same ? msg::kErrChanged : msg::kErrReplaced);
    }
    if (!FTemp.empty()) {
        const fs::path temp = std::exchange(FTemp, {});
        const TFd original(static_cast<int>(std::exchange(FOriginal, -1)));
        RenameIntoPlace(FDisplay, temp, FTarget, nullptr);
        return true;
    }
    // Where either step fails, the whole fix takes over: it writes an older backup anew, or says what is wrong
    // in its own words.
    const TFd file(static_cast<int>(std::exchange(FNew, -1)));
    if (LinkDescriptor(file.Get(), FBackup.c_str()) != 0) return false;
    // Whatever is under the original's name now becomes the backup: nothing is ever lost by this step.
    if (::renameat2(AT_FDCWD, FBackup.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) gNoExchange.Add(static_cast<dev_t>(FDevice));
        ::unlink(FBackup.c_str());
        return false;
    }
    return true;
}

bool StagedReplaceAvailable()
{
    return true;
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
    TFd probe(::open("/", O_PATH | O_CLOEXEC));
    if (probe.Get() < 0) return;
    // The table grows to hold the highest descriptor: one is taken that high and given back.
    std::size_t highest = std::size_t(probe.Get()) + Count;
    if (limit.rlim_cur != RLIM_INFINITY) highest = std::min<std::size_t>(highest, std::size_t(limit.rlim_cur) - 1);
    highest = std::min<std::size_t>(highest, 1u << 20);
    const TFd high(::fcntl(probe.Get(), F_DUPFD_CLOEXEC, static_cast<int>(highest)));
}

void WriteFileAtomically(const fs::path& Target, const std::uint8_t* Data, std::size_t Size, TDeferredFlush* Flush)
{
    TTarget target;
    target.Path = Target;
    if (::lstat(Target.c_str(), &target.Facts) == 0) {
        target.Exists = true;
        if (S_ISLNK(target.Facts.st_mode)) {
            // Replace what a link points to, not the link itself.
            std::error_code ec;
            const fs::path resolved = fs::weakly_canonical(Target, ec);
            if (!ec) target.Path = resolved;
            target.Exists = ::stat(target.Path.c_str(), &target.Facts) == 0;
            if (!target.Exists && errno != ENOENT) ThrowWriteErrno(Target, errno);
        }
    } else if (errno != ENOENT) {
        ThrowWriteErrno(Target, errno);
    }
    if (target.Exists) {
        if (S_ISDIR(target.Facts.st_mode)) ThrowWriteErrno(Target, EISDIR);
        if (!S_ISREG(target.Facts.st_mode)) ThrowWriteError(Target, msg::kErrNotRegular);
        CheckWritable(Target, target);
    }
    WriteReplacing(Target, target, Data, Size, Flush);
}

TSourceFile::~TSourceFile()
{
    if (FHandle >= 0) ::close(static_cast<int>(FHandle));
}

TReadResult TSourceFile::Read(const fs::path& FileName, std::uintmax_t MaxSize, std::vector<std::uint8_t>& Data,
                              std::string& ErrorText)
{
    Data.clear();
    if (FHandle >= 0) ::close(static_cast<int>(FHandle));
    FHandle = -1;
    FName = FileName;
    FRealName.clear();

    // Never blocks: a pipe or a device is seen for what it is before a byte is read.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    // The read need not be noted in the file (one write to the disk less per file, as it is to be replaced
    // anyway); the system allows that for the owner's files only, and others are then read plainly.
    static std::atomic<bool> noAtime{true};
    TFd fd(::open(FileName.c_str(), kFlags | O_NOFOLLOW | (noAtime ? O_NOATIME : 0)));
    if (fd.Get() < 0 && errno == EPERM && noAtime) {
        noAtime = false;
        fd.Reset(::open(FileName.c_str(), kFlags | O_NOFOLLOW));
    }
    struct stat st {};
    if (fd.Get() < 0 && errno == ELOOP) {
        // A symbolic link: what it points to is looked at before it is opened.
        if (::stat(FileName.c_str(), &st) != 0) {
            ErrorText = ErrnoText(errno);
            return TReadResult::Error;
        }
        if (!S_ISREG(st.st_mode)) {
            ErrorText = S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : msg::kErrNotRegular;
            return TReadResult::Error;
        }
        fd.Reset(::open(FileName.c_str(), kFlags));
        if (fd.Get() >= 0) {
            char* real = ::realpath(FileName.c_str(), nullptr);
            if (real) {
                FRealName = real;
                std::free(real);
            }
        }
    }
    if (fd.Get() < 0) {
        ErrorText = ErrnoText(errno);
        return TReadResult::Error;
    }
    if (::fstat(fd.Get(), &st) != 0) {
        ErrorText = ErrnoText(errno);
        return TReadResult::Error;
    }
    if (!S_ISREG(st.st_mode)) {
        ErrorText = S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : msg::kErrNotRegular;
        return TReadResult::Error;
    }
    if (static_cast<std::uintmax_t>(st.st_size) > MaxSize) return TReadResult::TooLarge;

    // One byte more than the size tells whether the file grew meanwhile.
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    Data.resize(size + 1);
    std::size_t done = 0;
    while (done < Data.size()) {
        const std::size_t asked = Data.size() - done;
        const ssize_t n = ::read(fd.Get(), Data.data() + done, asked);
        if (n < 0) {
            if (errno == EINTR) continue;
            ErrorText = ErrnoText(errno);
            Data.clear();
            return TReadResult::Error;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        // A regular file gives less than asked only at its end: no read more to be told so.
        if (static_cast<std::size_t>(n) < asked && done == size) break;
        if (done > size && done > MaxSize) {
            Data.clear();
            return TReadResult::TooLarge;
        }
        if (done == Data.size()) Data.resize(std::min<std::size_t>(Data.size() * 2, MaxSize + 1));
    }
    Data.resize(done);

    FHandle = fd.Release();
    FDevice = st.st_dev;
    FIndex = st.st_ino;
    FLinks = st.st_nlink;
    FChangedSeconds = st.st_ctim.tv_sec;
    FChangedNanoseconds = st.st_ctim.tv_nsec;
    FMode = st.st_mode;
    FOwner = st.st_uid;
    FGroup = st.st_gid;
    return TReadResult::Ok;
}

bool TSourceFile::IsSameFile(const fs::path& Name) const
{
    struct stat st {};
    return ::stat(Name.c_str(), &st) == 0 && st.st_dev == FDevice && st.st_ino == FIndex;
}

void TSourceFile::WriteBackup(const fs::path& Backup, const std::uint8_t* Data, std::size_t Size, TDeferredFlush* Flush)
{
    // A second name of the very file read, where it can: nothing is written, and replacing the file afterwards
    // leaves it the old bytes. Not when the file has other names, which could change it later.
    if (FHandle >= 0 && FLinks == 1 && LinkDescriptor(static_cast<int>(FHandle), Backup.c_str()) == 0) {
        if (Flush)
            NoteForFlush(*Flush, FDevice, FolderOf(Backup));
        else
            SyncFolder(FolderOf(Backup));
        return;
    }
    // An older copy, or a folder or file system that cannot hold a second name: the bytes are written.
    WriteFileAtomically(Backup, Data, Size, Flush);
}

void TSourceFile::Replace(const std::uint8_t* Data, std::size_t Size, TDeferredFlush* Flush)
{
    TTarget target;
    Describe(target);
    target.Expected = &target.Facts;
    CheckWritable(FName, target);
    WriteReplacing(FName, target, Data, Size, Flush);
}

TPendingReplace TSourceFile::StageReplace(const std::uint8_t* Data, std::size_t Size, TDeferredFlush& Flush,
                                          const fs::path& Backup)
{
    TTarget target;
    Describe(target);
    // The name is checked at the commit, when it changes hands.
    CheckWritable(FName, target);
    TPendingReplace pending;
    pending.FTarget = target.Path;
    pending.FDisplay = FName;
    pending.FDevice = FDevice;
    pending.FIndex = FIndex;
    pending.FChangedSeconds = FChangedSeconds;
    pending.FChangedNanoseconds = FChangedNanoseconds;
    if (Backup.empty()) {
        pending.FTemp = WriteReplacing(FName, target, Data, Size, &Flush, false, true);
        pending.FOriginal = std::exchange(FHandle, -1);
        return pending;
    }
    // The backup is to be the very file read, beside it.
    if (FLinks != 1 || !FRealName.empty() || gLinkWay == lwNone || gNoTmpFile.Has(FDevice) || gNoExchange.Has(FDevice))
        return pending;
    const fs::path dir = FolderOf(target.Path);
    fs::path temp;
    TFd file = WriteNewFile(FName, target, dir, Data, Size, true, false, temp);
    if (!temp.empty()) {
        // It could not be left unnamed.
        file.Close();
        ::unlink(temp.c_str());
        return pending;
    }
    NoteForFlush(Flush, FDevice, dir);
    pending.FNew = file.Release();
    pending.FBackup = Backup;
    return pending;
}

void TSourceFile::Describe(TTarget& Target) const
{
    Target.Path = FRealName.empty() ? FName : FRealName;
    Target.Exists = true;
    Target.Facts.st_dev = FDevice;
    Target.Facts.st_ino = FIndex;
    Target.Facts.st_mode = FMode;
    Target.Facts.st_uid = FOwner;
    Target.Facts.st_gid = FGroup;
    Target.AttrSource = static_cast<int>(FHandle);
}

} // namespace tkv
