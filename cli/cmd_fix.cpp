#include "Commands.h"

#include <cstdio>

// Placeholder until the sub-command lands.
int tkv::cli::RunFix(int, char**)
{
    std::fputs("Команда ещё не реализована.\n", stderr);
    return exFailure;
}
