#include "bench_flags.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace bench {
namespace {

// The short sizes that users count (a 64-byte bitset, a 256-bit key, a 1 KiB
// bitmap, and sizes between), then from 1 KiB to 16 MiB in steps of four.
constexpr std::int64_t kSweepShort[] = {8, 16, 32, 64, 100, 128, 256, 512};
constexpr std::int64_t kSweepFirst = 1024;
constexpr std::int64_t kSweepLast = std::int64_t{16} << 20;
constexpr int kSweepMultiplier = 4;
constexpr std::int64_t kLargestSize = std::int64_t{256} << 20;
// A call's cost alone, and at the sizes of a 512-bit and a 2048-bit set.
constexpr std::int64_t kCallCostSizes[] = {0, 64, 256};

// Whether --help (or --help=...) was given, as Google Benchmark reads it.
bool helpAsked = false;

// Removes every `flag` from argv; whether there was one.
bool takeFlag(int& argc, char** argv, const char* flag)
{
    bool found = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], flag) == 0) {
            found = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    return found;
}

// A plain decimal number from `least` to `most`, or -1 for anything else.
// Digits are taken one by one, so no sign, space or suffix slips in and no
// value overflows before the range check.
std::int64_t parseNumber(const char* text, std::int64_t least, std::int64_t most)
{
    std::int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
        value = value * 10 + (*p - '0');
        if (value > most) {
            return -1;
        }
    }
    return *text != '\0' && value >= least ? value : -1;
}

// Removes every "--NAME N" and "--NAME=N" of `flag` ("--size") from argv and
// passes each N, from `least` to `most`, to `take`; false, with one line on
// standard error, at the first bad one.
template <class Take>
bool takeNumbers(int& argc, char** argv, const char* flag, std::int64_t least, std::int64_t most, Take take)
{
    const std::size_t flagLength = std::strlen(flag);
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* value = nullptr;
        if (std::strcmp(argv[i], flag) == 0) {
            value = i + 1 < argc ? argv[++i] : "";
        } else if (std::strncmp(argv[i], flag, flagLength) == 0 && argv[i][flagLength] == '=') {
            value = argv[i] + flagLength + 1;
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        const std::int64_t number = parseNumber(value, least, most);
        if (number < 0) {
            std::fprintf(stderr, "%s: %s takes a number of bytes from %lld to %lld, not '%s'\n", kProgram, flag,
                         static_cast<long long>(least), static_cast<long long>(most), value);
            return false;
        }
        take(number);
    }
    argc = kept;
    argv[argc] = nullptr;
    return true;
}

} // namespace

bool takeFlags(int& argc, char** argv, Flags& flags)
{
    for (int i = 1; i < argc; ++i) {
        helpAsked = helpAsked || std::strcmp(argv[i], "--help") == 0 || std::strncmp(argv[i], "--help=", 7) == 0;
    }
    flags.placements = takeFlag(argc, argv, "--placements");
    flags.coreClock = !takeFlag(argc, argv, "--no-core-clock");
    if (takeFlag(argc, argv, "--sweep")) {
        flags.sizes.insert(std::begin(kSweepShort), std::end(kSweepShort));
        for (std::int64_t size = kSweepFirst; size <= kSweepLast; size *= kSweepMultiplier) {
            flags.sizes.insert(size);
        }
    }
    flags.callCost = takeFlag(argc, argv, "--call-cost");
    if (flags.callCost) {
        flags.sizes.insert(std::begin(kCallCostSizes), std::end(kCallCostSizes));
    }
    if (flags.callCost && !flags.coreClock) {
        std::fprintf(stderr, "%s: --call-cost needs the core clock reading that --no-core-clock leaves out\n",
                     kProgram);
        return false;
    }
    return takeNumbers(argc, argv, "--size", 1, kLargestSize, [&](std::int64_t size) { flags.sizes.insert(size); }) &&
           takeNumbers(argc, argv, "--offset", 0, kLastOffset,
                       [&](std::int64_t offset) { flags.offset = static_cast<int>(offset); });
}

// "8, 16 and 32" for a list of sizes, as the help names them.
template <std::size_t N>
std::string sizeList(const std::int64_t (&sizes)[N])
{
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        text += (i == 0 ? "" : i + 1 == N ? " and " : ", ") + std::to_string(sizes[i]);
    }
    return text;
}

void printUsage()
{
    if (!helpAsked) {
        std::fprintf(stderr, "%s: a Google Benchmark flag has a value that it does not take; --help lists them\n",
                     kProgram);
        std::exit(kBadValueExit);
    }
    std::printf("%s [--sweep] [--size N]... [--offset N] [--call-cost] [--placements] [--no-core-clock] "
                "[Google Benchmark's flags]\n"
                "  --sweep          count %s B, then %lld KiB to %lld MiB in steps "
                "of %d, every entry once per size, instead of 16384 B alone\n"
                "  --size N         count N bytes (1 to %lld; repeatable, also --size=N), every entry once per size, "
                "instead of 16384 B alone; with --sweep, beside its sizes\n"
                "  --offset N       start the counted bytes N bytes past a 64-byte boundary (0 to %d, also --offset=N; "
                "0 without it)\n"
                "  --call-cost      count %s B, instead of 16384 B alone or beside the other sizes, and give "
                "every run its cycles per call, from the core clock\n"
                "  --placements     time each routine at every further placement of its code too, as "
                "<routine>@placement<N>\n"
                "  --no-core-clock  leave out the core clock reading, a few tenths of a second, and its context keys\n"
                "Google Benchmark's flags:\n",
                kProgram, sizeList(kSweepShort).c_str(), static_cast<long long>(kSweepFirst >> 10),
                static_cast<long long>(kSweepLast >> 20), kSweepMultiplier, static_cast<long long>(kLargestSize),
                kLastOffset, sizeList(kCallCostSizes).c_str());
    benchmark::PrintDefaultHelp();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write the help to standard output\n", kProgram);
        std::exit(kBadValueExit);
    }
}

} // namespace bench
