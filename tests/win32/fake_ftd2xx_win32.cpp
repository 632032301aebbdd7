// A stand-in for the adapter library with two adapters; built twice, under
// both names the program tries, each answering with its own name.
#include <windows.h>

#include <cstring>

namespace {

const char* const kSerials[] = {"A1", "FT9Z"};

} // namespace

extern "C" __declspec(dllexport) DWORD WINAPI FT_ListDevices(void* Arg1, void* Arg2, DWORD Flags)
{
    if (Flags == 0x80000000u) {
        *static_cast<DWORD*>(Arg1) = 2;
        return 0;
    }
    const auto index = reinterpret_cast<ULONG_PTR>(Arg1);
    if (index >= 2) return 2; // device not found
    char* out = static_cast<char*>(Arg2);
    if (Flags == 0x40000001u) {
        std::strcpy(out, kSerials[index]);
    } else if (Flags == 0x40000002u) {
        std::strcpy(out, TKV_FAKE_LIBRARY);
        std::strcat(out, index == 0 ? " cable 1" : " cable 2");
    } else {
        return 6; // invalid parameter
    }
    return 0;
}
