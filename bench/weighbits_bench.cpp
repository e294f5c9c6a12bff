// Google Benchmark over the same routines that weighbits times, from the list
// in routines.h, through an MPopcntArrayFn pointer as weighbits calls them, and over the
// peers: a second instrument, which shares none of the program's timing code,
// and the ceiling, the fastest ways this CPU can count bits.
//
//   weighbits_bench [--sweep] [Google Benchmark flags]
//
// Without --sweep every routine and peer counts a 16384-byte buffer, as in
// the program. With it, each counts 64 bytes to 16 MiB in steps of four, and
// its name has Google Benchmark's "/<bytes>" suffix. A routine or peer that
// this CPU cannot run is reported as an error whose message starts with
// "skipped:". The core clock is read before the run and recorded in the
// context as core_clock_mhz and core_clock_agreed.
#include "core_clock.h"
#include "peers.h"
#include "routines.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <random>
#include <string>

namespace {

constexpr std::int64_t kDefaultLength = 16384;
constexpr std::int64_t kSweepFirst = 64;
constexpr std::int64_t kSweepLast = std::int64_t{16} << 20;
constexpr int kSweepMultiplier = 4;
// A cache line: every length starts a line, and no vector load splits one.
constexpr std::align_val_t kBufferAlignment{64};

struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete[](p, kBufferAlignment); }
};
using Buffer = std::unique_ptr<unsigned char[], AlignedDelete>;

// Random bytes, the same for every run: the first 16384 are the ones that
// the benchmark has always counted.
Buffer makeBuffer(std::size_t length)
{
    Buffer buffer(new (kBufferAlignment) unsigned char[length]);
    std::mt19937 gen(12345);
    for (std::size_t i = 0; i < length; ++i) {
        buffer[i] = static_cast<unsigned char>(gen());
    }
    return buffer;
}

void countBuffer(benchmark::State& state, MPopcntArrayFn* fn, const unsigned char* buffer, NativeWord length,
                 const std::string& skip)
{
    if (!skip.empty()) {
        // The loop below is then not entered: the function is never called.
        state.SkipWithError(skip.c_str());
    }
    for (auto _ : state) {
        // The pointer and the buffer are opaque to the optimiser in every
        // iteration, so each call is made and none is hoisted.
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(buffer);
        NativeWord count = fn(buffer, length);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}

// One benchmark: at 16384 bytes, or over the sweep's lengths.
void registerCounter(const std::string& name, MPopcntArrayFn* fn, const unsigned char* buffer, bool sweep,
                     const std::string& skip)
{
    auto* benchmark = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        const std::int64_t length = sweep ? state.range(0) : kDefaultLength;
        countBuffer(state, fn, buffer, static_cast<NativeWord>(length), skip);
    });
    if (sweep) {
        benchmark->RangeMultiplier(kSweepMultiplier)->Range(kSweepFirst, kSweepLast);
    }
}

// The routines in report order, then the peers.
void registerAll(const unsigned char* buffer, bool sweep)
{
    const bool hasPopcnt = cpuHasPopcnt();
    for (const Routine& routine : allRoutines()) {
        const bool runs = !routine.needsPopcnt || hasPopcnt;
        registerCounter(routine.name, routine.fn, buffer, sweep, runs ? "" : peers::skipReason(peers::Needs::popcnt));
    }
    for (const peers::Peer& peer : peers::allPeers()) {
        registerCounter(peer.name, peer.fn, buffer, sweep,
                        peers::canRun(peer.needs) ? "" : peers::skipReason(peer.needs));
    }
}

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

void recordCoreClock()
{
    const bench::CoreClock clock = bench::settleCoreClock(bench::readCoreClockMhz);
    char mhz[32];
    std::snprintf(mhz, sizeof mhz, "%.1f", clock.mhz);
    benchmark::AddCustomContext("core_clock_mhz", mhz);
    benchmark::AddCustomContext("core_clock_agreed", clock.agreed ? "true" : "false");
    if (!clock.agreed) {
        std::fprintf(stderr,
                     "weighbits_bench: no two consecutive core clock readings agreed within %.0f%% in %d; "
                     "recorded the highest, %s MHz\n",
                     100 * bench::kClockAgreement, clock.readings, mhz);
    }
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const bool sweep = takeFlag(argc, argv, "--sweep");
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 1;
        }
        const Buffer buffer = makeBuffer(static_cast<std::size_t>(sweep ? kSweepLast : kDefaultLength));
        registerAll(buffer.get(), sweep);
        recordCoreClock();
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "weighbits_bench: %s\n", e.what());
        return 1;
    }
}
