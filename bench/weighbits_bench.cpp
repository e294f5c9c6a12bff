// Google Benchmark over the same sixteen routines that weighbits times, on a
// 16384-byte buffer and through an MPopcntArrayFn pointer as weighbits calls
// them, plus two std::popcount loops as peers. A second instrument, so that
// the program's rates can be checked against one that shares none of its
// timing code.
#include "counters.h"
#include "peers.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

constexpr NativeWord kBufferSize = 16384;
alignas(NativeWord) unsigned char buffer[kBufferSize];

void fillBuffer()
{
    std::mt19937 gen(12345);
    for (unsigned char& byte : buffer) {
        byte = static_cast<unsigned char>(gen());
    }
}

void countBuffer(benchmark::State& state, MPopcntArrayFn* fn)
{
    for (auto _ : state) {
        // The pointer and the buffer are opaque to the optimiser in every
        // iteration, so each call is made and none is hoisted.
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(buffer);
        NativeWord count = fn(buffer, kBufferSize);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBufferSize);
}

template <class Kernel>
void registerDrivers(const char* kernel)
{
    const std::string name = kernel;
    benchmark::RegisterBenchmark(("mpopcnt_array<" + name + ">").c_str(), countBuffer, mpopcnt_array<Kernel>);
    benchmark::RegisterBenchmark(("mpopcnt_array_2loop<" + name + ">").c_str(), countBuffer,
                                 mpopcnt_array_2loop<Kernel>);
    benchmark::RegisterBenchmark(("mpopcnt_array_4loop<" + name + ">").c_str(), countBuffer,
                                 mpopcnt_array_4loop<Kernel>);
}

} // namespace

int main(int argc, char** argv)
{
    fillBuffer();
    registerDrivers<MPopcnt_Base>("MPopcnt_Base");
    const bool hasPopcnt = cpuHasPopcnt();
    if (hasPopcnt) {
        registerDrivers<MPopcnt_Mx86>("MPopcnt_Mx86");
    }
    registerDrivers<MPopcnt_Table>("MPopcnt_Table");
    registerDrivers<MPopcnt_HakBase>("MPopcnt_HakBase");
    registerDrivers<MPopcnt_HakBaseFast>("MPopcnt_HakBaseFast");
    benchmark::RegisterBenchmark("mpopcnt_array_hak", countBuffer, mpopcnt_array_hak);
    benchmark::RegisterBenchmark("peer:std::popcount", countBuffer, peers::popcountLoop);
    if (hasPopcnt) {
        benchmark::RegisterBenchmark("peer:std::popcount+popcnt", countBuffer, peers::popcountLoopWithPopcnt);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
