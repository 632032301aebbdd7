/*
 * Enumerates the ports anew at each call with the current ShowAll; keeps no list.
 */
#include "logic/Settings.h"
#include "ports/PortList.h"

namespace tkv {

std::vector<TItemInfo> TSTSettings::GetPortList() const
{
    std::vector<TItemInfo> list;
    EnumSerialPorts(list, ShowAll);
    return list;
}

} // namespace tkv
