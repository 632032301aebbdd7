#pragma once
// Texts of the port discovery.
namespace tkv::ports_msg {

inline constexpr const char* kPseudoTerminal = "Псевдотерминал";

} // namespace tkv::ports_msg
