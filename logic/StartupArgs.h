#pragma once
// What the window program answers from its command line alone, before any
// toolkit starts (so without a display, and without opening the window).
#include <optional>
#include <string>
#include <vector>

namespace tkv {

// The text for --help (-h) or --version, whichever comes first, ending in a
// line break; nothing for any other command line (the window opens, and the
// toolkit takes its own options).
std::optional<std::string> AnswerWithoutWindow(const std::vector<std::string>& Args);

// The files and folders given to the window program (UTF-8, made absolute
// against the current folder), for the window to open on their page.
// Options are not paths; after "--" everything is.
std::vector<std::string> PathsFromArgs(const std::vector<std::string>& Args);

} // namespace tkv
