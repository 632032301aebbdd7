/*
 * Answers port discovery's questions about serial devices and D2XX adapters from lists held in
 * memory, so its rules can be tested without hardware. A test fills the lists, hands both fakes to
 * discovery and compares the entries that come back. The D2XX fake also logs each query in order,
 * which lets a test prove that a query was skipped.
 */
#pragma once
// Fake platform facts for the discovery rules.
#include "ports/PortList.h"

#include <map>
#include <string>
#include <vector>

namespace tkv::test {

class TFakeFacts : public IPortFacts {
public:
    std::vector<TSerialDevice> Devices;
    std::vector<TSerialDevice> SerialDevices() override { return Devices; }
};

// Adapters as the D2XX library lists them; failing indexes by query.
class TFakeD2xx : public ID2xx {
public:
    struct TAdapter {
        std::string Serial, Description;
        int SerialStatus = 0, DescriptionStatus = 0;
    };
    // False makes each query return -1, the same answer TD2xxLibrary gives without an entry point.
    bool Present = true;
    std::vector<TAdapter> Adapters;
    std::vector<std::string> Calls;

    int Count(std::uint32_t& n) override
    {
        Calls.push_back("count");
        if (!Present) return -1;
        n = static_cast<std::uint32_t>(Adapters.size());
        return 0;
    }
    int SerialNumber(std::uint32_t i, std::string& s) override
    {
        Calls.push_back("serial" + std::to_string(i));
        if (!Present) return -1;
        // The text is written only on status 0, so a failed query leaves the caller's string as it
        // was.
        if (Adapters[i].SerialStatus == 0) s = Adapters[i].Serial;
        return Adapters[i].SerialStatus;
    }
    int Description(std::uint32_t i, std::string& d) override
    {
        Calls.push_back("desc" + std::to_string(i));
        if (!Present) return -1;
        if (Adapters[i].DescriptionStatus == 0) d = Adapters[i].Description;
        return Adapters[i].DescriptionStatus;
    }
};

inline TSerialDevice Ftdi(const std::string& Name, const std::string& Serial,
                          const std::string& Description = "USB Serial Port")
{
    return {Name, Description, true, Serial};
}

inline TSerialDevice Plain(const std::string& Name, const std::string& Description = "Communications Port")
{
    return {Name, Description, false, {}};
}

} // namespace tkv::test
