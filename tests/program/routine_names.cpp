// Prints the routines that weighbits reports, in report order, one a line: the
// name as on its report line, a tab, and "popcnt" for a routine that runs only
// on a CPU with POPCNT or "any" for one that runs everywhere. The whole-program
// check takes the lines it expects from this list, so a routine added to the
// list and not to the program, or the other way round, fails that check.
#include "routines.h"

#include <cstdio>

int main()
{
    for (const Routine& routine : allRoutines()) {
        std::printf("%s\t%s\n", routine.name.c_str(), routine.needsPopcnt ? "popcnt" : "any");
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
