#pragma once
// The machine's serial ports as the port chooser offers them: FTDI adapters
// (USB 0403:6001) picked out and described, other ports only with ShowAll.
#include "link/PortNames.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tkv {

// One port entry. While the list is being built, an entry made from the D2XX
// library holds the adapter's serial number in Name until a port claims it.
struct TItemInfo {
    std::string Name;
    std::string Description;
};

// What the system knows of one serial port.
struct TSerialDevice {
    std::string Name;        // "COMn" (or whatever the system calls it; checked by the rules)
    std::string Description; // the system's description of the device
    bool IsFtdi = false;     // belongs to a USB device 0403:6001
    std::string Serial;      // that USB device's serial number, when IsFtdi
};

class IPortFacts {
public:
    virtual ~IPortFacts() = default;
    // The present serial devices, in the system's order.
    virtual std::vector<TSerialDevice> SerialDevices() = 0;
};

// The FTDI D2XX library's FT_ListDevices queries. Each returns the library's
// status, 0 on success; without the library every query gives -1.
class ID2xx {
public:
    virtual ~ID2xx() = default;
    virtual int Count(std::uint32_t& Count) = 0;
    virtual int SerialNumber(std::uint32_t Index, std::string& Serial) = 0;
    virtual int Description(std::uint32_t Index, std::string& Description) = 0;
};

// D2XX adapters first (in index order, under their port names once matched),
// then the system's ports; duplicates are kept.
std::vector<TItemInfo> BuildPortEntries(IPortFacts& Facts, ID2xx& D2xx, bool ShowAll);

// Appends the entries to List (does not clear it).
void EnumSerialPorts(std::vector<TItemInfo>& List, bool ShowAll, IPortFacts& Facts, ID2xx& D2xx);
// The same with this machine's facts and D2XX library.
void EnumSerialPorts(std::vector<TItemInfo>& List, bool ShowAll);

} // namespace tkv
