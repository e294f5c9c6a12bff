// The routines as one object that the build copies: every driver on every
// kernel and the block-accumulating counter, compiled as the program compiles
// them, and the table of their addresses. Each copy has this object's
// symbols renamed, so the copies' routines and tables are all distinct.
#include "placements.h"

extern "C" const bench::PlacementTable weighbits_placement_routines = bench::kRoutineFunctions;
