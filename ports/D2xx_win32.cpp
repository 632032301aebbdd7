#include "D2xx.h"

#include <windows.h>

namespace tkv {

void* LoadD2xxModule()
{
    HMODULE m = LoadLibraryA("FTD2XX_2.DLL");
    if (!m) m = LoadLibraryA("FTD2XX.DLL");
    return reinterpret_cast<void*>(m);
}

TListDevicesFn FindListDevices(void* Module)
{
    // Through void* so the compiler accepts the change of signature.
    FARPROC p = GetProcAddress(static_cast<HMODULE>(Module), "FT_ListDevices");
    return reinterpret_cast<TListDevicesFn>(reinterpret_cast<void*>(p));
}

void FreeD2xxModule(void* Module)
{
    FreeLibrary(static_cast<HMODULE>(Module));
}

} // namespace tkv
