/*
 * Reads the tty devices through libudev into the same records that the sysfs reader fills. Each
 * record joins the properties from the udev database with the attributes of the port and of the
 * USB device above it. When the database directory, the context or the enumeration cannot be had,
 * the result is none, and TSystemPortFacts reads sysfs instead.
 */
#include "SystemPorts.h"

#include <string_view>

#ifdef TKV_HAVE_LIBUDEV
#include <libudev.h>
#endif

namespace tkv {

#ifdef TKV_HAVE_LIBUDEV

namespace {

// libudev returns null for a property or attribute that is not there, and a std::string must not
// be built from null. Absent values become empty, which the records use for "unknown".
std::string Str(const char* s)
{
    return s ? std::string(s) : std::string();
}

// The three wrappers each drop one libudev reference at the end of their scope. As locals go in
// reverse order, devices and enumeration are released before the context.
struct TUdev {
    udev* Ctx = udev_new();
    ~TUdev()
    {
        if (Ctx) udev_unref(Ctx);
    }
};

struct TEnumerate {
    udev_enumerate* En;
    explicit TEnumerate(udev* Ctx) : En(udev_enumerate_new(Ctx)) {}
    ~TEnumerate()
    {
        if (En) udev_enumerate_unref(En);
    }
};

struct TDevice {
    udev_device* Dev;
    TDevice(udev* Ctx, const char* SysPath) : Dev(udev_device_new_from_syspath(Ctx, SysPath)) {}
    ~TDevice()
    {
        if (Dev) udev_device_unref(Dev);
    }
};

} // namespace

std::optional<std::vector<TTtyRecord>> ReadTtyRecordsUdev()
{
    // Without its database udev knows no more than sysfs, only slower.
    std::error_code ec;
    if (!std::filesystem::is_directory("/run/udev/data", ec)) return std::nullopt;
    TUdev u;
    if (!u.Ctx) return std::nullopt;
    TEnumerate e(u.Ctx);
    // The subsystem filter has to be set before the scan, which collects the matching devices.
    if (!e.En || udev_enumerate_add_match_subsystem(e.En, "tty") < 0 || udev_enumerate_scan_devices(e.En) < 0)
        return std::nullopt;

    std::vector<TTtyRecord> records;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.En))
    {
        // Virtual terminals have no hardware; skipping them by path saves
        // building most of the device objects.
        const char* sysPath = udev_list_entry_get_name(entry);
        if (!sysPath || std::string_view(sysPath).find("/devices/virtual/") != std::string_view::npos) continue;
        TDevice d(u.Ctx, sysPath);
        // A device can vanish between the scan and this lookup, for instance when it is unplugged;
        // it is skipped.
        if (!d.Dev) continue;
        TTtyRecord r;
        r.KernelName = Str(udev_device_get_sysname(d.Dev));
        std::string node = Str(udev_device_get_devnode(d.Dev));
        r.DevNode = node.empty() ? "/dev/" + r.KernelName : node;
        r.PortType = Str(udev_device_get_sysattr_value(d.Dev, "type"));
        // Parents belong to the child and are freed with it.
        if (udev_device* parent = udev_device_get_parent(d.Dev)) {
            r.HasDevice = true;
            // Newer kernels put serial-base port devices between a UART and
            // its tty; the UART's driver names the hardware.
            udev_device* named = parent;
            // The climb may run out of parents and leave null; the driver is then asked of the
            // direct parent.
            while (named && Str(udev_device_get_subsystem(named)) == "serial-base")
                named = udev_device_get_parent(named);
            r.Driver = Str(udev_device_get_driver(named ? named : parent));
        }
        r.ModelFromDatabase = Str(udev_device_get_property_value(d.Dev, "ID_MODEL_FROM_DATABASE"));
        r.Model = Str(udev_device_get_property_value(d.Dev, "ID_MODEL"));
        r.VendorId = Str(udev_device_get_property_value(d.Dev, "ID_VENDOR_ID"));
        r.ModelId = Str(udev_device_get_property_value(d.Dev, "ID_MODEL_ID"));
        r.SerialShort = Str(udev_device_get_property_value(d.Dev, "ID_SERIAL_SHORT"));
        // Searches all ancestors, not just the direct parent. For a port that is not on USB it
        // gives null and the Usb fields stay empty.
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(d.Dev, "usb", "usb_device")) {
            r.UsbVendor = Str(udev_device_get_sysattr_value(usb, "idVendor"));
            r.UsbProduct = Str(udev_device_get_sysattr_value(usb, "idProduct"));
            r.UsbSerial = Str(udev_device_get_sysattr_value(usb, "serial"));
            r.UsbProductName = Str(udev_device_get_sysattr_value(usb, "product"));
        }
        records.push_back(std::move(r));
    }
    return records;
}

#else

// Built without libudev, this gives none every time, which sends SerialDevices to sysfs.
std::optional<std::vector<TTtyRecord>> ReadTtyRecordsUdev()
{
    return std::nullopt;
}

#endif

} // namespace tkv
