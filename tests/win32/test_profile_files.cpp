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

// The file's text as UTF-8 without carriage returns, whether it was written
// as UTF-16 with its mark (the program's own file on Windows) or as bytes.
std::string DecodedText(const fs::path& File)
{
    const std::string bytes = ReadText(File);
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) return WithoutCarriageReturns(bytes);
    std::string out;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        char32_t c = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low =
                static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return WithoutCarriageReturns(out);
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
    EXPECT_EQ(DecodedText(StimeFile()), ReadText(Fixture("tkv_stime.first-run.ini")));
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
    EXPECT_EQ(DecodedText(StimeFile()), ReadText(Fixture("tkv_stime.odd.after.ini")));
}

// The program's own file keeps a Cyrillic folder whatever the system's ANSI
// code page (an English Windows writes "???" there otherwise), and an older
// file keeps its other lines; the console's file stays as its program writes it.
TEST_F(ProfileFiles, OwnFileKeepsAnyFolderName)
{
    std::ofstream(StimeFile(), std::ios::binary) << "[Connect]\r\nPort=COM3\r\n[Other]\r\nKey=Value\r\n";
    std::ofstream(PdFile(), std::ios::binary) << "[Connect]\r\nPort=COM4\r\n";
    const std::string folder = "Z:\\Объекты\\Станция «Южная» ẞ\\";
    {
        tkv::TPDSettings pd;
        tkv::TSTSettings settings;
        settings.LastDir = folder;
    }
    {
        tkv::TSTSettings settings;
        EXPECT_EQ(settings.LastDir, folder);
        EXPECT_EQ(settings.Port, "COM3");
    }
    EXPECT_NE(DecodedText(StimeFile()).find("[Other]\nKey=Value\n"), std::string::npos) << DecodedText(StimeFile());
#ifdef _WIN32
    EXPECT_EQ(ReadText(StimeFile()).compare(0, 2, "\xFF\xFE"), 0) << "UTF-16 with its mark";
#endif
    EXPECT_EQ(ReadText(PdFile()).rfind("[Connect]", 0), 0u) << "no mark in the console's file";
}

} // namespace
