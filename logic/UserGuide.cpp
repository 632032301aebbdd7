#include "logic/UserGuide.h"

#include <system_error>

namespace tkv {

std::vector<std::filesystem::path> UserGuidePlaces(const std::filesystem::path& ProgramDir)
{
    // The installer and the portable archive put it beside the programs; the
    // Debian package and the build tree below share/doc, one folder up.
    const auto beside = ProgramDir / kUserGuideName;
    const auto shared = ProgramDir.parent_path() / "share" / "doc" / "tkv-stime" / kUserGuideName;
#ifdef _WIN32
    return {beside, shared};
#else
    return {shared, beside};
#endif
}

std::filesystem::path FindUserGuide(const std::filesystem::path& ProgramDir)
{
    if (ProgramDir.empty()) return {};
    for (const auto& place : UserGuidePlaces(ProgramDir)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(place, ec)) return place;
    }
    return {};
}

} // namespace tkv
