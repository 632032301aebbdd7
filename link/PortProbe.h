#pragma once
#include <string>

namespace tkv {

// True when the port named Name (a COM name or a path) is a terminal that
// nobody holds: it is opened exclusively and closed again at once.
bool CanOpenPort(const std::string& Name);

} // namespace tkv
