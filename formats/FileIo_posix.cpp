#include "formats/FileFix.h"
#include "formats/FileIo.h"
#include "formats/Messages.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tkv {

namespace fs = std::filesystem;

namespace {

class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // Close explicitly to see the error (a late write failure shows up here on some file systems).
    int Close()
    {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd);
    }

private:
    int FFd;
};

[[noreturn]] void ThrowWriteError(const fs::path& Target, int Error)
{
    throw EFileWriteError(msg::FormatText(msg::kWriteError, FileNameOnly(Target)) + ErrnoText(Error));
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

std::atomic<int> gDeferredFlushes{0};

} // namespace

TDeferredFlush::TDeferredFlush()
{
    ++gDeferredFlushes;
}

TDeferredFlush::~TDeferredFlush()
{
    if (--gDeferredFlushes == 0) ::sync();
}

void WriteBackupCopy(const fs::path& Source, const fs::path& Backup, const std::uint8_t* Data, std::size_t Size)
{
    struct stat st {};
    const bool backupFree = ::lstat(Backup.c_str(), &st) != 0 && errno == ENOENT;
    // A link appears complete at once; it names the file itself, not a symbolic link to it.
    if (backupFree && ::linkat(AT_FDCWD, Source.c_str(), AT_FDCWD, Backup.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        // Changed since it was loaded, or known under further names that could
        // change it later: the loaded bytes are written instead.
        if (::stat(Backup.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) == Size && st.st_nlink == 2)
            return;
        ::unlink(Backup.c_str());
    }
    WriteFileAtomically(Backup, Data, Size);
}

TReadResult ReadWholeFile(const fs::path& FileName, std::vector<std::uint8_t>& Data, std::string& ErrorText,
                          std::uintmax_t MaxSize)
{
    Data.clear();
    TFd fd(::open(FileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        ErrorText = ErrnoText(errno);
        return TReadResult::Error;
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        ErrorText = ErrnoText(errno);
        return TReadResult::Error;
    }
    if (S_ISDIR(st.st_mode)) {
        ErrorText = ErrnoText(EISDIR);
        return TReadResult::Error;
    }
    if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > MaxSize) return TReadResult::TooLarge;
    if (S_ISREG(st.st_mode)) Data.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            ErrorText = ErrnoText(errno);
            Data.clear();
            return TReadResult::Error;
        }
        if (n == 0) break;
        // The file may grow while it is read, or not be a regular file at all.
        if (Data.size() + static_cast<std::size_t>(n) > MaxSize) {
            Data.clear();
            return TReadResult::TooLarge;
        }
        Data.insert(Data.end(), chunk, chunk + n);
    }
    return TReadResult::Ok;
}

void WriteFileAtomically(const fs::path& Target, const std::uint8_t* Data, std::size_t Size)
{
    fs::path target = Target;
    std::error_code ec;
    // Replace what a link points to, not the link itself.
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }

    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) ThrowWriteError(Target, EISDIR);
        // A file the user may not write stays as it is, even though the folder
        // would allow replacing it.
        TFd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
        if (probe.Get() < 0) ThrowWriteError(Target, errno);
    }

    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    std::string base = target.filename().string();
    if (base.size() > 120) base = "tkv";
    static std::atomic<unsigned> counter{0};
    const auto stamp = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count());

    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir / ("." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(stamp) + "-" +
                      std::to_string(counter++) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) ThrowWriteError(Target, errno);
    }
    if (fd < 0) ThrowWriteError(Target, EEXIST);

    TFd file(fd);
    auto fail = [&](int error) {
        file.Close();
        ::unlink(temp.c_str());
        ThrowWriteError(Target, error);
    };
    if (exists) {
        // Keep the replaced file's permissions (and owner, where allowed).
        if (::fchmod(file.Get(), st.st_mode & 07777) != 0) fail(errno);
        [[maybe_unused]] const int ignored = ::fchown(file.Get(), st.st_uid, st.st_gid);
    }
    if (!WriteAll(file.Get(), Data, Size)) fail(errno);
    if (gDeferredFlushes == 0 && ::fsync(file.Get()) != 0) fail(errno);
    if (file.Close() != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        ThrowWriteError(Target, error);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        ThrowWriteError(Target, error);
    }
    // Make the rename itself durable; a failure here no longer risks the data.
    if (gDeferredFlushes != 0) return;
    TFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
}

} // namespace tkv
