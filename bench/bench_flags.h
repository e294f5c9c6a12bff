// weighbits_bench's own flags, which it takes from the command line before
// Google Benchmark reads the rest: --placements, --sweep, --size N and
// --no-core-clock.
#pragma once

#include <cstdint>
#include <set>

namespace bench {

// The name before each of the program's lines on standard error.
inline constexpr char kProgram[] = "weighbits_bench";

struct Flags {
    bool placements = false;      // every routine at every further placement too
    std::set<std::int64_t> sizes; // the sizes to count, in bytes; none for the program's 16384
    bool coreClock = true;        // read the core clock before the run, into the context
};

// Removes --placements, --sweep, --no-core-clock and every "--size N" and
// "--size=N" from argv, leaving the rest in order for Google Benchmark, and
// puts what they ask for in `flags`: --sweep adds 64 bytes to 16 MiB in steps
// of four, each --size N the size N, from 1 to 256 MiB. False, with one line
// on standard error, at the first bad size.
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
