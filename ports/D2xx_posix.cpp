/*
 * Loads the D2XX shared library through the dynamic linker and finds its FT_ListDevices function
 * for the caller.
 */
#include "D2xx.h"

#include <dlfcn.h>

namespace tkv {

void* LoadD2xxModule()
{
    return dlopen("libftd2xx.so", RTLD_NOW | RTLD_LOCAL);
}

TListDevicesFn FindListDevices(void* Module)
{
    return reinterpret_cast<TListDevicesFn>(dlsym(Module, "FT_ListDevices"));
}

void FreeD2xxModule(void* Module)
{
    dlclose(Module);
}

} // namespace tkv
