/*
 * Answers device queries through a single entry point, either found in the module loaded at run
 * time or handed in by the caller. Without one each query returns -1; otherwise it returns the
 * library's status and writes its output argument only when that is 0.
 */
#include "D2xx.h"

#include <cstdint>
#include <cstring>

namespace tkv {

TD2xxLibrary& TD2xxLibrary::Instance()
{
    static TD2xxLibrary lib{TLoadTag{}};
    return lib;
}

TD2xxLibrary::TD2xxLibrary(TLoadTag) : FModule(LoadD2xxModule())
{
    if (FModule) FListDevices = FindListDevices(FModule);
}

TD2xxLibrary::TD2xxLibrary(TListDevicesFn ListDevices) : FListDevices(ListDevices) {}

TD2xxLibrary::~TD2xxLibrary()
{
    // FModule stays null for a handed-in entry point, so there is nothing to release.
    if (FModule) FreeD2xxModule(FModule);
}

int TD2xxLibrary::Count(std::uint32_t& Count)
{
    if (!FListDevices) return -1;
    // Room for a 64-bit DWORD; the count is in the low half either way.
    std::uint64_t n = 0;
    int status = static_cast<int>(FListDevices(&n, nullptr, kFtListNumberOnly));
    if (status == 0) Count = static_cast<std::uint32_t>(n & 0xFFFFFFFFu);
    return status;
}

int TD2xxLibrary::ListByIndex(std::uint32_t Index, unsigned long Flags, std::size_t MaxChars, std::string& Text)
{
    if (!FListDevices) return -1;
    // Larger than the library ever fills, so an unterminated answer stays inside.
    char buffer[256] = {};
    // The index travels as the pointer's own value: device 2 is passed as address 2, not as the
    // address of a variable.
    int status =
        static_cast<int>(FListDevices(reinterpret_cast<void*>(static_cast<std::uintptr_t>(Index)), buffer, Flags));
    // A 16-character serial without a terminator gives all 16; a shorter one ends at its zero.
    if (status == 0) Text.assign(buffer, strnlen(buffer, MaxChars));
    return status;
}

int TD2xxLibrary::SerialNumber(std::uint32_t Index, std::string& Serial)
{
    return ListByIndex(Index, kFtListBySerial, kFtSerialChars, Serial);
}

int TD2xxLibrary::Description(std::uint32_t Index, std::string& Description)
{
    return ListByIndex(Index, kFtListByDescription, kFtDescriptionChars, Description);
}

} // namespace tkv
