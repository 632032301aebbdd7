#pragma once
// The FTDI D2XX library, loaded at run time when it is installed.
#include "PortList.h"

#include <cstdint>
#include <string>

namespace tkv {

#if defined(_WIN32)
#define TKV_D2XX_CALL __stdcall
#else
#define TKV_D2XX_CALL
#endif

// FT_ListDevices. The flags are passed in a register as wide as a pointer and
// the status is read from its low 32 bits, so both 32- and 64-bit DWORD builds
// of the library are called correctly.
using TListDevicesFn = std::uint32_t(TKV_D2XX_CALL*)(void* Arg1, void* Arg2, unsigned long Flags);

inline constexpr unsigned long kFtListNumberOnly = 0x80000000UL;
inline constexpr unsigned long kFtListBySerial = 0x40000001UL;      // by index, serial number
inline constexpr unsigned long kFtListByDescription = 0x40000002UL; // by index, description
inline constexpr std::size_t kFtSerialChars = 16;
inline constexpr std::size_t kFtDescriptionChars = 64;

class TD2xxLibrary : public ID2xx {
public:
    // The process's library, loaded at the first call and released at exit.
    static TD2xxLibrary& Instance();

    // Uses the given entry point (none: every query gives -1).
    explicit TD2xxLibrary(TListDevicesFn ListDevices);
    ~TD2xxLibrary() override;
    TD2xxLibrary(const TD2xxLibrary&) = delete;
    TD2xxLibrary& operator=(const TD2xxLibrary&) = delete;

    bool Loaded() const { return FListDevices != nullptr; }

    int Count(std::uint32_t& Count) override;
    int SerialNumber(std::uint32_t Index, std::string& Serial) override;
    int Description(std::uint32_t Index, std::string& Description) override;

private:
    struct TLoadTag {};
    explicit TD2xxLibrary(TLoadTag);
    int ListByIndex(std::uint32_t Index, unsigned long Flags, std::size_t MaxChars, std::string& Text);

    void* FModule = nullptr;
    TListDevicesFn FListDevices = nullptr;
};

// Platform part: load the library and find FT_ListDevices; nulls when absent.
void* LoadD2xxModule();
TListDevicesFn FindListDevices(void* Module);
void FreeD2xxModule(void* Module);

} // namespace tkv
