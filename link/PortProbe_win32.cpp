#include "PortProbe.h"
#include "PortNames.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace tkv {

bool CanOpenPort(const std::string& Name)
{
    // Opened the way the port itself opens it: a port held by anybody refuses.
    const auto path = ResolvePortPath(Name);
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::GetFileType(h) == FILE_TYPE_CHAR;
    ::CloseHandle(h);
    return ok;
}

} // namespace tkv
