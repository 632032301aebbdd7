// The rules that turn the system's serial devices and the D2XX adapters into
// the port list, on tables of fake devices.
#include "FakePorts.h"
#include "ports/D2xx.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tkv;
using namespace tkv::test;

namespace tkv {
// Lets EXPECT_EQ compare whole entry lists. It has to live in namespace tkv, where
// argument-dependent lookup finds it from inside std::vector's comparison.
inline bool operator==(const TItemInfo& a, const TItemInfo& b)
{
    return a.Name == b.Name && a.Description == b.Description;
}
// GoogleTest finds this by argument-dependent lookup too and prints readable entries on failure
// instead of raw bytes.
inline void PrintTo(const TItemInfo& e, std::ostream* os)
{
    *os << "{" << e.Name << ", " << e.Description << "}";
}
} // namespace tkv

namespace {

std::vector<TItemInfo> Build(TFakeFacts& facts, TFakeD2xx& d2xx, bool showAll)
{
    return BuildPortEntries(facts, d2xx, showAll);
}

TEST(PortRules, ValidPortNames)
{
    // The number must lie in 1 to 256 and the case of the prefix does not matter. Leading zeros
    // are accepted as long as the value is not zero: COM001 passes and COM000 fails.
    struct {
        const char* Name;
        bool Valid;
    } cases[] = {
        {"COM1", true},    {"COM256", true},   {"com7", true},   {"CoM12", true},   {"COM001", true}, {"COM0", false},
        {"COM257", false}, {"COM1000", false}, {"LPT1", false},  {"COM1A", false},  {"COM", false},   {"", false},
        {"COM 1", false},  {"CON1", false},    {"COM-1", false}, {"COM000", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidPortName(c.Name), c.Valid) << c.Name;
}

TEST(PortRules, WithoutD2xxFtdiPortsKeepSystemDescriptionAndShowAllAddsTheRest)
{
    TFakeFacts facts;
    facts.Devices = {Plain("COM1"), Ftdi("COM5", "A7XK2", "FT232R USB UART"), Plain("COM33", "cdc_acm")};
    TFakeD2xx d2xx;
    d2xx.Present = false;

    // The FTDI port is listed even when the library is absent, with the text the system gave it;
    // plain ports wait for showAll.
    EXPECT_EQ(Build(facts, d2xx, false), (std::vector<TItemInfo>{{"COM5", "FT232R USB UART"}}));
    EXPECT_EQ(
        Build(facts, d2xx, true),
        (std::vector<TItemInfo>{{"COM1", "Communications Port"}, {"COM5", "FT232R USB UART"}, {"COM33", "cdc_acm"}}));
    // Without the library only the count is asked.
    EXPECT_EQ(d2xx.Calls, (std::vector<std::string>{"count", "count"}));
}

TEST(PortRules, EachAdapterDescribesThePortWhoseSerialContainsItsOwn)
{
    TFakeFacts facts;
    // The system's serials carry one more letter than the adapters' own, so "FTB222A" has to match
    // "FTB222" by containment, not equality. The ports stand in the opposite order to the
    // adapters, which shows whose order the result follows.
    facts.Devices = {Plain("COM1"), Ftdi("COM7", "FTB222A"), Ftdi("COM4", "FTA111A")};
    TFakeD2xx d2xx;
    d2xx.Adapters = {{"FTA111", "Signal cable A"}, {"FTB222", "Signal cable B"}};

    // D2XX entries first in index order, under the port names they matched.
    EXPECT_EQ(Build(facts, d2xx, false),
              (std::vector<TItemInfo>{{"COM4", "Signal cable A"}, {"COM7", "Signal cable B"}}));
    // COM1 is first among the devices but comes last here, because plain ports are added after the
    // adapter entries.
    EXPECT_EQ(Build(facts, d2xx, true),
              (std::vector<TItemInfo>{
                  {"COM4", "Signal cable A"}, {"COM7", "Signal cable B"}, {"COM1", "Communications Port"}}));
}

TEST(PortRules, SerialContainedInAnotherGoesToTheFirstMatchingEntry)
{
    TFakeFacts facts;
    facts.Devices = {Ftdi("COM3", "A12"), Ftdi("COM9", "A1")};
    TFakeD2xx d2xx;
    d2xx.Adapters = {{"A1", "first"}, {"A12", "second"}};

    // "A1" occurs in "A12", so COM3 takes the first adapter; COM9 ("A1") then
    // finds no entry named inside it and gets the system's description, and
    // adapter A12 stays under its serial number.
    EXPECT_EQ(Build(facts, d2xx, false),
              (std::vector<TItemInfo>{{"COM3", "first"}, {"A12", "second"}, {"COM9", "USB Serial Port"}}));
}

TEST(PortRules, AdapterWithoutPortStaysUnderItsSerialNumber)
{
    TFakeFacts facts;
    facts.Devices = {Plain("COM1")};
    TFakeD2xx d2xx;
    d2xx.Adapters = {{"FTX9Z", "D2XX only"}};
    // The entry appears without showAll, and its name is a serial number that would not pass as a
    // port name.
    EXPECT_EQ(Build(facts, d2xx, false), (std::vector<TItemInfo>{{"FTX9Z", "D2XX only"}}));
}

TEST(PortRules, AdapterIsSkippedWhenAQueryFailsAndSerialIsAskedOnlyAfterDescription)
{
    TFakeFacts facts;
    TFakeD2xx d2xx;
    // The numbers are the serial status, then the description status. S0 fails its description
    // with 4, so its serial is never asked; S1 gives a description but fails its serial with 2.
    // Only S2 answers both.
    d2xx.Adapters = {{"S0", "D0", 0, 4}, {"S1", "D1", 2, 0}, {"S2", "D2"}};
    EXPECT_EQ(Build(facts, d2xx, false), (std::vector<TItemInfo>{{"S2", "D2"}}));
    EXPECT_EQ(d2xx.Calls, (std::vector<std::string>{"count", "desc0", "desc1", "serial1", "desc2", "serial2"}));
}

TEST(PortRules, InvalidNamesAreNeverListed)
{
    TFakeD2xx d2xx;
    d2xx.Present = false;
    for (const char* bad : {"COM0", "COM257", "COM1000", "LPT1", "COM1A"}) {
        TFakeFacts facts;
        // Each bad name is offered both as a plain and as an FTDI device, so neither way into the
        // list can skip the name check.
        facts.Devices = {Plain(bad), Ftdi(bad, "FT1")};
        for (bool showAll : {false, true}) EXPECT_TRUE(Build(facts, d2xx, showAll).empty()) << bad << showAll;
    }
}

TEST(PortRules, FtdiWithoutSerialAndEmptyD2xxSerialMatchNothing)
{
    TFakeFacts facts;
    facts.Devices = {Ftdi("COM8", "")};
    TFakeD2xx d2xx;
    d2xx.Adapters = {{"", "nameless"}};
    // Every string contains the empty string, so a bare substring search would hand the nameless
    // adapter to COM8. The two stay separate entries instead, and COM8 keeps the system's
    // description.
    EXPECT_EQ(Build(facts, d2xx, false), (std::vector<TItemInfo>{{"", "nameless"}, {"COM8", "USB Serial Port"}}));
}

TEST(PortRules, DuplicatesAreKeptAndEnumAppends)
{
    TFakeFacts facts;
    facts.Devices = {Plain("COM2"), Plain("COM2", "again")};
    TFakeD2xx d2xx;
    d2xx.Present = false;
    // The entry already in the list must survive, since EnumSerialPorts adds to the caller's list
    // and does not clear it.
    std::vector<TItemInfo> list{{"keep", "me"}};
    EnumSerialPorts(list, true, facts, d2xx);
    EXPECT_EQ(list, (std::vector<TItemInfo>{{"keep", "me"}, {"COM2", "Communications Port"}, {"COM2", "again"}}));
}

// FT_ListDevices stand-in: answers from a table, records what it was asked.
struct TListDevicesTable {
    std::uint32_t Status = 0;
    std::uint64_t Count = 0;
    const char* Text = "";
    std::size_t TextBytes = 0; // copied without a terminator when longer than Text
    std::uintptr_t LastIndex = 0;
    unsigned long LastFlags = 0;
} g_table;

// The meaning of the arguments depends on the flags. For a count, arg1 points to the number to
// fill; for a text, arg1 is the adapter index itself cast to a pointer, and arg2 is the caller's
// buffer.
std::uint32_t FakeListDevices(void* arg1, void* arg2, unsigned long flags)
{
    g_table.LastFlags = flags;
    if (flags == kFtListNumberOnly) {
        // A library with a 32-bit DWORD writes only 4 bytes.
        std::uint32_t n = static_cast<std::uint32_t>(g_table.Count);
        std::memcpy(arg1, &n, sizeof n);
    } else {
        g_table.LastIndex = reinterpret_cast<std::uintptr_t>(arg1);
        // The length is not checked against the buffer, so the caller's buffer must hold the
        // longest text used here, 80 bytes.
        std::memcpy(arg2, g_table.Text, g_table.TextBytes);
    }
    return g_table.Status;
}

TEST(D2xxLibrary, QueriesDecodeTheLibrarysAnswers)
{
    TD2xxLibrary lib(FakeListDevices);
    ASSERT_TRUE(lib.Loaded());

    // The table is global and outlives a test, so it is reset before use; later steps change only
    // the fields they name.
    g_table = {};
    g_table.Count = 3;
    // A starting value other than the expected 3 shows that the query really wrote the count.
    std::uint32_t n = 99;
    EXPECT_EQ(lib.Count(n), 0);
    EXPECT_EQ(n, 3u);

    // A serial number fills its 16 characters without a terminator.
    g_table.Text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // All 26 letters are delivered without a terminator, and the result must stop after the 16th,
    // P.
    g_table.TextBytes = 26;
    std::string s;
    EXPECT_EQ(lib.SerialNumber(2, s), 0);
    EXPECT_EQ(s, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(g_table.LastIndex, 2u);
    EXPECT_EQ(g_table.LastFlags, 0x40000001UL);

    // The table keeps only a pointer into this string, so it must live until Text is set again
    // below. Its 80 characters are cut to 64.
    const std::string longText(80, 'x');
    g_table.Text = longText.c_str();
    g_table.TextBytes = longText.size();
    EXPECT_EQ(lib.Description(1, s), 0);
    EXPECT_EQ(s, std::string(64, 'x'));
    EXPECT_EQ(g_table.LastFlags, 0x40000002UL);

    g_table.Text = "FT232R\0junk";
    // Six letters, the zero and four letters of junk make 11 bytes; the text must end at the zero,
    // not at the number of bytes copied.
    g_table.TextBytes = 11;
    EXPECT_EQ(lib.Description(0, s), 0);
    EXPECT_EQ(s, "FT232R");

    // A failed query passes its status on and leaves the text alone.
    g_table.Status = 4;
    s = "before";
    EXPECT_EQ(lib.SerialNumber(0, s), 4);
    EXPECT_EQ(s, "before");
    n = 7;
    EXPECT_EQ(lib.Count(n), 4);
    EXPECT_EQ(n, 7u);
}

TEST(D2xxLibrary, WithoutEntryPointEveryQueryGivesMinusOne)
{
    // The null entry point must never be called: each query answers -1 by itself, which discovery
    // takes as no library.
    TD2xxLibrary lib(nullptr);
    std::uint32_t n = 0;
    std::string s;
    EXPECT_FALSE(lib.Loaded());
    EXPECT_EQ(lib.Count(n), -1);
    EXPECT_EQ(lib.SerialNumber(0, s), -1);
    EXPECT_EQ(lib.Description(0, s), -1);
}

} // namespace
