// Google Benchmark over the same routines that weighbits times, from the list
// in routines.h, through an MPopcntArrayFn pointer as weighbits calls them,
// and over the peers: a second instrument, which shares none of the
// program's timing code, and the ceiling, the fastest ways this CPU can count
// bits. The entries and their order come from entries.h.
//
//   weighbits_bench [--sweep] [--size N]... [--placements] [Google Benchmark flags]
//
// Without --sweep or --size every entry counts a 16384-byte buffer, as in the
// program. --sweep adds the sizes 64 bytes to 16 MiB in steps of four, each
// --size N the size N (1 to 256 MiB); then every entry runs once per size,
// smallest first, and its name has Google Benchmark's "/<bytes>" suffix. An
// entry that this CPU cannot run is reported as an error whose message
// starts with "skipped:". --placements adds each routine at every further
// placement that the build links (placements.h), after the entries, as
// "<routine>@placement<N>" for N from 1, each routine's placements together;
// the sizes apply to them too. The JSON context describes the entries
// (weighbits_entries), the placements the build has (weighbits_placements,
// 0 where it cannot copy code), the CPU (cpu_vendor, cpu_brand, cpu_family,
// cpu_model, cpu_stepping), the width of the read limit's loads
// (read_limit_vector_bytes, "64" or "32") and the core clock read before the
// run (core_clock_mhz, core_clock_agreed).
//
// Exit status 0 when every selected entry ran and its results were written;
// 1, with one line on standard error, for a bad flag, a filter that is not a
// regular expression or matches nothing, or results that could not be
// written whole, on standard output or in the file of --benchmark_out. Past
// a file size limit (ulimit -f) a write fails, as any other does.
#include "core_clock.h"
#include "entries.h"
#include "placements.h"
#include "platform.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

namespace {

constexpr std::int64_t kDefaultLength = 16384;
constexpr std::int64_t kSweepFirst = 64;
constexpr std::int64_t kSweepLast = std::int64_t{16} << 20;
constexpr int kSweepMultiplier = 4;
constexpr std::int64_t kLargestSize = std::int64_t{256} << 20;
constexpr int kExitFailure = 1; // as Google Benchmark's own for an unknown flag
constexpr char kProgram[] = "weighbits_bench";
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

// One benchmark: at 16384 bytes without sizes, else once per size.
void registerEntry(const bench::Entry& entry, const unsigned char* buffer, const std::set<std::int64_t>& sizes)
{
    const std::string skip = peers::canRun(entry.needs) ? "" : peers::skipReason(entry.needs);
    const bool sized = !sizes.empty();
    auto* benchmark = benchmark::RegisterBenchmark(entry.name.c_str(), [=](benchmark::State& state) {
        const std::int64_t length = sized ? state.range(0) : kDefaultLength;
        countBuffer(state, entry.fn, buffer, static_cast<NativeWord>(length), skip);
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
            list.push_back({name, entry.kind, entry.title, entry.needs, entry.counts, (*table)[routine]});
        }
    }
    return list;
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

void recordCoreClock()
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
}

// The entries and the CPU, for bench/compare: what each entry is, which
// machine the rates belong to, and how wide the read limit reads.
void recordEntriesAndCpu()
{
    benchmark::AddCustomContext("weighbits_entries", bench::entriesJson(bench::allEntries(), peers::canRun));
    benchmark::AddCustomContext("weighbits_placements", std::to_string(bench::placementTables().size()));
    const platform::CpuSignature signature = platform::cpuSignature();
    benchmark::AddCustomContext("cpu_vendor", platform::cpuVendor());
    benchmark::AddCustomContext("cpu_brand", platform::cpuBrand());
    benchmark::AddCustomContext("cpu_family", std::to_string(signature.family));
    benchmark::AddCustomContext("cpu_model", std::to_string(signature.model));
    benchmark::AddCustomContext("cpu_stepping", std::to_string(signature.stepping));
    benchmark::AddCustomContext("read_limit_vector_bytes", std::to_string(peers::readLimitVectorBytes()));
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

// Whether everything written to standard output reached it: Google
// Benchmark writes through std::cout, this program through stdout.
bool outputWritten()
{
    std::cout.flush();
    return std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// The file of --benchmark_out and its format, as Google Benchmark reads them:
// the last flag given, else the variables BENCHMARK_OUT and
// BENCHMARK_OUT_FORMAT. Read before benchmark::Initialize takes the flags.
struct OutFile {
    std::string path;
    std::string format = "json";
};

OutFile outFile(int argc, char** argv)
{
    OutFile out;
    for (const auto& [variable, value] :
         {std::pair{"BENCHMARK_OUT", &out.path}, {"BENCHMARK_OUT_FORMAT", &out.format}}) {
        if (const char* set = std::getenv(variable)) {
            *value = set;
        }
    }
    for (int i = 1; i < argc; ++i) {
        for (const auto& [flag, value] :
             {std::pair{"--benchmark_out=", &out.path}, {"--benchmark_out_format=", &out.format}}) {
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
                *value = argv[i] + std::strlen(flag);
            }
        }
    }
    return out;
}

// Google Benchmark's reporter for the file's format, as it would make one.
std::unique_ptr<benchmark::BenchmarkReporter> formatReporter(const std::string& format)
{
    if (format == "console") {
        return std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_None);
    }
    if (format == "csv") {
        BENCHMARK_DISABLE_DEPRECATED_WARNING
        return std::make_unique<benchmark::CSVReporter>();
        BENCHMARK_RESTORE_DEPRECATED_WARNING
    }
    return std::make_unique<benchmark::JSONReporter>();
}

// The reporter of --benchmark_out's file. Google Benchmark opens the file,
// writes through it and closes it without a look at the result; this one
// passes everything to the format's own reporter and flushes the file after
// each step, keeping the first error, so that it knows whether every byte
// got there and, if not, why.
class CheckedFile : public benchmark::BenchmarkReporter {
public:
    explicit CheckedFile(std::unique_ptr<benchmark::BenchmarkReporter> inner) : inner_(std::move(inner)) {}

    bool ReportContext(const Context& context) override
    {
        inner_->SetOutputStream(&GetOutputStream());
        inner_->SetErrorStream(&GetErrorStream());
        errno = 0;
        const bool run = inner_->ReportContext(context);
        flush();
        return run;
    }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        errno = 0;
        inner_->ReportRuns(runs);
        flush();
    }
    void Finalize() override
    {
        errno = 0;
        inner_->Finalize();
        flush();
        finalized_ = true;
    }

    bool written() const { return finalized_ && written_; }
    const char* why() const { return error_ != 0 ? std::strerror(error_) : "the file is incomplete"; }

private:
    // Call with errno cleared before the step that wrote: a failed write may
    // come in the middle of the step, when the stream's buffer fills.
    void flush()
    {
        GetOutputStream().flush();
        GetErrorStream().flush();
        if (written_ && !(GetOutputStream().good() && GetErrorStream().good())) {
            written_ = false;
            error_ = errno;
        }
    }

    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
    bool finalized_ = false;
    bool written_ = true;
    int error_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
#ifdef SIGXFSZ
    // Past the file size limit a write then fails with EFBIG, which is
    // reported, instead of the signal ending the run with a cut file.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    try {
        const OutFile out = outFile(argc, argv);
        std::set<std::int64_t> sizes;
        const bool placements = takeFlag(argc, argv, "--placements");
        if (takeFlag(argc, argv, "--sweep")) {
            for (std::int64_t size = kSweepFirst; size <= kSweepLast; size *= kSweepMultiplier) {
                sizes.insert(size);
            }
        }
        if (!takeSizes(argc, argv, sizes)) {
            return kExitFailure;
        }
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return kExitFailure;
        }
        const Buffer buffer = makeBuffer(static_cast<std::size_t>(sizes.empty() ? kDefaultLength : *sizes.rbegin()));
        for (const bench::Entry& entry : bench::allEntries()) {
            registerEntry(entry, buffer.get(), sizes);
        }
        if (placements) {
            for (const bench::Entry& entry : placementEntries()) {
                registerEntry(entry, buffer.get(), sizes);
            }
        }
        if (selectedBenchmarks() == 0) {
            return kExitFailure;
        }
        recordEntriesAndCpu();
        recordCoreClock();
        const std::unique_ptr<CheckedFile> file =
            out.path.empty() ? nullptr : std::make_unique<CheckedFile>(formatReporter(out.format));
        const std::size_t ran = benchmark::RunSpecifiedBenchmarks(nullptr, file.get());
        benchmark::Shutdown();
        if (ran == 0) {
            std::fprintf(stderr, "%s: no benchmark ran\n", kProgram);
            return kExitFailure;
        }
        if (!outputWritten()) {
            std::fprintf(stderr, "%s: cannot write the results to standard output\n", kProgram);
            return kExitFailure;
        }
        if (file && !file->written()) {
            std::fprintf(stderr, "%s: cannot write the results to %s: %s\n", kProgram, out.path.c_str(), file->why());
            return kExitFailure;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
        return kExitFailure;
    }
}
