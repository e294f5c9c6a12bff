// weighbits: times every bit-counting routine over one buffer of random bytes
// and prints, per routine, its best rate in MiB/s and the count it returned.
//
// This file holds the entry, the timing harness and the test buffer. The
// harness is written against a clock parameter so that tests can drive it;
// they include this file with WEIGHBITS_NO_MAIN defined.
#include "counters.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#define WEIGHBITS_STR2(x) #x
#define WEIGHBITS_STR(x) WEIGHBITS_STR2(x)

// The toolchain and version, from the compiler's own macros.
#if defined(_MSC_VER) && !defined(__clang__)
constexpr char COMPILER_NAME[] = "Microsoft VC++ (" WEIGHBITS_STR(_MSC_FULL_VER) ")";
#elif defined(__clang__)
constexpr char COMPILER_NAME[] =
    "Clang " WEIGHBITS_STR(__clang_major__) "." WEIGHBITS_STR(__clang_minor__) "." WEIGHBITS_STR(__clang_patchlevel__);
#elif defined(__GNUC__) && defined(__MINGW32__)
constexpr char COMPILER_NAME[] =
    "GCC(MinGW) " WEIGHBITS_STR(__GNUC__) "." WEIGHBITS_STR(__GNUC_MINOR__) "." WEIGHBITS_STR(__GNUC_PATCHLEVEL__);
#elif defined(__GNUC__)
constexpr char COMPILER_NAME[] =
    "GCC " WEIGHBITS_STR(__GNUC__) "." WEIGHBITS_STR(__GNUC_MINOR__) "." WEIGHBITS_STR(__GNUC_PATCHLEVEL__);
#else
constexpr char COMPILER_NAME[] = "unknown compiler";
#endif

// Milliseconds of processor time.
using Millis = long long;

constexpr NativeWord DATA_SIZE = 16384;
constexpr int TRIAL_COUNT = 3;
constexpr int CALLS_PER_BATCH = 4000;
constexpr Millis MIN_TRIAL_TICKS = 500;

constexpr double kTicksPerSecond = 1000.0;
constexpr double kBytesPerMiB = 1048576.0;

// Filled once by main, read-only after that.
alignas(NativeWord) unsigned char buf[DATA_SIZE];

// clock() in milliseconds. The product is taken in 64 bits: with a 32-bit
// clock_t and CLOCKS_PER_SEC at 10^6, clock() * 1000 would overflow within
// seconds.
inline Millis readClockMillis()
{
    return static_cast<Millis>(std::clock()) * 1000 / static_cast<Millis>(CLOCKS_PER_SEC);
}

// MiB per second over one trial. Every product is an exact integer in a
// double, so only the division rounds.
constexpr double trialRate(Millis batches, Millis elapsed)
{
    return static_cast<double>(batches) * CALLS_PER_BATCH * static_cast<double>(DATA_SIZE) * kTicksPerSecond /
           (static_cast<double>(elapsed) * kBytesPerMiB);
}

struct TestResult {
    double bestRate;
    NativeWord count; // the result of the last call
};

// Times `fn` over buf in TRIAL_COUNT trials and keeps the best rate. Between
// two clock readings nothing but the tested function runs.
template <class ReadClock>
TestResult timeFunction(MPopcntArrayFn* fn, ReadClock readClock)
{
    // The pointer is read anew for every call, so the optimiser can never see
    // which function it calls: it cannot treat the call as pure and hoist it,
    // even with the driver's body in view under link-time optimisation.
    MPopcntArrayFn* volatile target = fn;
    volatile NativeWord sink = 0;
    double bestRate = 0.0;
    for (int trial = 0; trial < TRIAL_COUNT; ++trial) {
        const Millis start = readClock();
        Millis batches = 0;
        Millis elapsed = 0;
        do {
            for (int call = 0; call < CALLS_PER_BATCH; ++call) {
                sink = target(buf, DATA_SIZE);
            }
            elapsed = readClock() - start;
            ++batches;
        } while (elapsed < MIN_TRIAL_TICKS);
        const double rate = trialRate(batches, elapsed);
        if (rate > bestRate) {
            bestRate = rate;
        }
    }
    return {bestRate, sink};
}

void runTest(const char* name, MPopcntArrayFn* fn)
{
    const TestResult result = timeFunction(fn, readClockMillis);
    // The count is at most DATA_SIZE * 8, so unsigned holds it.
    std::printf("%s:\t%.0f M/s\t//%u\n", name, result.bestRate, static_cast<unsigned>(result.count));
    // Each line is shown as it comes, even when the output is piped.
    std::fflush(stdout);
}

template <class Kernel>
void runTest_auto(const char* kernelName)
{
    char name[200];
    std::snprintf(name, sizeof name, "mpopcnt_array<%s>", kernelName);
    runTest(name, mpopcnt_array<Kernel>);
    std::snprintf(name, sizeof name, "mpopcnt_array_2loop<%s>", kernelName);
    runTest(name, mpopcnt_array_2loop<Kernel>);
    std::snprintf(name, sizeof name, "mpopcnt_array_4loop<%s>", kernelName);
    runTest(name, mpopcnt_array_4loop<Kernel>);
}

#ifndef WEIGHBITS_NO_MAIN
int main()
{
    std::printf("weighbits v1.00 (%dbit)\n", static_cast<int>(kWordBits));
    std::printf("Compiler: %s\n\n", COMPILER_NAME);
    std::fflush(stdout);

    // Conversion to unsigned keeps the low 32 bits of the calendar time.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (unsigned char& byte : buf) {
        byte = static_cast<unsigned char>(std::rand() & 0xFF);
    }

    runTest_auto<MPopcnt_Base>("MPopcnt_Base");
    if (cpuHasPopcnt()) {
        runTest_auto<MPopcnt_Mx86>("MPopcnt_Mx86");
    }
    runTest_auto<MPopcnt_Table>("MPopcnt_Table");
    runTest_auto<MPopcnt_HakBase>("MPopcnt_HakBase");
    runTest_auto<MPopcnt_HakBaseFast>("MPopcnt_HakBaseFast");
    runTest("mpopcnt_array_hak", mpopcnt_array_hak);
    return 0;
}
#endif
