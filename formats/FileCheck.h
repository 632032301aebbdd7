#pragma once
// The state of a configuration or project file, found without changing it:
// nothing is written, no backup and no temporary file is made.
#include <filesystem>
#include <string>

namespace tkv {

enum class TFileState {
    FlagSet,          // the flag is set and the file intact
    FixNeeded,        // intact, the flag clear
    NoOption,         // a project without the clock-change option
    Damaged,          // its layout is recognised, but a sum or length does not hold
    NotConfiguration, // not of its kind's layout at all
    Unreadable,       // cannot be opened or read (Reason says why)
    // A controller configuration file as FixNeeded, but its body sum does not
    // hold: the fix stores a new one, as files that the maker's tools made
    // this way rely on. Last, so that tables by state keep their order.
    FixNeededBodySum,
    Count
};

// Reason says why for Unreadable, and for a file too large to be of any kind.
// Within: where given, a symbolic link must not lead out of this folder.
TFileState CheckFile(const std::filesystem::path& FileName, std::string& Reason,
                     const std::filesystem::path& Within = {});

// Stable English name of a state for scripts ("fix-needed").
const char* FileStateKey(TFileState State);

} // namespace tkv
