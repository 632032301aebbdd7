#include "Commands.h"

#include <cstdio>

// Placeholder until the sub-command lands.
int tkv::cli::RunDevice(int, char**)
{
    std::fputs("Команда ещё не реализована.\n", stderr);
    return exFailure;
}
