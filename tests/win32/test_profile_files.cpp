// The settings files as both systems write them: a file kept by the system's
// profile functions on Windows and by the ini layer elsewhere must come out
// with the same lines, whatever the line ends.
#include "logic/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& File)
{
    std::ifstream in(File, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string WithoutCarriageReturns(std::string Text)
{
    std::erase(Text, '\r');
    return Text;
}

fs::path Fixture(const char* Name)
{
    return fs::path(TKV_FIXTURE_DIR) / Name;
}

class ProfileFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        Dir = fs::temp_directory_path() / ("tkv-profile-" + std::to_string(stamp));
        fs::create_directories(Dir / "appdata" / "Velmorit LTD" / "TKV");
        fs::create_directories(Dir / "appdata" / "Velmorit LTD" / "PD");
        fs::create_directories(Dir / "program");
        tkv::OverrideSettingsFolders(tkv::TSettingsFolders{Dir / "appdata", Dir / "program"});
    }
    void TearDown() override
    {
        tkv::OverrideSettingsFolders(std::nullopt);
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    fs::path StimeFile() const { return Dir / "appdata" / "Velmorit LTD" / "TKV" / "tkv_stime.ini"; }
    fs::path PdFile() const { return Dir / "appdata" / "Velmorit LTD" / "PD" / "tkv_pd.ini"; }

    fs::path Dir;
};

TEST_F(ProfileFiles, FirstRunWritesEveryKeyWithItsDefault)
{
    {
        tkv::TSTSettings settings;
    }
    EXPECT_EQ(WithoutCarriageReturns(ReadText(StimeFile())), ReadText(Fixture("tkv_stime.first-run.ini")));
}

TEST_F(ProfileFiles, DiagnosticConsoleKeysAndSectionsStay)
{
    fs::copy_file(Fixture("tkv_pd.before.ini"), PdFile());
    {
        tkv::TPDSettings settings;
        EXPECT_EQ(settings.TKVPath, "C:\\TKV\\");
        EXPECT_EQ(settings.Timeout, 2000);
    }
    EXPECT_EQ(WithoutCarriageReturns(ReadText(PdFile())), ReadText(Fixture("tkv_pd.after.ini")));
}

// Hexadecimal and non-numeric values, a Boolean of 2, an out-of-range page and
// a Cyrillic folder: read by the program's rules, not the system's integer reader.
TEST_F(ProfileFiles, OddValuesAreReadByTheProgramsRules)
{
    fs::copy_file(Fixture("tkv_stime.odd.before.ini"), StimeFile());
    {
        tkv::TSTSettings settings;
        EXPECT_EQ(settings.Timeout, 5000);
        EXPECT_FALSE(settings.ShowAll);
        EXPECT_TRUE(settings.UserPortName);
        EXPECT_EQ(settings.ActiveTab, 7);
        EXPECT_EQ(settings.Left, -1);
        EXPECT_EQ(settings.PortNumber(), 12);
    }
    EXPECT_EQ(WithoutCarriageReturns(ReadText(StimeFile())), ReadText(Fixture("tkv_stime.odd.after.ini")));
}

} // namespace
