// weighbits_bench's own flags, which it takes from the command line before
// Google Benchmark reads the rest: --placements, --sweep, --size N,
// --offset N, --call-cost and --no-core-clock.
#pragma once

#include <cstdint>
#include <set>

namespace bench {

// The name before each of the program's lines on standard error.
inline constexpr char kProgram[] = "weighbits_bench";

// Where the counted bytes may start: 0 to kLastOffset bytes past a 64-byte
// boundary, the width of a cache line and of an AVX-512 vector.
inline constexpr int kLastOffset = 63;

struct Flags {
    bool placements = false;      // every routine at every further placement too
    std::set<std::int64_t> sizes; // the sizes to count, in bytes; none for the program's 16384
    int offset = 0;               // the counted bytes start this far past a 64-byte boundary
    bool callCost = false;        // 0, 64 and 256 bytes too, each run with its cycles per call
    bool coreClock = true;        // read the core clock before the run, into the context
};

// Removes --placements, --sweep, --call-cost, --no-core-clock and every
// "--size N", "--size=N", "--offset N" and "--offset=N" from argv, leaving
// the rest in order for Google Benchmark, and puts what they ask for in
// `flags`. The sizes replace the program's 16384 bytes: --sweep gives 8, 16,
// 32, 64, 100, 128, 256 and 512 bytes, then 1 KiB to 16 MiB in steps of
// four, each --size N the size N, from 1 to 256 MiB, and --call-cost 0, 64
// and 256 bytes. The last --offset holds. False, with one line on standard
// error, at the first bad value, or for --call-cost with --no-core-clock,
// since a call's cycles need the clock.
// It also notes whether --help is among the flags, for printUsage.
bool takeFlags(int& argc, char** argv, Flags& flags);

// What benchmark::Initialize calls and then exits with status 0, both for
// --help and for one of Google Benchmark's flags with a value it does not
// take (--benchmark_format=xml): this program's own flags, one line each,
// and Google Benchmark's, for --help; for a bad value, one line on standard
// error and status `kBadValueExit` instead.
void printUsage();
inline constexpr int kBadValueExit = 1;

} // namespace bench
