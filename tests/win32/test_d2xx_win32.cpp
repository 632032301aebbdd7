// The adapter library as this process loads it at start: "FTD2XX_2.DLL" before
// "FTD2XX.DLL" (both stand-ins lie beside this program), queried three ways.
#include "ports/D2xx.h"
#include "ports/PortList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tkv;

namespace {

class TTwoPorts : public IPortFacts {
public:
    std::vector<TSerialDevice> SerialDevices() override
    {
        return {{"COM5", "USB Serial Port", true, "FT9ZB"}, {"COM6", "USB Serial Port", true, "Q1"}};
    }
};

TEST(D2xxWin32, SecondNameIsLoadedAndQueriedThreeWays)
{
    TD2xxLibrary& lib = TD2xxLibrary::Instance();
    ASSERT_TRUE(lib.Loaded());
    std::uint32_t count = 0;
    EXPECT_EQ(lib.Count(count), 0);
    EXPECT_EQ(count, 2u);
    std::string text;
    EXPECT_EQ(lib.SerialNumber(1, text), 0);
    EXPECT_EQ(text, "FT9Z");
    EXPECT_EQ(lib.Description(0, text), 0);
    EXPECT_EQ(text, "FTD2XX_2 cable 1");
    // The library's own status comes back for an index it does not know.
    EXPECT_EQ(lib.Description(5, text), 2);
}

TEST(D2xxWin32, AdaptersDescribedByTheLibrary)
{
    TTwoPorts ports;
    std::vector<TItemInfo> list;
    EnumSerialPorts(list, false, ports, TD2xxLibrary::Instance());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Name, "A1");
    EXPECT_EQ(list[1].Name, "COM5");
    EXPECT_EQ(list[1].Description, "FTD2XX_2 cable 2");
    EXPECT_EQ(list[2].Name, "COM6");
    EXPECT_EQ(list[2].Description, "USB Serial Port");
}

} // namespace
