// What this machine's serial devices look like to the discovery: records from
// sysfs (a fake tree here), their COM names, descriptions and FTDI marks, and
// the ptys of the port link folder.
#include "PtyPorts.h"
#include "ports/SystemPorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace fs = std::filesystem;
using namespace tkv;
using namespace tkv::test;

namespace {

// The expected side of a comparison, with the fields in the order the tables below list them.
struct TExpectDevice {
    std::string Name, Description;
    bool IsFtdi;
    std::string Serial;
};

void ExpectDevices(const std::vector<TSerialDevice>& got, const std::vector<TExpectDevice>& want)
{
    // ASSERT leaves only this helper, before the loop can index past the shorter list; the calling
    // test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Name, want[i].Name) << i;
        EXPECT_EQ(got[i].Description, want[i].Description) << i;
        EXPECT_EQ(got[i].IsFtdi, want[i].IsFtdi) << i;
        EXPECT_EQ(got[i].Serial, want[i].Serial) << i;
    }
}

TEST(SystemPorts, RecordToDevice)
{
    TPtyPorts noLinks; // an empty link folder: only the fixed ranges name ports
    // A complete FTDI record as the base. Each USB case below changes just the fields it is about,
    // so a different result can be traced to them.
    auto usb = [] {
        TTtyRecord r;
        r.KernelName = "ttyUSB0";
        r.DevNode = "/dev/ttyUSB0";
        r.HasDevice = true;
        r.Driver = "ftdi_sio";
        r.UsbVendor = "0403";
        r.UsbProduct = "6001";
        r.UsbSerial = "A50285BI";
        r.UsbProductName = "FT232R USB UART";
        return r;
    };
    struct {
        const char* What;
        TTtyRecord Record;
        // Empty when the record must not become a port at all.
        std::optional<TExpectDevice> Want;
    } cases[] = {
        {"sysfs only", usb(), TExpectDevice{"COM33", "FT232R USB UART", true, "A50285BI"}},
        {"database wins",
         [&] {
             TTtyRecord r = usb();
             // Three sources now offer a description: the database name wins over Model, and Model
             // over the product name from sysfs, as the next case shows.
             r.ModelFromDatabase = "FT232 Serial (UART) IC";
             r.Model = "FT232R_USB_UART";
             // Differs from UsbSerial in its last letter, so the result shows which of the two
             // serials was taken.
             r.SerialShort = "A50285BJ";
             return r;
         }(),
         TExpectDevice{"COM33", "FT232 Serial (UART) IC", true, "A50285BJ"}},
        {"model without database name",
         [&] {
             TTtyRecord r = usb();
             r.Model = "FT232R_USB_UART";
             return r;
         }(),
         TExpectDevice{"COM33", "FT232R_USB_UART", true, "A50285BI"}},
        {"database ids decide, any case",
         [&] {
             TTtyRecord r = usb();
             // This vendor alone would not count as FTDI; the mark in the result comes from
             // VendorId and ModelId, which take precedence.
             r.UsbVendor = "10c4";
             r.VendorId = "0403";
             r.ModelId = "6001";
             return r;
         }(),
         TExpectDevice{"COM33", "FT232R USB UART", true, "A50285BI"}},
        {"other FTDI product",
         [&] {
             TTtyRecord r = usb();
             // The FTDI vendor is not enough: with this product the port keeps its name and
             // description but loses the mark, and its serial is left out with it.
             r.UsbProduct = "6010";
             return r;
         }(),
         TExpectDevice{"COM33", "FT232R USB UART", false, ""}},
        {"driver name as last resort",
         [] {
             TTtyRecord r;
             // ttyACM names start at COM65 for ttyACM0, so number 2 gives 65 + 2 = COM67. No
             // product text is set, which leaves the driver as the description.
             r.KernelName = "ttyACM2";
             r.DevNode = "/dev/ttyACM2";
             r.HasDevice = true;
             r.Driver = "cdc_acm";
             return r;
         }(),
         TExpectDevice{"COM67", "cdc_acm", false, ""}},
        {"empty UART slot",
         [] {
             TTtyRecord r;
             r.KernelName = "ttyS3";
             r.DevNode = "/dev/ttyS3";
             r.HasDevice = true;
             // The name and HasDevice would both allow a port; type 0 is what rules the slot out.
             r.PortType = "0";
             return r;
         }(),
         std::nullopt},
        {"virtual console",
         [] {
             TTtyRecord r;
             // HasDevice is left unset here, and that alone keeps the record from becoming a port.
             r.KernelName = "ttyS4"; // even in a COM range
             r.DevNode = "/dev/ttyS4";
             return r;
         }(),
         std::nullopt},
        {"no COM name",
         [] {
             TTtyRecord r;
             // A real device, but its name lies in none of the fixed ranges and the empty link
             // folder offers no name for it.
             r.KernelName = "ttyAMA0";
             r.DevNode = "/dev/ttyAMA0";
             r.HasDevice = true;
             return r;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        std::optional<TSerialDevice> got = SerialDeviceOf(c.Record);
        // Must stop the case on a mismatch, because the next line dereferences both optionals.
        ASSERT_EQ(got.has_value(), c.Want.has_value());
        if (got) ExpectDevices({*got}, {*c.Want});
    }
}

// A small sysfs: an FTDI adapter, a CDC modem, two legacy UART slots (one
// empty) and a virtual console.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/tkv_sysfs_XXXXXX";
        Root = mkdtemp(tmpl);
        fs::path usb1 = Root / "devices/pci0000:00/usb1";
        UsbDevice(usb1 / "1-1", "0403", "6001", "FTA111", "FT232R USB UART");
        // The adapter's id files lie two levels above this port folder, while those of the modem
        // below lie one level above its interface. The reader has to climb to find them in either
        // case.
        fs::path port = usb1 / "1-1/1-1:1.0/ttyUSB0";
        Tty("ttyUSB0", port / "tty/ttyUSB0", port, "ftdi_sio", "");
        // Empty strings leave out the serial and product files, so ttyACM0 ends up described by
        // its driver.
        UsbDevice(usb1 / "1-2", "2341", "0043", "", "");
        Tty("ttyACM0", usb1 / "1-2/1-2:1.0/tty/ttyACM0", usb1 / "1-2/1-2:1.0", "cdc_acm", "");
        fs::path uart = Root / "devices/platform/serial8250";
        // ttyS0 as newer kernels show it: behind serial-base port devices.
        fs::path basePort = uart / "serial8250:0/serial8250:0.0";
        Tty("ttyS0", basePort / "tty/ttyS0", basePort, "port", "4");
        fs::create_directories(Root / "bus/serial-base");
        // Has to follow the Tty call above, which creates the folders these links are placed in.
        fs::create_symlink(Root / "bus/serial-base", basePort / "subsystem");
        fs::create_symlink(Root / "bus/serial-base", basePort.parent_path() / "subsystem");
        // Besides the empty slot, this call creates the driver link on the shared uart folder.
        // ttyS0 is expected to be described as serial8250, the driver found there, and not as
        // "port", the driver of its own device.
        Tty("ttyS1", uart / "tty/ttyS1", uart, "serial8250", "0");
        Tty("tty0", Root / "devices/virtual/tty/tty0", {}, "", "");
    }
    void TearDown() override { fs::remove_all(Root); }

    static void Write(const fs::path& f, const std::string& text)
    {
        fs::create_directories(f.parent_path());
        // The line break imitates sysfs, so the reader must strip it for ids such as "0403" to
        // compare equal.
        std::ofstream(f) << text << "\n";
    }
    void UsbDevice(const fs::path& dir, const char* vid, const char* pid, const char* serial, const char* product)
    {
        Write(dir / "idVendor", vid);
        Write(dir / "idProduct", pid);
        if (*serial) Write(dir / "serial", serial);
        if (*product) Write(dir / "product", product);
    }
    void Tty(const std::string& name, const fs::path& dir, const fs::path& device, const std::string& driver,
             const std::string& type)
    {
        // In these trees dir lies below device, so writing this file also creates the device
        // folder that receives the driver link further down.
        Write(dir / "uevent", "MAJOR=4\nMINOR=0\nDEVNAME=" + name);
        if (!type.empty()) Write(dir / "type", type);
        if (!device.empty()) {
            fs::create_symlink(device, dir / "device");
            fs::path drv = Root / "bus/drivers" / driver;
            fs::create_directories(drv);
            // symlink_status looks at the link itself, not its target. The check allows several
            // ttys to share one device, since create_symlink throws when the link already exists.
            if (!fs::exists(fs::symlink_status(device / "driver"))) fs::create_symlink(drv, device / "driver");
        }
        fs::create_directories(Root / "class/tty");
        fs::create_symlink(dir, Root / "class/tty" / name);
    }

    fs::path Root;
};

TEST_F(FakeSysfs, RecordsFromSysfsGiveTheSerialDevices)
{
    TPtyPorts noLinks;
    std::vector<TTtyRecord> records = ReadTtyRecordsSysfs(Root);
    // The four are ttyUSB0, ttyACM0, ttyS0 and ttyS1. The empty slot is still a record at this
    // stage; SerialDeviceOf drops it, which leaves three devices below.
    ASSERT_EQ(records.size(), 4u); // not the virtual console

    auto usb = std::find_if(records.begin(), records.end(), [](auto& r) { return r.KernelName == "ttyUSB0"; });
    ASSERT_NE(usb, records.end());
    EXPECT_EQ(usb->DevNode, "/dev/ttyUSB0");
    EXPECT_EQ(usb->Driver, "ftdi_sio");
    EXPECT_EQ(usb->UsbVendor, "0403");
    EXPECT_EQ(usb->UsbSerial, "FTA111");

    std::vector<TSerialDevice> devices;
    for (const TTtyRecord& r : records)
        if (auto d = SerialDeviceOf(r)) devices.push_back(*d);
    // The order follows the kernel names, ttyACM0, ttyS0, ttyUSB0, and not the COM numbers 65, 1
    // and 33.
    ExpectDevices(devices, {{"COM65", "cdc_acm", false, ""},
                            {"COM1", "serial8250", false, ""},
                            {"COM33", "FT232R USB UART", true, "FTA111"}});
}

TEST_F(FakeSysfs, MissingTreeGivesNothing)
{
    // A missing tree is an empty result, not an exception.
    EXPECT_TRUE(ReadTtyRecordsSysfs(Root / "nowhere").empty());
}

TEST(SystemPorts, PtysInTheLinkFolderArePorts)
{
    TPtyPorts ports;
    ports.Add(12);
    ports.Add(3);
    ports.Add(0);                                              // no such port number
    fs::create_symlink("/etc/hostname", ports.Dir() / "com5"); // not a pty
    // Points to the same pty as com3, so only its name, which is not of the form comN, can keep it
    // out of the list.
    std::filesystem::create_symlink(fs::read_symlink(ports.Dir() / "com3"), ports.Dir() / "tty7");

    // Sorted by number, though COM12 was added first.
    ExpectDevices(PseudoTerminalPorts(),
                  {{"COM3", "Псевдотерминал", false, ""}, {"COM12", "Псевдотерминал", false, ""}});

    // And they reach the port list with ShowAll on only.
    auto listed = [](bool showAll) {
        std::vector<TItemInfo> list;
        EnumSerialPorts(list, showAll);
        // Counts one exact entry instead of comparing the whole list, because this call also reads
        // the real devices of the machine running the test.
        return std::count_if(list.begin(), list.end(),
                             [](auto& e) { return e.Name == "COM12" && e.Description == "Псевдотерминал"; });
    };
    EXPECT_EQ(listed(true), 1);
    EXPECT_EQ(listed(false), 0);
}

TEST(SystemPorts, NoLinkFolderNoPtys)
{
    TPtyPorts ports;
    ports.Add(4);
    // The folder and its com4 link still exist, so an empty result shows that ptys are found only
    // through the variable. The destructor of ports then restores whatever value was set before
    // the test.
    unsetenv(kPortDirVariable);
    EXPECT_TRUE(PseudoTerminalPorts().empty());
}

} // namespace
