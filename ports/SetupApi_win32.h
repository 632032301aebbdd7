#pragma once
// Serial ports as the Windows device installation functions know them. The
// calls sit behind ISetupApi so that the scanning rules can run on made-up answers.
#include "PortList.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tkv {

// One device class at a time, one device of it at a time, one key of that
// device at a time; texts in UTF-8.
class ISetupApi {
public:
    virtual ~ISetupApi() = default;
    // The present devices of the class; false when the class is unknown or
    // its device set cannot be had.
    virtual bool OpenClass(const std::string& ClassName) = 0;
    virtual void CloseClass() = 0;
    // Selects the device at Index of the open class; false past the last one.
    virtual bool SelectDevice(std::uint32_t Index) = 0;
    virtual bool ReadDescription(std::string& Description) = 0;
    // The selected device's hardware key.
    virtual bool OpenDeviceKey() = 0;
    virtual void CloseDeviceKey() = 0;
    virtual bool ReadPortName(std::string& Name) = 0;
    // The open key's full object name, which holds the device's instance path.
    virtual bool KeyObjectName(std::string& Name) = 0;
};

inline constexpr const char* kSerialDeviceClasses[] = {"Multiport Serial", "Modem", "Ports"};
inline constexpr const char* kFtdiMarker = "VID_0403+PID_6001+";

// The serial devices of the three classes in the system's order. Before each
// device's description is read, ProcessMessages (when set) lets the user
// interface handle what is pending.
std::vector<TSerialDevice> ScanSerialDevices(ISetupApi& Api, const std::function<void()>& ProcessMessages);

// Port facts from any ISetupApi.
class TSetupApiPortFacts : public IPortFacts {
public:
    TSetupApiPortFacts(ISetupApi& Api, std::function<void()> ProcessMessages)
        : FApi(Api), FProcessMessages(std::move(ProcessMessages))
    {
    }
    std::vector<TSerialDevice> SerialDevices() override { return ScanSerialDevices(FApi, FProcessMessages); }

private:
    ISetupApi& FApi;
    std::function<void()> FProcessMessages;
};

// What the port enumeration of this process runs once per device (the window
// sets it to handle its pending messages).
void SetPortScanMessageHook(std::function<void()> Hook);

} // namespace tkv
