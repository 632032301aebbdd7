/*
 * Reads a file into memory under a size limit and can later tell whether that file is still there
 * with the same content. Open records the file's facts, the size actually read and a hash; the
 * checks compare against these, so they mean something only after a successful Open. They keep two
 * answers apart: Replaced when the name no longer leads to that file, Changed when the file's
 * bytes differ. Where the file system allows it the handle stays open and later reads use it;
 * otherwise the file is opened again by name.
 */
#include "fsys/Source.h"

#include "fsys/Paths.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace tkv {

namespace fs = std::filesystem;

namespace {

std::size_t HashOf(const std::uint8_t* Data, std::size_t Size)
{
    // std::hash promises equal results only within one run of the program, so this value must not
    // be stored for a later one.
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(Data), Size));
}

TFsError TypeFault(const TFileFacts& Facts)
{
    if (Facts.Type == TEntryType::File) return {};
    return TFsError::Of(Facts.Type == TEntryType::Folder ? TFsFault::Folder : TFsFault::NotRegular);
}

// The whole of an open file, at most MaxSize bytes; one byte more than its
// size is asked for, to see it grow meanwhile.
TFsError ReadWhole(IFileSystem& Fs, TFileHandle Handle, std::uint64_t Size, std::uintmax_t MaxSize,
                   std::vector<std::uint8_t>& Data)
{
    if (Size > MaxSize) return TFsError::Of(TFsFault::TooLarge);
    Data.resize(std::size_t(Size) + 1);
    std::size_t done = 0;
    // For an unchanged file of 100 bytes the first read asks for 101 and gets 100, which ends the
    // loop. A short read before the expected end just leads to another read.
    while (done < Data.size()) {
        const std::size_t asked = Data.size() - done;
        std::size_t got = 0;
        if (const TFsError error = Fs.ReadAt(Handle, done, Data.data() + done, asked, got)) {
            Data.clear();
            return error;
        }
        if (got == 0) break;
        done += got;
        // A regular file gives less than asked only at its end: no read more to be told so.
        if (got < asked && done == Size) break;
        if (done > Size && done > MaxSize) {
            Data.clear();
            return TFsError::Of(TFsFault::TooLarge);
        }
        // The file has grown. The buffer doubles, but to no more than one byte past the limit,
        // which is enough to tell a file at the limit from a longer one: with Size 100 and MaxSize
        // 150 it goes from 101 to 151.
        if (done == Data.size()) Data.resize(std::min<std::size_t>(Data.size() * 2, std::size_t(MaxSize) + 1));
    }
    Data.resize(done);
    return {};
}

} // namespace

TFsError ReadFileCarefully(const fs::path& File, const TReadRules& Rules, std::vector<std::uint8_t>& Data)
{
    TSourceFile source;
    return source.Open(File, Rules, Data);
}

TSourceFile::~TSourceFile() = default;
TSourceFile::TSourceFile(TSourceFile&& Other) noexcept = default;
TSourceFile& TSourceFile::operator=(TSourceFile&& Other) noexcept = default;

TFsError TSourceFile::Open(const fs::path& FileName, const TReadRules& Rules, std::vector<std::uint8_t>& Data)
{
    // The object may be opened again, so the earlier handle, resolved name and facts go first and
    // do not outlive a failed attempt.
    Data.clear();
    FHandle.Reset();
    FName = FileName;
    FRealName.clear();
    FFacts = {};
    IFileSystem& fs = FileSystem();

    TFileHandle handle = kNoHandle;
    TFsError error = fs.OpenForReading(FileName, false, handle);
    if (error.Is(TFsFault::Link)) {
        if (!Rules.FollowLinks) return error;
        // What a link leads to is looked at before it is opened.
        TFileFacts facts;
        if ((error = fs.FactsAt(FileName, true, facts))) return error;
        if ((error = TypeFault(facts))) return error;
        fs::path real;
        if ((error = fs.RealPath(FileName, real))) return error;
        // The name has to be resolved before this test, because IsWithin only compares names. An
        // empty Within sets no limit.
        if (!Rules.Within.empty() && !IsWithin(real, Rules.Within)) return TFsError::Of(TFsFault::LeavesFolder);
        // The file itself, by a name without links: a link put there meanwhile is refused.
        error = fs.OpenForReading(real, false, handle);
        FRealName = real;
    }
    if (error) return error;
    THandle file(fs, handle);
    TFileFacts facts;
    // Asked of the open handle, not the name, so that type and size belong to the file about to be
    // read even if the name is given to another one meanwhile.
    if ((error = fs.FactsOf(handle, facts))) return error;
    if ((error = TypeFault(facts))) return error;
    if ((error = ReadWhole(fs, handle, facts.Size, Rules.MaxSize, Data))) return error;

    // The file may have grown or shrunk while it was read; ContentOf later compares with the
    // length really taken.
    facts.Size = Data.size();
    FFacts = facts;
    FHash = HashOf(Data.data(), Data.size());
    // Where a file kept open could not be replaced, it is closed at once.
    if (fs.Traits().KeepsSourcesOpen) FHandle = std::move(file);
    return {};
}

TReadResult TSourceFile::Read(const fs::path& FileName, std::uintmax_t MaxSize, std::vector<std::uint8_t>& Data,
                              std::string& ErrorText)
{
    TReadRules rules;
    rules.MaxSize = MaxSize;
    const TFsError error = Open(FileName, rules, Data);
    // An excess of size has its own result and leaves ErrorText untouched.
    if (error.Is(TFsFault::TooLarge)) return TReadResult::TooLarge;
    if (error) {
        ErrorText = FsErrorText(error);
        return TReadResult::Error;
    }
    return TReadResult::Ok;
}

bool TSourceFile::IsSameFile(const fs::path& Name) const
{
    TFileFacts facts;
    // Links are followed, so a link to the source counts as the same file; a name whose facts
    // cannot be had does not.
    return !FileSystem().FactsAt(Name, true, facts) && facts.SameFile(FFacts);
}

TFsError TSourceFile::ContentOf(TFileHandle Handle, std::vector<std::uint8_t>& Data) const
{
    // Read as long as it was, one byte more showing that it grew; a file grown far past that is changed anyway.
    if (const TFsError error = ReadWhole(FileSystem(), Handle, FFacts.Size, 4 * FFacts.Size + 4096, Data))
        return error.Is(TFsFault::TooLarge) ? TFsError::Of(TFsFault::Changed) : error;
    // Only content counts: a file rewritten with the same bytes is unchanged. The size is compared
    // first, which saves hashing when it differs.
    if (Data.size() != FFacts.Size || HashOf(Data.data(), Data.size()) != FHash) return TFsError::Of(TFsFault::Changed);
    return {};
}

TFsError TSourceFile::Reopen(THandle& File) const
{
    IFileSystem& fs = FileSystem();
    TFileHandle handle = kNoHandle;
    const TFsError opened = fs.OpenForReading(Target(), false, handle);
    // A file was read under this name before, so a missing name or a link there now means it was
    // replaced; other failures, such as denied access, are passed on.
    if (opened) return opened.NotFound() || opened.Is(TFsFault::Link) ? TFsError::Of(TFsFault::Replaced) : opened;
    File = THandle(fs, handle);
    TFileFacts now;
    if (const TFsError error = fs.FactsOf(handle, now)) return error;
    return now.SameFile(FFacts) ? TFsError{} : TFsError::Of(TFsFault::Replaced);
}

TFsError TSourceFile::ReadAgain(std::vector<std::uint8_t>& Data) const
{
    // A kept handle reads the original file even if its name now leads elsewhere; noticing that is
    // left to CheckUnchanged, which looks at the name first.
    if (FHandle.Valid()) return ContentOf(FHandle.Get(), Data);
    THandle file;
    if (const TFsError error = Reopen(file)) return error;
    return ContentOf(file.Get(), Data);
}

TFsError TSourceFile::CheckContentUnchanged() const
{
    // Without a kept handle nothing is compared, and the empty error says only that no change was
    // seen.
    if (!FHandle.Valid()) return {};
    std::vector<std::uint8_t> data;
    return ContentOf(FHandle.Get(), data);
}

TFsError TSourceFile::CheckMovedTo(const fs::path& Name) const
{
    IFileSystem& fs = FileSystem();
    TFileFacts now;
    const TFsError error = fs.FactsAt(Name, false, now);
    if (error.NotFound() || (!error && !now.SameFile(FFacts))) return TFsError::Of(TFsFault::Replaced);
    if (error) return error;
    std::vector<std::uint8_t> data;
    if (FHandle.Valid()) return ContentOf(FHandle.Get(), data);
    TFileHandle handle = kNoHandle;
    // Opened by the new name, since the file is no longer expected under its old one.
    if (const TFsError opened = fs.OpenForReading(Name, false, handle))
        return opened.NotFound() ? TFsError::Of(TFsFault::Replaced) : opened;
    const THandle file(fs, handle);
    return ContentOf(handle, data);
}

TFsError TSourceFile::CheckUnchanged() const
{
    TFileFacts now;
    const TFsError error = FileSystem().FactsAt(Target(), false, now);
    if (error.NotFound() || (!error && !now.SameFile(FFacts))) return TFsError::Of(TFsFault::Replaced);
    if (error) return error;
    std::vector<std::uint8_t> data;
    return ReadAgain(data);
}

} // namespace tkv
