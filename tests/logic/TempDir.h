/*
 * Gives a test a folder of its own under the system's temporary directory, named after the process
 * and the running test. Build a TTempDir only while a test runs, since the name comes from
 * current_test_info, which is null otherwise. Build one per test: a second object gets the same
 * path and empties the first one's folder.
 */
#pragma once
// A fresh folder per test, removed afterwards, and small file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace tkv::test {

class TTempDir {
public:
    TTempDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        FPath = std::filesystem::temp_directory_path() /
                ("tkv-logic-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        for (char& c : FName = FPath.filename().string())
            if (c == '/') c = '_';
        FPath = FPath.parent_path() / FName;
        std::filesystem::remove_all(FPath);
        std::filesystem::create_directories(FPath);
    }
    ~TTempDir()
    {
        std::error_code ec;
        // The error_code form reports a failed removal without throwing, and an exception leaving
        // a destructor would end the program.
        std::filesystem::remove_all(FPath, ec);
    }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::string FName;
    std::filesystem::path FPath;
};

inline void WriteText(const std::filesystem::path& File, const std::string& Text)
{
    std::filesystem::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary) << Text;
}

inline void WriteBytes(const std::filesystem::path& File, const std::vector<std::uint8_t>& Bytes)
{
    std::filesystem::create_directories(File.parent_path());
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline std::string ReadText(const std::filesystem::path& File)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(File, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace tkv::test
