#pragma once
// What the sub-commands' --json output shares.
#include <string>

namespace tkv::cli {

// Text as a JSON string, quotes included: UTF-8 kept as it is, control
// characters and quotes escaped; bytes that are not UTF-8 are escaped as
// \u00XX of their value.
std::string JsonString(const std::string& Text);

} // namespace tkv::cli
