// Port discovery on Windows: the scan of the three device classes on made-up
// SetupAPI answers, and through the shared rules into the port list.
#include "ports/D2xx.h"
#include "ports/PortList.h"
#include "ports/SetupApi_win32.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace tkv;

namespace {

// One device as the fake SetupAPI reports it. An empty optional, or KeyOpens set to false, makes
// the matching call fail, so a test can break one step and leave the others working. The default
// object name lies under Enum\ACPI and not FTDIBUS, so an untouched device passes for an ordinary
// port.
struct TFakeDevice {
    std::optional<std::string> Description = "USB Serial Port";
    bool KeyOpens = true;
    std::optional<std::string> PortName;
    std::optional<std::string> ObjectName =
        std::string("\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Enum\\ACPI\\PNP0501\\1\\Device Parameters");
};

// What makes this an adapter is the object name: the scan takes the serial from after PID_6001+ up
// to the next backslash. SerialPart A12B gives ...PID_6001+A12B\0000\Device Parameters and is read
// back as A12B.
TFakeDevice Ftdi(const std::string& Port, const std::string& SerialPart,
                 const std::string& Description = "USB Serial Port")
{
    TFakeDevice d;
    d.Description = Description;
    d.PortName = Port;
    d.ObjectName = "\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Enum\\FTDIBUS\\VID_0403+PID_6001+" + SerialPart +
                   "\\0000\\Device Parameters";
    return d;
}

TFakeDevice Plain(const std::string& Port, const std::string& Description = "Communications Port")
{
    TFakeDevice d;
    d.Description = Description;
    d.PortName = Port;
    return d;
}

// Answers from Classes and counts what is open. The calls build on each other: OpenClass must
// succeed before SelectDevice, and SelectDevice before the reads, since each follows the pointer
// set by the one before. The pointers lead into Classes, so a test must not change its entries
// while a class is open.
class TFakeSetupApi : public ISetupApi {
public:
    std::map<std::string, std::vector<TFakeDevice>> Classes;
    int OpenKeys = 0, OpenSets = 0;
    std::vector<std::string> ClassesOpened;

    bool OpenClass(const std::string& ClassName) override
    {
        ClassesOpened.push_back(ClassName);
        const auto it = Classes.find(ClassName);
        if (it == Classes.end()) return false;
        FDevices = &it->second;
        ++OpenSets;
        return true;
    }
    void CloseClass() override
    {
        // Only a successful OpenClass counts up, so a close after a failed one would show as -1.
        --OpenSets;
        FDevices = nullptr;
    }
    bool SelectDevice(std::uint32_t Index) override
    {
        if (Index >= FDevices->size()) return false;
        FDevice = &(*FDevices)[Index];
        return true;
    }
    bool ReadDescription(std::string& Description) override
    {
        if (!FDevice->Description) return false;
        Description = *FDevice->Description;
        return true;
    }
    bool OpenDeviceKey() override
    {
        if (!FDevice->KeyOpens) return false;
        ++OpenKeys;
        return true;
    }
    void CloseDeviceKey() override { --OpenKeys; }
    bool ReadPortName(std::string& Name) override
    {
        if (!FDevice->PortName) return false;
        Name = *FDevice->PortName;
        return true;
    }
    bool KeyObjectName(std::string& Name) override
    {
        if (!FDevice->ObjectName) return false;
        Name = *FDevice->ObjectName;
        return true;
    }

private:
    std::vector<TFakeDevice>* FDevices = nullptr;
    TFakeDevice* FDevice = nullptr;
};

class TFakeD2xx : public ID2xx {
public:
    std::vector<std::pair<std::string, std::string>> Adapters; // serial, description
    int Count(std::uint32_t& N) override
    {
        // Leaves N untouched and returns the same -1 that TD2xxLibrary gives when it is not
        // loaded.
        if (!Present) return -1;
        N = std::uint32_t(Adapters.size());
        return 0;
    }
    int SerialNumber(std::uint32_t I, std::string& S) override
    {
        S = Adapters.at(I).first;
        return 0;
    }
    int Description(std::uint32_t I, std::string& D) override
    {
        D = Adapters.at(I).second;
        return 0;
    }
    bool Present = true;
};

std::vector<std::string> Rows(const std::vector<TItemInfo>& Items)
{
    std::vector<std::string> rows;
    for (const TItemInfo& i : Items) rows.push_back(i.Name + " | " + i.Description);
    return rows;
}

TEST(SetupApiScan, ClassesInOrderAndDevicesThatCannotBeReadLeftOut)
{
    TFakeSetupApi api;
    // Each of the next four devices fails in just one call, so a wrong name in the result points
    // to that step. Only the last of them stays in the list.
    TFakeDevice noDescription = Plain("COM9");
    noDescription.Description.reset();
    TFakeDevice noKey = Plain("COM10");
    noKey.KeyOpens = false;
    TFakeDevice noPortName = Plain("x");
    noPortName.PortName.reset();
    TFakeDevice noObjectName = Ftdi("COM11", "A1");
    noObjectName.ObjectName.reset();
    // The names try the range and form of the number: COM0, COM257 and COM1000 lie outside 1 to
    // 256, LPT1 and COM1A are not COM followed by digits alone, and com256 shows that case does
    // not matter and that 256 is still accepted.
    api.Classes["Ports"] = {Plain("COM1"), noDescription,  noKey,           noPortName,
                            noObjectName,  Plain("COM0"),  Plain("COM257"), Plain("COM1000"),
                            Plain("LPT1"), Plain("COM1A"), Plain("com256")};
    api.Classes["Modem"] = {Plain("COM3", "Modem")};

    int processed = 0;
    const auto devices = ScanSerialDevices(api, [&] { ++processed; });
    // Multiport Serial is not in the map and fails to open, yet the scan goes on to the next
    // class.
    EXPECT_EQ(api.ClassesOpened, (std::vector<std::string>{"Multiport Serial", "Modem", "Ports"}));
    // Once per device, also for those left out.
    EXPECT_EQ(processed, 12);
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.Name + (d.IsFtdi ? "*" : ""));
    // A failed object-name query makes an adapter an ordinary port.
    EXPECT_EQ(names, (std::vector<std::string>{"COM3", "COM1", "COM11", "com256"}));
    EXPECT_EQ(api.OpenKeys, 0);
    EXPECT_EQ(api.OpenSets, 0);
}

TEST(SetupApiScan, SerialPartRunsToTheNextDelimiter)
{
    TFakeSetupApi api;
    TFakeDevice noDelimiter = Plain("COM6");
    // The name ends right after the serial, with no backslash to close it. COM6 is then left out
    // altogether, not kept as an ordinary port.
    noDelimiter.ObjectName = "\\REGISTRY\\MACHINE\\ENUM\\FTDIBUS\\VID_0403+PID_6001+A7";
    api.Classes["Ports"] = {Ftdi("COM5", "A12BCDA"), noDelimiter, Ftdi("COM7", "")};
    const auto devices = ScanSerialDevices(api, nullptr);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[0].IsFtdi);
    EXPECT_EQ(devices[0].Serial, "A12BCDA");
    EXPECT_EQ(devices[1].Name, "COM7");
    EXPECT_EQ(devices[1].Serial, "");
}

TEST(SetupApiScan, KeysAndSetsAreClosedWhenTheHookThrows)
{
    TFakeSetupApi api;
    api.Classes["Ports"] = {Plain("COM1")};
    // The exception leaves the scan midway, so the closing has to happen on that way out as well.
    EXPECT_THROW(ScanSerialDevices(api, [] { throw std::runtime_error("stop"); }), std::runtime_error);
    EXPECT_EQ(api.OpenSets, 0);
    EXPECT_EQ(api.OpenKeys, 0);
}

// The scan feeds the shared rules: adapters described by D2XX where a
// serial number matches (first match wins), others only with ShowAll.
TEST(SetupApiScan, ListWithAndWithoutShowAll)
{
    TFakeSetupApi api;
    api.Classes["Ports"] = {Plain("COM1"), Ftdi("COM5", "A12B"), Ftdi("COM6", "Q9"), Plain("COM257")};
    TFakeD2xx d2xx;
    // A1 and A12 both begin the port's serial A12B. A1 comes first and takes COM5, so A12 is left
    // without a port and is listed under its own serial, as is Z7. Q9 matches none of them, so
    // COM6 keeps the system's description.
    d2xx.Adapters = {{"A1", "TKV cable"}, {"A12", "Other cable"}, {"Z7", "D2XX only"}};
    TSetupApiPortFacts facts(api, nullptr);

    std::vector<TItemInfo> list;
    EnumSerialPorts(list, false, facts, d2xx);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"COM5 | TKV cable", "A12 | Other cable", "Z7 | D2XX only",
                                                    "COM6 | USB Serial Port"}));
    list.clear();
    EnumSerialPorts(list, true, facts, d2xx);
    // ShowAll adds only COM1, in scan order before COM6; COM257 is out of range and stays out here
    // too.
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"COM5 | TKV cable", "A12 | Other cable", "Z7 | D2XX only",
                                                    "COM1 | Communications Port", "COM6 | USB Serial Port"}));

    // Without the library: adapters keep the system's description.
    d2xx.Present = false;
    list.clear();
    EnumSerialPorts(list, false, facts, d2xx);
    EXPECT_EQ(Rows(list), (std::vector<std::string>{"COM5 | USB Serial Port", "COM6 | USB Serial Port"}));
}

// Under Wine there is no D2XX library; the system's scan must still end cleanly.
TEST(SetupApiScan, SystemScanAndLibraryRunWithoutDevices)
{
    std::uint32_t count = 0;
    if (!TD2xxLibrary::Instance().Loaded()) {
        EXPECT_EQ(TD2xxLibrary::Instance().Count(count), -1);
    }
    std::vector<TItemInfo> list;
    // The hook outlives this call, so it is taken back below; otherwise a later scan could still
    // run it.
    SetPortScanMessageHook([] {});
    EXPECT_NO_THROW(EnumSerialPorts(list, true));
    SetPortScanMessageHook(nullptr);
}

} // namespace
