/*
 * Turns what the kernel knows of tty devices into serial devices with COM names. SerialDevices
 * takes records from udev, or from sysfs when udev gives none, passes each through SerialDeviceOf,
 * and puts the linked pseudo terminals behind them. The readers only gather raw facts; the
 * decisions on what counts as a port and as an FTDI adapter are made in SerialDeviceOf, so both
 * sources follow the same rules.
 */
#include "SystemPorts.h"

#include "Messages.h"
#include "base/Text.h"
#include "link/PortNames.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace tkv {

namespace {

// Returns a reference, not a copy: either to one of the strings pointed at, which must outlive the
// result, or to a static empty string when all are empty.
const std::string& FirstNonEmpty(std::initializer_list<const std::string*> Values)
{
    static const std::string empty;
    for (const std::string* v : Values)
        if (!v->empty()) return *v;
    return empty;
}

// First line of a sysfs attribute, without the line end.
std::string ReadAttribute(const fs::path& File)
{
    std::ifstream in(File);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The key must be followed directly by "=", so asking for DEVNAME passes over a line such as
// "DEVNAME2=x". From "DEVNAME=ttyUSB0" it returns "ttyUSB0"; a missing file or key gives an empty
// string.
std::string UeventValue(const fs::path& Dir, const std::string& Key)
{
    std::ifstream in(Dir / "uevent");
    std::string line;
    while (std::getline(in, line))
        if (line.size() > Key.size() && line.compare(0, Key.size(), Key) == 0 && line[Key.size()] == '=')
            return line.substr(Key.size() + 1);
    return {};
}

} // namespace

std::optional<TSerialDevice> SerialDeviceOf(const TTtyRecord& Record)
{
    if (!Record.HasDevice || Record.PortType == "0") return std::nullopt;
    TSerialDevice dev;
    dev.Name = ComNameOfDevice(Record.DevNode);
    if (dev.Name.empty()) return std::nullopt;
    // From the most readable text to the least: a database or device model name first, the kernel
    // name as the last resort.
    dev.Description = FirstNonEmpty(
        {&Record.ModelFromDatabase, &Record.Model, &Record.UsbProductName, &Record.Driver, &Record.KernelName});
    const std::string& vendor = FirstNonEmpty({&Record.VendorId, &Record.UsbVendor});
    const std::string& product = FirstNonEmpty({&Record.ModelId, &Record.UsbProduct});
    // Vendor and product must both fit, as either number alone also belongs to other devices. The
    // udev values win over the sysfs attributes when both are there.
    dev.IsFtdi = EqualNoCase(vendor, "0403") && EqualNoCase(product, "6001");
    if (dev.IsFtdi) dev.Serial = FirstNonEmpty({&Record.SerialShort, &Record.UsbSerial});
    return dev;
}

std::vector<TTtyRecord> ReadTtyRecordsSysfs(const fs::path& SysRoot)
{
    std::vector<TTtyRecord> records;
    std::error_code ec;
    // Resolved like the device paths below, so that the climb through the parents can recognise
    // this directory and stop there.
    const fs::path devicesRoot = fs::weakly_canonical(SysRoot / "devices", ec);
    ec.clear();
    for (fs::directory_iterator it(SysRoot / "class" / "tty", ec), end; !ec && it != end; it.increment(ec)) {
        TTtyRecord r;
        fs::path dir = it->path();
        // Virtual terminals have no device behind them and are no ports.
        std::error_code dec;
        fs::path device = fs::canonical(dir / "device", dec);
        if (dec) continue;
        r.HasDevice = true;
        r.KernelName = dir.filename().string();
        std::string devName = UeventValue(dir, "DEVNAME");
        r.DevNode = fs::path("/dev") / (devName.empty() ? r.KernelName : devName);
        r.PortType = ReadAttribute(dir / "type");
        // Newer kernels put serial-base port devices between a UART and
        // its tty; the UART's driver names the hardware.
        fs::path named = device;
        // Climbs one parent per serial-base level. Where the link cannot be read, the path comes
        // back empty and the comparison ends the loop.
        while (fs::read_symlink(named / "subsystem", dec).filename() == "serial-base" && !dec)
            named = named.parent_path();
        fs::path driver = fs::read_symlink(named / "driver", dec);
        if (!dec) r.Driver = driver.filename().string();
        // The USB device is the nearest ancestor with vendor and product IDs.
        for (fs::path p = device; !p.empty() && p != p.root_path() && p != devicesRoot; p = p.parent_path()) {
            if (fs::exists(p / "idVendor", dec) && fs::exists(p / "idProduct", dec)) {
                r.UsbVendor = ReadAttribute(p / "idVendor");
                r.UsbProduct = ReadAttribute(p / "idProduct");
                r.UsbSerial = ReadAttribute(p / "serial");
                r.UsbProductName = ReadAttribute(p / "product");
                break;
            }
        }
        records.push_back(std::move(r));
    }
    // Directory order is unspecified, so sorting keeps the list stable between calls. The names
    // compare as text: "ttyUSB10" comes before "ttyUSB2".
    std::sort(records.begin(), records.end(),
              [](const TTtyRecord& a, const TTtyRecord& b) { return a.KernelName < b.KernelName; });
    return records;
}

std::vector<TSerialDevice> PseudoTerminalPorts()
{
    std::vector<std::pair<int, TSerialDevice>> found;
    const char* dirVar = std::getenv(kPortDirVariable);
    if (!dirVar || !*dirVar) return {};
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(dirVar), ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        if (entry.compare(0, 3, "com") != 0) continue;
        int n = ComNumberOfName(entry);
        if (n <= 0) continue;
        std::error_code cec;
        std::string target = fs::canonical(it->path(), cec).string();
        // The link is followed to its end, so a dangling one fails here and is dropped, as is a
        // link to anything outside /dev/pts/.
        if (cec || target.compare(0, 9, "/dev/pts/") != 0) continue;
        found.push_back({n, TSerialDevice{"COM" + std::to_string(n), ports_msg::kPseudoTerminal, false, {}}});
    }
    // Sorted by number rather than by text, which puts COM2 before COM10.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TSerialDevice> result;
    for (auto& f : found) result.push_back(std::move(f.second));
    return result;
}

std::vector<TSerialDevice> TSystemPortFacts::SerialDevices()
{
    std::optional<std::vector<TTtyRecord>> records = ReadTtyRecordsUdev();
    // Only a missing result leads to sysfs; an empty list from udev is accepted as the answer.
    if (!records) records = ReadTtyRecordsSysfs("/sys");
    std::vector<TSerialDevice> devices;
    for (const TTtyRecord& r : *records)
        if (std::optional<TSerialDevice> d = SerialDeviceOf(r)) devices.push_back(std::move(*d));
    for (TSerialDevice& d : PseudoTerminalPorts()) devices.push_back(std::move(d));
    return devices;
}

} // namespace tkv
