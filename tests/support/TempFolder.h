#pragma once
// A fresh temporary folder per test and small file helpers.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace tkvtest {

namespace fs = std::filesystem;

class TTempDir {
public:
    TTempDir()
    {
        std::random_device rd;
        Path = fs::temp_directory_path() / ("tkv_window_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        fs::create_directories(Path);
    }
    ~TTempDir()
    {
        std::error_code ec;
        fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(Path, ec);
    }
    fs::path Path;
};

inline void WriteBytes(const fs::path& File, const std::vector<std::uint8_t>& Bytes)
{
    fs::create_directories(File.parent_path());
    std::ofstream out(File, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const fs::path& File)
{
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The clock-change-off flag of a controller project file on disk, read
// apart from the code that sets it.
inline bool ControllerProjectFlag(const fs::path& File)
{
    const auto b = ReadBytes(File);
    return b.size() > 98 && (b[98] & 0x20);
}

inline std::string Utf8(const fs::path& P)
{
    const auto s = P.u8string();
    return std::string(s.begin(), s.end());
}

} // namespace tkvtest
