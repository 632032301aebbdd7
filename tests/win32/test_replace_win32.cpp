// Replacing a file on Windows: the system's replace moves the file read
// aside, where it is checked to be the file read, unchanged (a false alarm
// would refuse every fix), and then it goes; and the file
// read, held from the check to the replace, is shut to other programs'
// writes and to a save by renaming another file over it.
#include "formats/Samples.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"
#include "fsys/Source.h"
#include "fsys/Write.h"
#include "logic/FixFile.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tkv;

namespace {

class TLog : public IStatusLog {
public:
    void AddStatus(const std::string& Text) override { Lines.push_back(Text); }
    void Append(const std::string& Text) override { Lines.push_back(Text); }
    std::vector<std::string> Lines;
};

class TScratch {
public:
    TScratch()
    {
        FPath = fs::temp_directory_path() /
                (L"tkv-replace-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 fs::path(::testing::UnitTest::GetInstance()->current_test_info()->name()).wstring());
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TScratch()
    {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(FPath, ec))
            ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
        fs::remove_all(FPath, ec);
    }
    fs::path operator/(const std::wstring& Name) const { return FPath / Name; }
    std::vector<std::wstring> Names() const
    {
        std::vector<std::wstring> names;
        for (const auto& entry : fs::directory_iterator(FPath)) names.push_back(entry.path().filename().wstring());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path FPath;
};

std::string Fixable()
{
    const auto bytes = samples::MakeSignalConfigFile();
    return std::string(bytes.begin(), bytes.end());
}

std::string Read(const fs::path& File)
{
    std::ifstream in(File, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReplaceWin32, TheFileReadMovedAsideIsKnownAndGoes)
{
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "with a backup" : "without");
        TScratch dir;
        const fs::path file = dir / L"Конфигурация.g0";
        const std::string original = Fixable();
        std::ofstream(file, std::ios::binary) << original;
        TLog log;
        ASSERT_EQ(FixFile({log, nullptr, nullptr}, file, backup, false, false), TFixOutcome::Written)
            << (log.Lines.empty() ? "" : log.Lines.back());
        EXPECT_EQ(log.Lines.back(), "Готово.");
        const std::string fixed = Read(file);
        EXPECT_NE(fixed, original);
        EXPECT_EQ(fixed.size(), original.size());
        std::vector<std::wstring> expected{L"Конфигурация.g0"};
        if (backup) {
            expected.push_back(L"Конфигурация.g0.backup");
            EXPECT_EQ(Read(dir / L"Конфигурация.g0.backup"), original);
        }
        EXPECT_EQ(dir.Names(), expected);
    }
}

TEST(ReplaceWin32, TheFileHeldIsShutToOtherProgramsSaves)
{
    TScratch dir;
    const fs::path file = dir / L"a.g0", theirs = dir / L"theirs.tmp";
    std::ofstream(file, std::ios::binary) << Fixable();
    std::ofstream(theirs, std::ios::binary) << "saved by another program";
    TSourceFile source;
    std::vector<std::uint8_t> data;
    ASSERT_FALSE(source.Open(file, {}, data));
    THandle hold;
    ASSERT_FALSE(source.Reopen(hold));
    // A save by rename, and a write in place, are refused while it is held ...
    EXPECT_FALSE(::MoveFileExW(theirs.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    const HANDLE writer = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
    // ... and readers are welcome.
    std::vector<std::uint8_t> again;
    EXPECT_FALSE(source.ReadAgain(again));
    hold.Reset();
    EXPECT_TRUE(::MoveFileExW(theirs.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
}

// Where another program's file took the name after the read, the file is not
// written and that file stays.
TEST(ReplaceWin32, AFileSavedOverTheOneReadStays)
{
    TScratch dir;
    const fs::path file = dir / L"a.g0", theirs = dir / L"theirs.tmp";
    std::ofstream(file, std::ios::binary) << Fixable();
    std::ofstream(theirs, std::ios::binary) << "saved by another program";
    TSourceFile source;
    std::vector<std::uint8_t> data;
    ASSERT_FALSE(source.Open(file, {}, data));
    ASSERT_TRUE(::MoveFileExW(theirs.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
    data[5] |= 1;
    try {
        ReplaceSource(source, data.data(), data.size(), dir / L"a.g0.backup", nullptr);
        FAIL() << "written";
    } catch (const EFileWriteError& e) {
        EXPECT_EQ(e.Error().Fault, TFsFault::Replaced) << e.what();
    }
    EXPECT_EQ(Read(file), "saved by another program");
    EXPECT_EQ(dir.Names(), std::vector<std::wstring>{L"a.g0"});
}

} // namespace
