/*
 * Merges the adapters that the D2XX library reports with the system's serial devices into one
 * list. BuildPortEntries first makes an entry for each adapter whose texts can be read, named by
 * serial number, then walks the system's devices and gives a fitting entry its port name. The
 * EnumSerialPorts overloads append the result to the caller's list.
 */
#include "PortList.h"

#include "D2xx.h"
#include "SystemPorts.h"

#include <cctype>
#include <iterator>

namespace tkv {

std::vector<TItemInfo> BuildPortEntries(IPortFacts& Facts, ID2xx& D2xx, bool ShowAll)
{
    std::vector<TItemInfo> work;

    std::uint32_t count = 0;
    if (D2xx.Count(count) == 0) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string description, serial;
            if (D2xx.Description(i, description) != 0) continue;
            if (D2xx.SerialNumber(i, serial) != 0) continue;
            work.push_back({serial, description});
        }
    }

    for (const TSerialDevice& dev : Facts.SerialDevices()) {
        if (!IsValidPortName(dev.Name)) continue;
        if (!dev.IsFtdi) {
            if (ShowAll) work.push_back({dev.Name, dev.Description});
            continue;
        }
        // The adapter's serial number may carry a suffix (a channel letter), so
        // the D2XX serial only has to occur in it. First match wins.
        TItemInfo* match = nullptr;
        for (TItemInfo& e : work) {
            // An empty name would be found in any serial and claim the first FTDI port, so it is
            // passed over. With an entry "A1B2", a device serial "A1B2A" matches at position 0.
            if (!e.Name.empty() && dev.Serial.find(e.Name) != std::string::npos) {
                match = &e;
                break;
            }
        }
        if (match)
            match->Name = dev.Name;
        else
            work.push_back({dev.Name, dev.Description});
    }
    return work;
}

void EnumSerialPorts(std::vector<TItemInfo>& List, bool ShowAll, IPortFacts& Facts, ID2xx& D2xx)
{
    std::vector<TItemInfo> work = BuildPortEntries(Facts, D2xx, ShowAll);
    List.insert(List.end(), std::make_move_iterator(work.begin()), std::make_move_iterator(work.end()));
}

void EnumSerialPorts(std::vector<TItemInfo>& List, bool ShowAll)
{
    TSystemPortFacts facts;
    EnumSerialPorts(List, ShowAll, facts, TD2xxLibrary::Instance());
}

} // namespace tkv
