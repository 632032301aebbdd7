#pragma once
// This machine's serial devices: the kernel's tty devices (through libudev when
// it works, else straight from sysfs) and the ptys of the port link folder.
#include "PortList.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tkv {

// What is known of one tty device, before any rule is applied.
struct TTtyRecord {
    std::string KernelName;        // "ttyUSB0"
    std::filesystem::path DevNode; // "/dev/ttyUSB0"
    bool HasDevice = false;        // backed by a device (virtual consoles are not)
    std::string PortType;          // the "type" attribute; "0" is an empty UART slot
    std::string Driver;            // driver of the port's device
    // From the udev database; empty when there is none.
    std::string ModelFromDatabase, Model, VendorId, ModelId, SerialShort;
    // Attributes of the USB device the port belongs to, if any.
    std::string UsbVendor, UsbProduct, UsbSerial, UsbProductName;
};

// The serial device a record stands for, or none when it has no COM name or
// no hardware behind it.
std::optional<TSerialDevice> SerialDeviceOf(const TTtyRecord& Record);

// The tty devices from a sysfs tree at SysRoot ("/sys" on a live system).
std::vector<TTtyRecord> ReadTtyRecordsSysfs(const std::filesystem::path& SysRoot);
// The same through libudev; none when the library or its database is
// missing or unusable.
std::optional<std::vector<TTtyRecord>> ReadTtyRecordsUdev();

// ptys linked as "comN" in the port link folder, by number.
std::vector<TSerialDevice> PseudoTerminalPorts();

class TSystemPortFacts : public IPortFacts {
public:
    std::vector<TSerialDevice> SerialDevices() override;
};

} // namespace tkv
