#include "bench_flags.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

constexpr std::int64_t kSweepFirst = 64;
constexpr std::int64_t kSweepLast = std::int64_t{16} << 20;
constexpr int kSweepMultiplier = 4;
constexpr std::int64_t kLargestSize = std::int64_t{256} << 20;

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

// A plain decimal number of bytes from 1 to kLargestSize, or 0 for anything
// else. Digits are taken one by one, so no sign, space or suffix slips in and
// no value overflows before the range check.
std::int64_t parseSize(const char* text)
{
    std::int64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return 0;
        }
        value = value * 10 + (*p - '0');
        if (value > kLargestSize) {
            return 0;
        }
    }
    return value;
}

// Removes every "--size N" and "--size=N" from argv and adds each N to
// `sizes`; false, with one line on standard error, at the first bad one.
bool takeSizes(int& argc, char** argv, std::set<std::int64_t>& sizes)
{
    constexpr char kFlag[] = "--size";
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* value = nullptr;
        if (std::strcmp(argv[i], kFlag) == 0) {
            value = i + 1 < argc ? argv[++i] : "";
        } else if (std::strncmp(argv[i], "--size=", sizeof kFlag) == 0) {
            value = argv[i] + sizeof kFlag;
        } else {
            argv[kept++] = argv[i];
            continue;
        }
        const std::int64_t size = parseSize(value);
        if (size == 0) {
            std::fprintf(stderr, "%s: --size takes a number of bytes from 1 to %lld, not '%s'\n", kProgram,
                         static_cast<long long>(kLargestSize), value);
            return false;
        }
        sizes.insert(size);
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
        for (std::int64_t size = kSweepFirst; size <= kSweepLast; size *= kSweepMultiplier) {
            flags.sizes.insert(size);
        }
    }
    return takeSizes(argc, argv, flags.sizes);
}

void printUsage()
{
    if (!helpAsked) {
        std::fprintf(stderr, "%s: a Google Benchmark flag has a value that it does not take; --help lists them\n",
                     kProgram);
        std::exit(kBadValueExit);
    }
    std::printf(
        "%s [--sweep] [--size N]... [--placements] [--no-core-clock] [Google Benchmark's flags]\n"
        "  --sweep          count %lld B to %lld MiB in steps of %d, every entry once per size, "
        "instead of 16384 B alone\n"
        "  --size N         count N bytes too (1 to %lld; repeatable, also --size=N), every entry once per size\n"
        "  --placements     time each routine at every further placement of its code too, as "
        "<routine>@placement<N>\n"
        "  --no-core-clock  leave out the core clock reading, a few tenths of a second, and its context keys\n"
        "Google Benchmark's flags:\n",
        kProgram, static_cast<long long>(kSweepFirst), static_cast<long long>(kSweepLast >> 20), kSweepMultiplier,
        static_cast<long long>(kLargestSize));
    benchmark::PrintDefaultHelp();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: cannot write the help to standard output\n", kProgram);
        std::exit(kBadValueExit);
    }
}

} // namespace bench
