#pragma once
// Where the user guide (a page made from docs/guide.md) lies for an
// installed, a portable or a freshly built copy of the program.
#include <filesystem>
#include <vector>

namespace tkv {

inline constexpr const char* kUserGuideName = "guide.html";

// The places tried, first the one the program's own kind of install uses
// (beside the program on Windows, share/doc/tkv-stime elsewhere).
std::vector<std::filesystem::path> UserGuidePlaces(const std::filesystem::path& ProgramDir);
// The first place that holds the guide, or empty.
std::filesystem::path FindUserGuide(const std::filesystem::path& ProgramDir);

} // namespace tkv
