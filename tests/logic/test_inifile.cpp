/*
 * Exercises the ini reader and writer through real files: a test puts raw text on disk, opens a
 * TIniFile on it, and checks either the value read or the exact bytes left behind. The fixture
 * gives each test a temporary folder of its own and a path inside it where nothing exists until a
 * write. Expected texts are spelled out in full, so they fix layout and line endings as well as
 * values. The integer parser is tested without a file, and the pipe and device cases are built
 * only off Windows.
 */
#include "logic/IniFile.h"
#include "TempDir.h"

#include <chrono>
#include <climits>
#include <future>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace tkv;
using tkv::test::ReadText;
using tkv::test::WriteText;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    test::TTempDir Dir;
    // Must stay below Dir: members are initialised in order of declaration, and this path is built
    // from Dir.
    std::filesystem::path File = Dir.Path() / "test.ini";
};

TEST_F(IniFileTest, NamesMatchWithoutRegardToCase)
{
    // Both sections hold the same key with different values, so a lookup that ignored the section
    // name would return COM3 for "other" as well.
    WriteText(File, "[connect]\r\nPORT = COM3\r\n[Other]\r\nport=COM9\r\n");
    const TIniFile ini(File);
    EXPECT_EQ(ini.ReadString("Connect", "Port", "x"), "COM3");
    EXPECT_EQ(ini.ReadString("CONNECT", "port", "x"), "COM3");
    EXPECT_EQ(ini.ReadString("other", "Port", "x"), "COM9");
    EXPECT_EQ(ini.ReadString("Connect", "Missing", "x"), "x");
    EXPECT_EQ(ini.ReadString("Missing", "Port", "x"), "x");
}

TEST_F(IniFileTest, MissingFileGivesDefaults)
{
    // The defaults 42 and true are not the zero values of their types, so a reader that answered 0
    // or false for a missing file would fail here.
    const TIniFile ini(Dir.Path() / "none.ini");
    EXPECT_EQ(ini.ReadString("S", "K", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("S", "K", 42), 42);
    EXPECT_TRUE(ini.ReadBool("S", "K", true));
}

TEST_F(IniFileTest, OnlyTheFirstSectionOfANameCounts)
{
    // [S] and [s] are one name, so the second block is hidden: its B=3 is not seen and B reads as
    // the default 0. The write has to add B=4 to the first block, because a value put into the
    // second could not be read back.
    WriteText(File, "[S]\nA=1\n[s]\nA=2\nB=3\n");
    TIniFile ini(File);
    EXPECT_EQ(ini.ReadInteger("S", "A", 0), 1);
    EXPECT_EQ(ini.ReadInteger("S", "B", 0), 0);
    ASSERT_TRUE(ini.WriteInteger("S", "B", 4));
    EXPECT_EQ(ReadText(File), "[S]\nA=1\nB=4\n[s]\nA=2\nB=3\n");
}

TEST(ProfileInteger, Parsing)
{
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    // Hexadecimal text may use all 32 bits and wraps into the signed range, so 0xffffffff gives
    // -1, while decimal text must fit the signed range and 2147483648 is refused. One stray
    // character fails the whole text: "12abc" does not give 12. In the failing rows the value 0 is
    // filler and is not compared.
    const Case cases[] = {
        {"5000", true, 5000},
        {"0x1388", true, 5000},
        {"0X1388", true, 5000},
        {"0xffffffff", true, -1},
        {"-7", true, -7},
        {"+7", true, 7},
        {"-2147483648", true, INT_MIN},
        {"2147483647", true, INT_MAX},
        {"2147483648", false, 0},
        {"0x100000000", false, 0},
        {"0x", false, 0},
        {"0x1g", false, 0},
        {"true", false, 0},
        {"12abc", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1 2", false, 0},
    };
    for (const Case& c : cases) {
        // Starts at a number no row expects, so a parser that reports success without storing a
        // result is caught.
        std::int32_t value = 12345;
        EXPECT_EQ(ParseProfileInteger(c.text, value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST_F(IniFileTest, IntegersAndBooleansFallBackToTheDefault)
{
    WriteText(File, "[S]\nhex=0x10\nword=true\ntwo=2\nzero=0\nempty=\nspaced=  42  \n");
    const TIniFile ini(File);
    EXPECT_EQ(ini.ReadInteger("S", "hex", -1), 16);
    EXPECT_EQ(ini.ReadInteger("S", "word", -1), -1);
    EXPECT_EQ(ini.ReadInteger("S", "empty", -1), -1);
    EXPECT_EQ(ini.ReadInteger("S", "spaced", -1), 42);
    // Asking twice with opposite defaults shows that the word "true" is no boolean here: the text
    // is not an integer, so the default decides. Numbers do count, and any of those tested other
    // than 0 (2 and 0x10) reads as true.
    EXPECT_TRUE(ini.ReadBool("S", "word", true));
    EXPECT_FALSE(ini.ReadBool("S", "word", false));
    EXPECT_TRUE(ini.ReadBool("S", "two", false));
    EXPECT_FALSE(ini.ReadBool("S", "zero", true));
    EXPECT_TRUE(ini.ReadBool("S", "hex", false));
}

TEST_F(IniFileTest, StringsAreCutTo2047Characters)
{
    TIniFile ini(File);
    ASSERT_TRUE(ini.WriteString("S", "Long", std::string(3000, 'a')));
    // 1500 one-byte and 1500 two-byte characters put the limit inside the Cyrillic run. A cut at
    // byte 2047 would keep 547 bytes of that run, an odd number, and split one character in half.
    std::string cyrillic(1500, 'x');
    for (int i = 0; i < 1500; ++i) cyrillic += "Ж";
    ASSERT_TRUE(ini.WriteString("S", "Cyr", cyrillic));
    const TIniFile back(File);
    EXPECT_EQ(back.ReadString("S", "Long", ""), std::string(2047, 'a'));
    // 1500 ASCII and 547 two-byte characters: cut between characters, not bytes.
    const std::string cyr = back.ReadString("S", "Cyr", "");
    EXPECT_EQ(cyr.size(), 1500u + 547u * 2u);
    EXPECT_EQ(cyr.substr(cyr.size() - 2), "Ж");
}

// Every line that is not written stays byte for byte, with its own line ending.
TEST_F(IniFileTest, WritesKeepOtherLinesByteForByte)
{
    struct Case {
        const char* name;
        std::string before;
        std::string section, key, value;
        std::string after;
    };
    // A replaced line keeps everything up to and including its equals sign, so "port = COM1 "
    // becomes "port =COM7" with the old spelling of the key. Added lines take the line ending the
    // file already uses, and a last line without an ending gets one first. A key above the first
    // section belongs to no section, so writing "orphan" to [A] appends a new line there.
    const Case cases[] = {
        {"replace in place, CRLF",
         "; comment\r\n[Connect]\r\nport = COM1 \r\n Other=x\r\n\r\n[TKV]\r\nTKVPath=C:\\a\\\r\n", "CONNECT", "Port",
         "COM7", "; comment\r\n[Connect]\r\nport =COM7\r\n Other=x\r\n\r\n[TKV]\r\nTKVPath=C:\\a\\\r\n"},
        {"append key behind the section's last line, before blank lines", "[Connect]\r\nA=1\r\n\r\n[TKV]\r\nB=2\r\n",
         "connect", "New", "v", "[Connect]\r\nA=1\r\nNew=v\r\n\r\n[TKV]\r\nB=2\r\n"},
        {"append key to the last section without a final line ending", "[A]\nx=1\n[B]\ny=2", "B", "z", "3",
         "[A]\nx=1\n[B]\ny=2\nz=3\n"},
        {"append key to an empty section", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
        {"append section at the end", "[A]\r\nx=1", "B", "k", "v", "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
        {"lines before any section and odd lines stay", "orphan=1\ngarbage line\n[A]\nnoequals\n", "A", "orphan", "2",
         "orphan=1\ngarbage line\n[A]\nnoequals\norphan=2\n"},
        {"byte order mark kept", "\xEF\xBB\xBF[A]\nk=1\n", "a", "K", "2", "\xEF\xBB\xBF[A]\nk=2\n"},
        {"new file", "", "Connect", "Port", "COM1", "[Connect]\nPort=COM1\n"},
    };
    for (const Case& c : cases) {
        // An empty "before" stands for no file at all, not for a file of zero length, so what the
        // previous case left must be removed.
        if (c.before.empty())
            std::filesystem::remove(File);
        else
            WriteText(File, c.before);
        TIniFile ini(File);
        ASSERT_TRUE(ini.WriteString(c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(ReadText(File), c.after) << c.name;
        // Reads through a new object, so the value has to come from the file and not from the one
        // that wrote it.
        EXPECT_EQ(TIniFile(File).ReadString(c.section, c.key, "?"), c.value) << c.name;
    }
}

TEST_F(IniFileTest, EachWriteIsStoredAtOnce)
{
    // One object does all the writes, and the file is compared between them, so a write held back
    // until destruction would fail. Rewriting A last leaves it above B, since an existing key is
    // changed in place.
    TIniFile ini(File);
    ASSERT_TRUE(ini.WriteInteger("S", "A", -5));
    EXPECT_EQ(ReadText(File), "[S]\nA=-5\n");
    ASSERT_TRUE(ini.WriteBool("S", "B", true));
    ASSERT_TRUE(ini.WriteBool("S", "A", false));
    EXPECT_EQ(ReadText(File), "[S]\nA=0\nB=1\n");
}

TEST_F(IniFileTest, FailedWriteReportsFalseAndLeavesNoFile)
{
    // The parent folder is missing too; the write must fail without creating it.
    TIniFile gone(Dir.Path() / "no-such-folder" / "x.ini");
    EXPECT_FALSE(gone.WriteString("S", "K", "V"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path() / "no-such-folder"));

    // A folder in the file's place: the write fails, the folder stays.
    std::filesystem::create_directory(File);
    TIniFile blocked(File);
    EXPECT_FALSE(blocked.WriteString("S", "K", "V"));
    EXPECT_TRUE(std::filesystem::is_directory(File));
}

#ifndef _WIN32
// A settings file is read as any file the program reads: a pipe (which would
// block the start for good), a device or a file far too large (which would be
// read until memory runs out) is no settings file, and every key has its
// default.
TEST_F(IniFileTest, WhatIsNoSettingsFileReadsAsEmpty)
{
    const auto pipe = Dir.Path() / "pipe.ini", zero = Dir.Path() / "zero.ini", huge = Dir.Path() / "huge.ini";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", zero);
    WriteText(huge, "[Connect]\nTimeout=3000\n");
    // The file starts with a valid Timeout=3000, so reading 5000 below proves that it was refused
    // for its size and not merely read in part. The cast comes before the shift because 4 << 30
    // does not fit a 32-bit int.
    std::filesystem::resize_file(huge, std::uintmax_t(4) << 30);
    for (const auto& file : {pipe, zero, huge}) {
        SCOPED_TRACE(file.filename().string());
        // The read runs on its own thread so that the wait for it can be bounded; a read still
        // blocked after ten seconds fails the assertion.
        auto read =
            std::async(std::launch::async, [&] { return TIniFile(file).ReadInteger("Connect", "Timeout", 5000); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(read.get(), 5000);
    }
}
#endif

} // namespace
