/*
 * Checks the mapping between COM names and device nodes in both directions, along with the parsing
 * of a number out of a name. Two tests work on plain tables of input and expected result; the
 * third uses a fixture that makes a temporary folder of links and announces it through an
 * environment variable. Entries in that folder win over the built-in ranges. The environment
 * belongs to the whole process, so the range test clears the variable and the fixture unsets it on
 * teardown.
 */
#include "link/PortNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tkv;

namespace {

// A temporary link folder named by the environment for one test.
class PortNamesLinkDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array, not a string literal.
        char tmpl[] = "/tmp/tkv-ports-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        Dir = tmpl;
        setenv(kPortDirVariable, Dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv(kPortDirVariable);
        fs::remove_all(Dir);
    }
    fs::path Dir;
};

} // namespace

TEST(PortNames, NumberOfName)
{
    struct Case {
        const char* Name;
        int Number;
    } cases[] = {
        {"COM1", 1}, {"com7", 7},  {"Com12", 12}, {"//./COM3", 3}, {"\\\\.\\COM40", 40},
        {"COM", -1}, {"COM0", -1}, {"COM01", -1}, {"COM3x", -1},   {"/dev/ttyS0", -1},
        {"", -1},    {"//./", -1}, {"XCOM3", -1}, {"COM-1", -1},   {"COM9999999", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(ComNumberOfName(c.Name), c.Number) << c.Name;
}

TEST(PortNames, BuiltInRanges)
{
    // A folder set in the environment could hold entries that take precedence. The ranges hold 32
    // names each: COM36 gives 36 - 33 = 3, so ttyUSB3.
    unsetenv(kPortDirVariable);
    struct Case {
        const char* Name;
        const char* Path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com32", "/dev/ttyS31"},
        {"COM33", "/dev/ttyUSB0"},
        {"COM36", "/dev/ttyUSB3"},
        {"COM64", "/dev/ttyUSB31"},
        {"COM65", "/dev/ttyACM0"},
        {"COM96", "/dev/ttyACM31"},
        {"//./COM2", "/dev/ttyS1"},
        {"\\\\.\\COM34", "/dev/ttyUSB1"},
        // Outside the ranges or not a COM name: used as it stands.
        {"COM97", "COM97"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"COM0", "COM0"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolvePortPath(c.Name), fs::path(c.Path)) << c.Name;

    struct Back {
        const char* Node;
        const char* Name;
    } back[] = {
        {"/dev/ttyS0", "COM1"},     {"/dev/ttyS31", "COM32"}, {"/dev/ttyUSB3", "COM36"}, {"/dev/ttyACM0", "COM65"},
        {"/dev/ttyACM31", "COM96"}, {"/dev/ttyS32", ""},      {"/dev/ttyUSB", ""},       {"/dev/ttyS01", ""},
        {"/dev/ttyUSB3x", ""},      {"/dev/pts/3", ""},       {"/dev/ttyS", ""},
    };
    // The way back accepts only a node's exact spelling within its range: ttyS32, ttyS01 and a
    // bare ttyUSB get an empty name.
    for (const Back& b : back) EXPECT_EQ(ComNameOfDevice(b.Node), b.Name) << b.Node;
}

TEST_F(PortNamesLinkDir, LinkFolderComesFirst)
{
    fs::path target = Dir / "node";
    std::ofstream(target).put('x');
    fs::create_symlink(target, Dir / "com1");
    fs::create_symlink(target, Dir / "com70");

    EXPECT_EQ(ResolvePortPath("COM1"), Dir / "com1");
    EXPECT_EQ(ResolvePortPath("//./com70"), Dir / "com70");
    EXPECT_EQ(ResolvePortPath("\\\\.\\COM70"), Dir / "com70");
    // No entry: the built-in names still apply.
    EXPECT_EQ(ResolvePortPath("COM2"), fs::path("/dev/ttyS1"));

    // A dangling link is an entry too: opening it then fails as a missing port.
    fs::create_symlink(Dir / "gone", Dir / "com5");
    EXPECT_EQ(ResolvePortPath("COM5"), Dir / "com5");

    // Reverse: the node behind a link has the link's name.
    std::string name = ComNameOfDevice(target);
    // Both com1 and com70 lead to this node, so either name is right.
    EXPECT_TRUE(name == "COM1" || name == "COM70") << name;
    EXPECT_EQ(ComNameOfDevice(Dir / "com70"), "COM70");
    EXPECT_EQ(ComNameOfDevice("/dev/ttyUSB3"), "COM36");
    EXPECT_EQ(ComNameOfDevice(Dir / "other"), "");
}
