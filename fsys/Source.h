#pragma once
// Reading a file with care, the same way for every file the program reads: a
// file to fix, a settings file, a kept device write. Anything but a regular
// file is refused before a byte is read (a pipe would block, a device would
// never end), and so is a file longer than the reader takes; a symbolic link
// is followed only where the reader allows it, and only within a folder
// where one is given.
#include "fsys/FileSystem.h"
#include "fsys/FsError.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tkv {

struct TReadRules {
    // The longest file read; a longer one is TFsFault::TooLarge.
    std::uintmax_t MaxSize = 1u << 20;
    // Whether a symbolic link is followed to its file (else TFsFault::Link).
    bool FollowLinks = true;
    // Where set (an absolute folder without links): a link must lead to a file
    // in it or below it, else TFsFault::LeavesFolder.
    std::filesystem::path Within;
};

// Reads the whole of File by Rules into Data (empty on failure).
TFsError ReadFileCarefully(const std::filesystem::path& File, const TReadRules& Rules, std::vector<std::uint8_t>& Data);

enum class TReadResult { Ok, Error, TooLarge };

// A file opened to be fixed: read once, then backed up and replaced (Write.h).
// What the fix needs to know of it is learnt when it is read. Where the system
// allows it (TFsTraits::KeepsSourcesOpen), it stays open until it goes.
class TSourceFile {
public:
    TSourceFile() = default;
    ~TSourceFile();
    TSourceFile(TSourceFile&& Other) noexcept;
    TSourceFile& operator=(TSourceFile&& Other) noexcept;

    // Reads the whole file into Data by Rules.
    TFsError Open(const std::filesystem::path& FileName, const TReadRules& Rules, std::vector<std::uint8_t>& Data);
    // The same with only a size limit; on Error, ErrorText holds the reason
    // for the log.
    TReadResult Read(const std::filesystem::path& FileName, std::uintmax_t MaxSize, std::vector<std::uint8_t>& Data,
                     std::string& ErrorText);

    // The name as given, and the file's own name (the file a link leads to).
    const std::filesystem::path& Name() const { return FName; }
    const std::filesystem::path& Target() const { return FRealName.empty() ? FName : FRealName; }
    bool ThroughLink() const { return !FRealName.empty(); }
    // What the file was when it was read.
    const TFileFacts& Facts() const { return FFacts; }
    std::uint64_t Links() const { return FFacts.Links; }
    std::pair<std::uint64_t, std::uint64_t> Identity() const { return {FFacts.Device, FFacts.Index}; }
    // True when Name (links followed) refers to the file that was read.
    bool IsSameFile(const std::filesystem::path& Name) const;
    // None while its name still refers to the file read and it holds the
    // bytes read; else Replaced or Changed (or what kept it from being seen).
    TFsError CheckUnchanged() const;
    // None while the file read, open still, holds the bytes read.
    TFsError CheckContentUnchanged() const;
    // The file read, read anew (by its name where it was closed) into Data:
    // None when it holds the bytes read, Changed when Data holds others.
    TFsError ReadAgain(std::vector<std::uint8_t>& Data) const;
    // None while Name (the name the file was moved to) refers to the file
    // read and it holds the bytes read; else Replaced or Changed.
    TFsError CheckMovedTo(const std::filesystem::path& Name) const;
    // The open file, kNoHandle where it was closed after reading.
    TFileHandle Handle() const { return FHandle.Get(); }
    // The file read, opened anew by its name (Replaced when the name now
    // refers to another): where it was closed after reading, it is held so
    // until the replace, which keeps other programs from writing it or
    // saving another file under its name meanwhile (Windows).
    TFsError Reopen(THandle& File) const;

private:
    TFsError ContentOf(TFileHandle Handle, std::vector<std::uint8_t>& Data) const;

    std::filesystem::path FName;
    std::filesystem::path FRealName;
    THandle FHandle;
    TFileFacts FFacts;
    std::size_t FHash = 0;
};

} // namespace tkv
