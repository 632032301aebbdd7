/*
 * Finds the serial devices of Windows through the device installation functions and the registry.
 * ScanSerialDevices holds the rules and talks only to ISetupApi; TSystemSetupApi answers it with
 * real calls, keeping one open device set, one selected device and one open key between them. The
 * calls therefore have an order: open a class, select a device, open its key, then read the port
 * name and the key's object name. The latter shows whether the device is an FTDI adapter and gives
 * its serial number.
 */
#include "SetupApi_win32.h"
#include "SystemPorts.h"

#include "base/Utf16_win32.h"

#include <setupapi.h>

#include <vector>

namespace tkv {

namespace {

// Kept inside a function so that the hook is constructed at its first use, whichever source file
// asks for it first.
std::function<void()>& MessageHook()
{
    static std::function<void()> hook;
    return hook;
}

// NtQueryObject of ntdll.dll, looked up at its first use.
using TNtQueryObject = LONG(WINAPI*)(HANDLE Handle, int InformationClass, void* Information, ULONG Length,
                                     ULONG* ReturnLength);
// Negative as a LONG, so KeyObjectName's test for a result below zero treats an absent function
// like any other failed query.
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
constexpr int kObjectNameInformation = 1;
constexpr ULONG kObjectNameBufferSize = 16384;

// The lambda runs once and its result is kept, a null one included, so a failed lookup is not
// tried again. Callers must check for null.
TNtQueryObject NtQueryObjectEntry()
{
    static const TNtQueryObject entry = []() -> TNtQueryObject {
        OSVERSIONINFOW version{};
        version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (!::GetVersionExW(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return nullptr;
#pragma GCC diagnostic pop
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        if (!ntdll) return nullptr;
        return reinterpret_cast<TNtQueryObject>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryObject")));
    }();
    return entry;
}

LONG QueryObjectName(HANDLE Handle, void* Buffer, ULONG Size)
{
    const TNtQueryObject query = NtQueryObjectEntry();
    if (!query) return kStatusNotImplemented;
    ULONG returned = 0;
    return query(Handle, kObjectNameInformation, Buffer, Size, &returned);
}

// A string value of a registry key, or false.
bool ReadRegistryString(HKEY Key, const wchar_t* Name, std::string& Value)
{
    DWORD type = 0, size = 0;
    // The first query passes no buffer and fetches only type and size; the second reads the text.
    if (::RegQueryValueExW(Key, Name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    // The size is in bytes, and registry strings need not be stored with their NUL. The extra
    // zeroed element ends the text in either case: "COM5" with its NUL takes 10 bytes, which gives
    // 5 + 1 = 6 elements.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(Key, Name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
        return false;
    Value = win32::ToUtf8(win32::UpToNul(buffer.data(), buffer.size()));
    return true;
}

// Owns the device set and the key. Opening either closes the previous one, and the destructor
// closes whatever is still open, the key before the set.
class TSystemSetupApi final : public ISetupApi {
public:
    ~TSystemSetupApi() override
    {
        CloseDeviceKey();
        CloseClass();
    }

    bool OpenClass(const std::string& ClassName) override
    {
        CloseClass();
        GUID guid{};
        DWORD required = 0;
        // Room for one identifier: a name that several classes share gives the first.
        const BOOL ok = ::SetupDiClassGuidsFromNameA(ClassName.c_str(), &guid, 1, &required);
        // A shared class name makes the call fail with ERROR_INSUFFICIENT_BUFFER although the
        // first identifier has been filled in, so that error is let through. A required count of 0
        // means that no class has this name.
        if (required == 0 || (!ok && ::GetLastError() != ERROR_INSUFFICIENT_BUFFER)) return false;
        FSet = ::SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT);
        return FSet != INVALID_HANDLE_VALUE;
    }

    void CloseClass() override
    {
        // INVALID_HANDLE_VALUE marks "nothing open", which makes a repeated close harmless.
        if (FSet != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(FSet);
        FSet = INVALID_HANDLE_VALUE;
    }

    bool SelectDevice(std::uint32_t Index) override
    {
        FDevice = SP_DEVINFO_DATA{};
        // Windows checks the structure by its size and refuses the call when cbSize is not set.
        FDevice.cbSize = sizeof FDevice;
        return ::SetupDiEnumDeviceInfo(FSet, Index, &FDevice) != 0;
    }

    bool ReadDescription(std::string& Description) override
    {
        DWORD type = 0, size = 0;
        ::SetupDiGetDeviceRegistryPropertyW(FSet, &FDevice, SPDRP_DEVICEDESC, &type, nullptr, 0, &size);
        // The call without a buffer is expected to fail; what counts is whether it reported a
        // size.
        if (size == 0) return false;
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        if (!::SetupDiGetDeviceRegistryPropertyW(FSet, &FDevice, SPDRP_DEVICEDESC, &type,
                                                 reinterpret_cast<BYTE*>(buffer.data()), size, nullptr))
            return false;
        Description = win32::ToUtf8(win32::UpToNul(buffer.data(), buffer.size()));
        return true;
    }

    bool OpenDeviceKey() override
    {
        CloseDeviceKey();
        // Reading is all this needs; full access is refused to ordinary users.
        const HKEY key = ::SetupDiOpenDevRegKey(FSet, &FDevice, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
        // Failure is reported as INVALID_HANDLE_VALUE, while FKey uses null for "no key". Storing
        // the former would make CloseDeviceKey close a key that was never opened.
        if (key == INVALID_HANDLE_VALUE || key == nullptr) return false;
        FKey = key;
        return true;
    }

    void CloseDeviceKey() override
    {
        if (FKey) ::RegCloseKey(FKey);
        FKey = nullptr;
    }

    bool ReadPortName(std::string& Name) override { return ReadRegistryString(FKey, L"PortName", Name); }

    bool KeyObjectName(std::string& Name) override
    {
        // UNICODE_STRING followed by its text; aligned for the header's pointer.
        std::vector<ULONG_PTR> buffer(kObjectNameBufferSize / sizeof(ULONG_PTR));
        if (QueryObjectName(FKey, buffer.data(), kObjectNameBufferSize) < 0) return false;
        struct TUnicodeString {
            USHORT Length;
            USHORT MaximumLength;
            const wchar_t* Buffer;
        };
        const auto* text = reinterpret_cast<const TUnicodeString*>(buffer.data());
        if (!text->Buffer) return false;
        // Length counts bytes and the text need not end with a NUL: a Length of 20 stands for 10
        // characters.
        Name = win32::ToUtf8(std::wstring_view(text->Buffer, text->Length / sizeof(wchar_t)));
        return true;
    }

private:
    HDEVINFO FSet = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA FDevice{};
    HKEY FKey = nullptr;
};

} // namespace

std::vector<TSerialDevice> ScanSerialDevices(ISetupApi& Api, const std::function<void()>& ProcessMessages)
{
    std::vector<TSerialDevice> devices;
    for (const char* className : kSerialDeviceClasses) {
        if (!Api.OpenClass(className)) continue;
        // Closes the class at the end of the loop body, also when the message hook or a read
        // throws.
        struct TClassGuard {
            ISetupApi& Api;
            ~TClassGuard() { Api.CloseClass(); }
        } classGuard{Api};

        // The index advances after a skipped device too, so one unreadable device does not end the
        // scan; only SelectDevice does.
        for (std::uint32_t index = 0; Api.SelectDevice(index); ++index) {
            if (ProcessMessages) ProcessMessages();
            TSerialDevice device;
            if (!Api.ReadDescription(device.Description)) continue;
            if (!Api.OpenDeviceKey()) continue;
            // Several checks below leave with continue; the guard closes the key on each of those
            // ways out.
            struct TKeyGuard {
                ISetupApi& Api;
                ~TKeyGuard() { Api.CloseDeviceKey(); }
            } keyGuard{Api};

            if (!Api.ReadPortName(device.Name) || !IsValidPortName(device.Name)) continue;
            std::string object;
            // Without an object name the device stays in the list, but as an ordinary port and not
            // as an FTDI adapter.
            if (!Api.KeyObjectName(object)) object.clear();
            const std::size_t marker = object.find(kFtdiMarker);
            if (marker != std::string::npos) {
                // The serial number, perhaps with more behind it, up to the next
                // path delimiter; without one the device is left out.
                const std::size_t from = marker + std::char_traits<char>::length(kFtdiMarker);
                const std::size_t to = object.find('\\', from);
                // For "VID_0403+PID_6001+A1B2A\0000" the marker takes 18 characters, and the text
                // from there to the backslash gives the serial "A1B2A".
                if (to == std::string::npos) continue;
                device.IsFtdi = true;
                device.Serial = object.substr(from, to - from);
            }
            devices.push_back(std::move(device));
        }
    }
    return devices;
}

void SetPortScanMessageHook(std::function<void()> Hook)
{
    MessageHook() = std::move(Hook);
}

std::vector<TSerialDevice> TSystemPortFacts::SerialDevices()
{
    TSystemSetupApi api;
    return ScanSerialDevices(api, MessageHook());
}

} // namespace tkv
