/*
 * Turns a comma-separated list into four flags, entry by entry, stopping at the first unknown
 * name.
 */
#include "Kinds.h"

namespace tkv::cli {

bool ParseKinds(const std::string& List, TBatchKinds& Kinds, std::string& Bad)
{
    // The list replaces the earlier choice instead of adding to it.
    Kinds = {false, false, false, false};
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = List.find(',', pos);
        std::string name = List.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (name == "t0")
            Kinds.t0 = true;
        else if (name == "g0")
            Kinds.g0 = true;
        else if (name == "tkv")
            Kinds.TKV = true;
        else if (name == "grw")
            Kinds.GRW = true;
        else {
            // Empty entries end here too: "t0," sets t0, then fails with an empty Bad.
            Bad = name;
            return false;
        }
        if (comma == std::string::npos) return true;
        pos = comma + 1;
    }
}

} // namespace tkv::cli
