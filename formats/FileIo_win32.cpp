#include "formats/FileFix.h"
#include "formats/FileIo.h"
#include "formats/Messages.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>

namespace tkv {

namespace fs = std::filesystem;

namespace {

class THandle {
public:
    explicit THandle(HANDLE h) : FHandle(h) {}
    ~THandle()
    {
        if (Valid()) ::CloseHandle(FHandle);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    bool Valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
    HANDLE Get() const { return FHandle; }
    bool Close()
    {
        const HANDLE h = FHandle;
        FHandle = INVALID_HANDLE_VALUE;
        return ::CloseHandle(h) != 0;
    }

private:
    HANDLE FHandle;
};

[[noreturn]] void ThrowWriteError(const fs::path& Target, DWORD Error)
{
    throw EFileWriteError(msg::FormatText(msg::kWriteError, FileNameOnly(Target)) + WinErrorText(Error));
}

} // namespace

std::string WinErrorText(DWORD Error)
{
    switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return msg::kErrNotFound;
    case ERROR_ACCESS_DENIED:
        return msg::kErrAccess;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return msg::kErrBusy;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return msg::kErrNoSpace;
    case ERROR_WRITE_PROTECT:
        return msg::kErrReadOnlyFs;
    case ERROR_FILENAME_EXCED_RANGE:
        return msg::kErrNameTooLong;
    case ERROR_TOO_MANY_OPEN_FILES:
        return msg::kErrTooManyFiles;
    default:
        return msg::FormatText(msg::kErrOther, std::to_string(Error));
    }
}

TReadResult ReadWholeFile(const fs::path& FileName, std::vector<std::uint8_t>& Data, std::string& ErrorText,
                          std::uintmax_t MaxSize)
{
    Data.clear();
    // Readers welcome, writers shut out while the file is read.
    THandle file(::CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD error = ::GetLastError();
        const DWORD attrs = ::GetFileAttributesW(FileName.c_str());
        ErrorText = (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) ? msg::kErrIsDirectory
                                                                                             : WinErrorText(error);
        return TReadResult::Error;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.Get(), &size)) {
        ErrorText = WinErrorText(::GetLastError());
        return TReadResult::Error;
    }
    if (static_cast<std::uintmax_t>(size.QuadPart) > MaxSize) return TReadResult::TooLarge;
    Data.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < Data.size()) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(Data.size() - done, 1u << 20));
        if (!::ReadFile(file.Get(), Data.data() + done, want, &got, nullptr)) {
            ErrorText = WinErrorText(::GetLastError());
            Data.clear();
            return TReadResult::Error;
        }
        if (got == 0) break;
        done += got;
    }
    Data.resize(done);
    return TReadResult::Ok;
}

void WriteBackupCopy(const fs::path&, const fs::path& Backup, const std::uint8_t* Data, std::size_t Size)
{
    WriteFileAtomically(Backup, Data, Size);
}

// Flushing stays per file here.
TDeferredFlush::TDeferredFlush() = default;
TDeferredFlush::~TDeferredFlush() = default;

void WriteFileAtomically(const fs::path& Target, const std::uint8_t* Data, std::size_t Size)
{
    const DWORD attrs = ::GetFileAttributesW(Target.c_str());
    const bool exists = attrs != INVALID_FILE_ATTRIBUTES;
    if (exists) {
        if (attrs & FILE_ATTRIBUTE_DIRECTORY)
            throw EFileWriteError(msg::FormatText(msg::kWriteError, FileNameOnly(Target)) + msg::kErrIsDirectory);
        // A read-only or locked file stays as it is.
        THandle probe(::CreateFileW(Target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe.Valid()) ThrowWriteError(Target, ::GetLastError());
    }

    fs::path dir = Target.parent_path();
    if (dir.empty()) dir = L".";
    static std::atomic<unsigned> counter{0};
    fs::path temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = dir / (L"~tkv" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount()) +
                      L"-" + std::to_wstring(counter++) + L".tmp");
        h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            ThrowWriteError(Target, ::GetLastError());
    }
    if (h == INVALID_HANDLE_VALUE) ThrowWriteError(Target, ERROR_FILE_EXISTS);

    THandle file(h);
    auto fail = [&](DWORD error) {
        file.Close();
        ::DeleteFileW(temp.c_str());
        ThrowWriteError(Target, error);
    };
    std::size_t done = 0;
    while (done < Size) {
        DWORD put = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(Size - done, 1u << 20));
        if (!::WriteFile(file.Get(), Data + done, want, &put, nullptr)) fail(::GetLastError());
        done += put;
    }
    if (!::FlushFileBuffers(file.Get())) fail(::GetLastError());
    if (!file.Close()) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        ThrowWriteError(Target, error);
    }
    // ReplaceFile keeps the replaced file's attributes and security.
    const BOOL moved = exists ? ::ReplaceFileW(Target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                               nullptr, nullptr)
                              : ::MoveFileExW(temp.c_str(), Target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!moved) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temp.c_str());
        ThrowWriteError(Target, error);
    }
}

} // namespace tkv
