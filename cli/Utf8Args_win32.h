#pragma once
// The command line and the console in UTF-8, as on other systems.
namespace tkv::cli {

// Replaces argv by the UTF-8 text of the process's wide command line (the
// narrow one is cut to the ANSI code page and loses Cyrillic names) and sets
// the console's output to UTF-8.
void UseUtf8CommandLine(int& argc, char**& argv);

} // namespace tkv::cli
