#pragma once
// Profile (ini) files as the Windows profile functions keep them: names matched
// without regard to ASCII case, every write stored at once, and all lines not
// written left byte for byte (another program keeps its own keys in the same file).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tkv {

class TDeferredFlush;

class TIniFile {
public:
    // Longest string value read back, in characters.
    static constexpr std::size_t MaxStringLength = 2047;
    // A longer file is not read at all: no settings file comes near it.
    static constexpr std::uintmax_t MaxFileSize = 1u << 20;

    // Reads the file now; a missing or unreadable file reads as empty.
    explicit TIniFile(std::filesystem::path FileName);

    const std::filesystem::path& FileName() const { return FFileName; }

    std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
    // Decimal, or hexadecimal after "0x"; anything else gives Default.
    std::int32_t ReadInteger(const std::string& Section, const std::string& Key, std::int32_t Default) const;
    bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;

    // Each write rewrites the file (atomically). False when it could not be written;
    // the file then holds what the previous writes left.
    bool WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
    bool WriteInteger(const std::string& Section, const std::string& Key, std::int32_t Value);
    bool WriteBool(const std::string& Section, const std::string& Key, bool Value);
    // Writes from now on leave their flush to disk to Flush (null: each flushes).
    void DeferFlushTo(TDeferredFlush* Flush) { FFlush = Flush; }
    // For the program's own file: every value keeps any character. On
    // Windows the first write makes a new file, or one in the ANSI code page,
    // UTF-16 with a byte-order mark (its lines as they were), which the
    // profile functions then keep as it is; elsewhere the file is UTF-8 anyway.
#ifdef _WIN32
    void KeepUnicode()
    {
        FUnicode = true;
    }
#else
    void KeepUnicode() {}
#endif

private:
    struct TLine {
        std::string Text; // without its line ending
        std::string Eol;  // "\r\n", "\n", "\r" or empty (last line without one)
    };
    bool FindValue(const std::string& Section, const std::string& Key, std::string& Value) const;
    bool Store();

    std::filesystem::path FFileName;
    std::string FBom;
    std::vector<TLine> FLines;
    std::string FEol = "\n"; // for lines we add
    TDeferredFlush* FFlush = nullptr;
    // Whether the file may be read at all (Windows, where the system reads it).
    bool FReadable = true;
#ifdef _WIN32
    bool MakeUnicode();
    bool FUnicode = false;
#endif
};

// Parses an integer the way profile values are read; false when it is not a number.
bool ParseProfileInteger(const std::string& Text, std::int32_t& Value);

} // namespace tkv
