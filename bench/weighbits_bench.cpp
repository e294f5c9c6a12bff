// Google Benchmark over the same routines that weighbits times, from the list
// in routines.h, through an MPopcntArrayFn pointer as weighbits calls them,
// and over the peers: a second instrument, which shares none of the
// program's timing code, and the ceiling, the fastest ways this CPU can count
// bits. The entries and their order come from entries.h.
//
//   weighbits_bench [--sweep] [--size N]... [--offset N] [--call-cost] [--placements] [--no-core-clock]
//                   [Google Benchmark flags]
//
// Without --sweep, --size or --call-cost every entry counts a 16384-byte
// buffer, as in the program. Their sizes replace it (bench_flags.h): --sweep
// 8 bytes to 16 MiB, each --size N the size N (1 to 256 MiB), --call-cost 0,
// 64 and 256 bytes, with each run's cycles per call (cycles_per_call, the CPU
// time of a call at the core clock read before the run); then every entry
// runs once per size, smallest first, and its name has Google Benchmark's
// "/<bytes>" suffix. --offset N starts the counted bytes N bytes past a
// 64-byte boundary, 0 to 63, where a buffer from malloc may start. An entry
// that this CPU cannot run is reported as an error whose message starts with
// "skipped:", and printed as a skip on the console.
// --placements adds each routine at every further placement that the build
// links (placements.h), after the entries, as "<routine>@placement<N>" for N
// from 1, each routine's placements together; the sizes apply to them too.
// The JSON context describes the entries (weighbits_entries, which the
// console names only) and their needs (weighbits_needs), the placements the
// build has (weighbits_placements, 0 where it cannot copy code), the CPU
// (cpu_vendor, cpu_brand, cpu_family, cpu_model, cpu_stepping), the width
// of the read limit's loads (read_limit_vector_bytes, "64" or "32"), the
// architecture it is built for (build_arch: "x86-64", "x86" or "aarch64"),
// the counted bytes' start past a 64-byte boundary (buffer_offset) and the
// core clock read before the run (core_clock_mhz, core_clock_agreed), which
// --no-core-clock leaves out: the reading takes a few tenths of a second,
// more than a short run of a few entries, and a listing or a comparison of
// entries within one run needs none. Each
// counting entry's result carries the count its last call returned as the
// user counter "bits".
//
// The file of --benchmark_out is written once the results exist, whole: a
// regular file is replaced by a rename, a FIFO or a device written once
// (out_file.h).
//
// Exit status 0 when every selected entry ran and its results were written;
// 1, with one line on standard error, for a bad flag, a filter that is not a
// regular expression or matches nothing, results that could not be written
// whole, on standard output or in the file of --benchmark_out, or a
// processor time limit (SIGXCPU, ulimit -t) reached. Past a file size limit
// (ulimit -f) a write fails, as any other does.
//
// The program's own flags are taken in bench_flags.cpp, its results checked
// on their way out in bench_output.cpp and the file put in its place in
// out_file.cpp; here are the entries' registration,
// the context and main.
#include "bench_flags.h"
#include "bench_output.h"
#include "core_clock.h"
#include "entries.h"
#include "out_file.h"
#include "placements.h"
#include "platform.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

using bench::kProgram;

constexpr std::int64_t kDefaultLength = 16384;
constexpr char kBitsCounter[] = "bits"; // the user counter of a counting entry's result
// The architecture this program is built for, which bench/compare sets
// against the host's: where they differ, an emulator ran it.
constexpr const char* kBuildArch = WEIGHBITS_AARCH64 ? "aarch64" : sizeof(void*) == 8 ? "x86-64" : "x86";
constexpr int kExitFailure = 1; // as Google Benchmark's own for an unknown flag
// A cache line: the counted bytes start --offset bytes past one.
constexpr std::align_val_t kBufferAlignment{64};

struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete[](p, kBufferAlignment); }
};
using Buffer = std::unique_ptr<unsigned char[], AlignedDelete>;

// Room for `length` random bytes from `offset` past a cache line's start,
// the same bytes for every run and offset: the first 16384 are the ones that
// the benchmark has always counted.
Buffer makeBuffer(std::size_t length, std::size_t offset)
{
    Buffer buffer(new (kBufferAlignment) unsigned char[offset + length]);
    std::mt19937 gen(12345);
    for (std::size_t i = 0; i < length; ++i) {
        buffer[offset + i] = static_cast<unsigned char>(gen());
    }
    return buffer;
}

// With `clockMhz`, the core clock read before the run, each run also gives
// its cycles per call: Google Benchmark divides a rate counter by the CPU
// time, and kInvert turns calls per cycle into cycles per call.
void countBuffer(benchmark::State& state, MPopcntArrayFn* fn, const unsigned char* buffer, NativeWord length,
                 const std::string& skip, bool counts, const double* clockMhz)
{
    if (!skip.empty()) {
        // The loop below is then not entered: the function is never called.
        state.SkipWithError(skip.c_str());
    }
    NativeWord count = 0;
    for (auto _ : state) {
        // The pointer and the buffer are opaque to the optimiser in every
        // iteration, so each call is made and none is hoisted.
        benchmark::DoNotOptimize(fn);
        benchmark::DoNotOptimize(buffer);
        count = fn(buffer, length);
        benchmark::DoNotOptimize(count);
    }
    // A call of 0 bytes moves none, so it has no rate: only its time (and,
    // with --call-cost, its cycles) is reported.
    if (length > 0) {
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
    }
    // The count of the last call, for bench/compare to set beside every
    // other entry's at this size; a double holds every count of a buffer up
    // to 256 MiB exactly. The read limit's result is no count.
    if (counts && skip.empty()) {
        state.counters[kBitsCounter] = static_cast<double>(count);
    }
    if (clockMhz != nullptr && *clockMhz > 0) {
        state.counters["cycles_per_call"] = benchmark::Counter(
            1 / (*clockMhz * 1e6), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

// One benchmark: at 16384 bytes without sizes, else once per size.
void registerEntry(const bench::Entry& entry, const unsigned char* buffer, const std::set<std::int64_t>& sizes,
                   const double* clockMhz)
{
    const std::string skip = peers::canRun(entry.needs) ? "" : peers::skipReason(entry.needs);
    const bool sized = !sizes.empty();
    auto* benchmark = benchmark::RegisterBenchmark(entry.name.c_str(), [=](benchmark::State& state) {
        const std::int64_t length = sized ? state.range(0) : kDefaultLength;
        countBuffer(state, entry.fn, buffer, static_cast<NativeWord>(length), skip, entry.counts, clockMhz);
    });
    for (const std::int64_t size : sizes) {
        benchmark->Arg(size);
    }
}

// Every routine at every placement, each routine's placements together, in
// the entries' order: the same needs and skips as the routine itself.
std::vector<bench::Entry> placementEntries()
{
    std::vector<bench::Entry> list;
    const std::vector<bench::Entry>& entries = bench::allEntries();
    for (std::size_t routine = 0; routine < bench::kRoutineFunctions.size(); ++routine) {
        const bench::Entry& entry = entries[routine];
        int number = 0;
        for (const bench::PlacementTable* table : bench::placementTables()) {
            const std::string name = entry.name + bench::kPlacementMark + std::to_string(++number);
            list.push_back({name, entry.kind, entry.title, entry.needs, entry.counts, (*table)[routine], entry.loop});
        }
    }
    return list;
}

double recordCoreClock()
{
    const bench::CoreClock clock = bench::settleCoreClock(bench::readCoreClockMhz);
    char mhz[32];
    std::snprintf(mhz, sizeof mhz, "%.1f", clock.mhz);
    benchmark::AddCustomContext("core_clock_mhz", mhz);
    benchmark::AddCustomContext("core_clock_agreed", clock.agreed ? "true" : "false");
    if (!clock.agreed) {
        std::fprintf(stderr,
                     "%s: no two consecutive core clock readings agreed within %.0f%% in %d; "
                     "recorded the highest, %s MHz\n",
                     kProgram, 100 * bench::kClockAgreement, clock.readings, mhz);
    }
    return clock.mhz;
}

// The entries and the CPU, for bench/compare: what each entry is, which
// machine the rates belong to, and how wide the read limit reads. The CPU's
// identity is CPUID's, on x86 alone; elsewhere compare reads the OS's
// description of the CPU.
void recordEntriesAndCpu(int offset)
{
    benchmark::AddCustomContext("weighbits_entries", bench::entriesJson(bench::allEntries(), peers::canRun));
    benchmark::AddCustomContext("weighbits_needs", bench::needsJson(peers::allNeeds(), peers::canRun));
    benchmark::AddCustomContext("weighbits_placements", std::to_string(bench::placementTables().size()));
#if WEIGHBITS_X86
    const platform::CpuSignature signature = platform::cpuSignature();
    benchmark::AddCustomContext("cpu_vendor", platform::cpuVendor());
    benchmark::AddCustomContext("cpu_brand", platform::cpuBrand());
    benchmark::AddCustomContext("cpu_family", std::to_string(signature.family));
    benchmark::AddCustomContext("cpu_model", std::to_string(signature.model));
    benchmark::AddCustomContext("cpu_stepping", std::to_string(signature.stepping));
#endif
    benchmark::AddCustomContext("read_limit_vector_bytes", std::to_string(peers::readLimitVectorBytes()));
    benchmark::AddCustomContext("build_arch", kBuildArch);
    benchmark::AddCustomContext("buffer_offset", std::to_string(offset));
}

// Passes text on to standard error with the program's name before each line.
class PrefixedErrors : public std::streambuf {
public:
    bool written() const { return written_; }

private:
    int overflow(int c) override
    {
        if (c == traits_type::eof()) {
            return 0;
        }
        if (atLineStart_) {
            std::fprintf(stderr, "%s: ", kProgram);
        }
        atLineStart_ = c == '\n';
        written_ = true;
        return std::fputc(c, stderr);
    }

    bool atLineStart_ = true;
    bool written_ = false;
};

// A reporter that declines every run: Google Benchmark matches the filter
// against the names, says so on its error stream when the filter is not a
// regular expression or matches nothing, and then, since the context is
// refused, runs nothing.
class DeclineRun : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return false; }
    void ReportRuns(const std::vector<Run>&) override {}
};

// How many benchmarks the filter selects, before any is run; 0 after one line
// on standard error.
std::size_t selectedBenchmarks()
{
    PrefixedErrors errors;
    std::ostream errorStream(&errors);
    std::ostringstream listing; // --benchmark_list_tests writes the names here
    DeclineRun probe;
    probe.SetErrorStream(&errorStream);
    probe.SetOutputStream(&listing);
    const std::size_t selected = benchmark::RunSpecifiedBenchmarks(&probe);
    if (selected == 0 && !errors.written()) {
        std::fprintf(stderr, "%s: no benchmark is selected\n", kProgram);
    }
    return selected;
}

// The results that reached standard output and the file; false after one
// line on standard error. The file is written even when standard output
// failed, so that the run is not lost.
bool deliver(const bench::OutFile& out, bench::OutTarget& target, const bench::FileReport* file)
{
    const bool printed = bench::outputWritten();
    bool stored = true;
    if (file && !file->started()) {
        target.discard(); // a listing: no results, and the old file stays
    } else if (file && !file->finished()) {
        target.discard();
        std::fprintf(stderr, "%s: cannot write the results to %s: the run did not finish\n", kProgram,
                     out.path.c_str());
        return false;
    } else if (file) {
        stored = target.write(file->text());
    }
    if (!printed && !stored) {
        std::fprintf(stderr, "%s: cannot write the results to standard output, nor to %s: %s\n", kProgram,
                     out.path.c_str(), target.why().c_str());
    } else if (!printed) {
        std::fprintf(stderr, "%s: cannot write the results to standard output\n", kProgram);
    } else if (!stored) {
        std::fprintf(stderr, "%s: cannot write the results to %s: %s\n", kProgram, out.path.c_str(),
                     target.why().c_str());
    }
    return printed && stored;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // Past the file size limit a write then fails with EFBIG, which is
    // reported, instead of the signal ending the run without a word.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    bench::handleEndingSignals(kExitFailure);
    try {
        const bench::OutFile out = bench::outFile(argc, argv);
        const std::unique_ptr<benchmark::BenchmarkReporter> display = bench::displayReport(argc, argv);
        std::vector<char*> args(argv, argv + argc + 1);
        bench::redirectOutFlag(args, out);
        argc = static_cast<int>(args.size()) - 1;
        argv = args.data();
        bench::Flags flags;
        if (!bench::takeFlags(argc, argv, flags)) {
            return kExitFailure;
        }
        const std::set<std::int64_t>& sizes = flags.sizes;
        benchmark::Initialize(&argc, argv, bench::printUsage);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return kExitFailure;
        }
        const auto offset = static_cast<std::size_t>(flags.offset);
        const Buffer buffer =
            makeBuffer(static_cast<std::size_t>(sizes.empty() ? kDefaultLength : *sizes.rbegin()), offset);
        double clockMhz = 0; // read before the run
        const double* cycles = flags.callCost ? &clockMhz : nullptr;
        for (const bench::Entry& entry : bench::allEntries()) {
            registerEntry(entry, buffer.get() + offset, sizes, cycles);
        }
        if (flags.placements) {
            for (const bench::Entry& entry : placementEntries()) {
                registerEntry(entry, buffer.get() + offset, sizes, cycles);
            }
        }
        if (selectedBenchmarks() == 0) {
            return kExitFailure;
        }
        bench::OutTarget target;
        if (!out.path.empty() && !target.prepare(out.path)) {
            std::fprintf(stderr, "%s: cannot write the results to %s: %s\n", kProgram, out.path.c_str(),
                         target.why().c_str());
            return kExitFailure;
        }
        recordEntriesAndCpu(flags.offset);
        if (flags.coreClock) {
            clockMhz = recordCoreClock();
        }
        const std::unique_ptr<bench::FileReport> file =
            out.path.empty() ? nullptr : std::make_unique<bench::FileReport>(out.format);
        const std::size_t ran = benchmark::RunSpecifiedBenchmarks(display.get(), file.get());
        benchmark::Shutdown();
        if (ran == 0) {
            std::fprintf(stderr, "%s: no benchmark ran\n", kProgram);
            return kExitFailure;
        }
        return deliver(out, target, file.get()) ? 0 : kExitFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return kExitFailure;
    }
}
