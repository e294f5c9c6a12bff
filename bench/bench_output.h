// Where weighbits_bench's results go, and whether they got there whole:
// standard output, and the file of --benchmark_out, which this program
// writes itself, once and whole, after the run.
//
// Google Benchmark would open that file before its first pass (the filter's
// check opens it too), truncate it there and write it as the run goes, so
// that a FIFO's reader gets a fragment and an interrupted run leaves a cut
// file in place of the old one. Here its own file goes to the null device,
// the file's reporter writes into memory, and OutTarget (out_file.h) puts
// the text in place at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Whether everything written to standard output reached it: Google
// Benchmark writes through std::cout, this program through stdout.
bool outputWritten();

// The file of --benchmark_out and its format, as Google Benchmark reads them:
// the last flag given, else the variables BENCHMARK_OUT and
// BENCHMARK_OUT_FORMAT. Read before benchmark::Initialize takes the flags.
struct OutFile {
    std::string path;
    std::string format = "json";
};

OutFile outFile(int argc, char** argv);

// When `out` names a file, removes every --benchmark_out= from `args`
// (argv's pointers, a null pointer last) and adds one of its own, which
// sends Google Benchmark's own file to the null device, whatever
// BENCHMARK_OUT says. Without a file `args` stay as they are: their flags
// and BENCHMARK_OUT name none. The format flag stays, for Google Benchmark
// to check.
void redirectOutFlag(std::vector<char*>& args, const OutFile& out);

// The console's reporter, Google Benchmark's own but for two things: an
// entry that this CPU cannot run, an error whose message starts with
// "skipped:", reads as a skip, not as an error; and the context that is JSON
// for bench/compare (weighbits_entries, weighbits_needs), lines of
// kilobytes, is named in one short line each and left whole to the JSON
// formats.
class ConsoleReport : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    bool ReportContext(const Context& context) override;

protected:
    void PrintRunData(const Run& run) override;
};

// The reporter of standard output: ConsoleReport, with Google Benchmark's
// colour and tabular options, when the format of --benchmark_format (or
// BENCHMARK_FORMAT) is the console's; else none, for Google Benchmark's own
// JSON and CSV reporters. Read before benchmark::Initialize takes the flags.
std::unique_ptr<benchmark::BenchmarkReporter> displayReport(int argc, char** argv);

// The reporter of the file: the format's own reporter, as Google Benchmark
// would make it, writing into memory.
class FileReport : public benchmark::BenchmarkReporter {
public:
    explicit FileReport(const std::string& format);

    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    // Whether a run was reported (a listing with --benchmark_list_tests
    // reports none), and whether it was reported to its end.
    bool started() const { return started_; }
    bool finished() const { return finished_; }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::unique_ptr<benchmark::BenchmarkReporter> inner_;
    bool started_ = false;
    bool finished_ = false;
};

} // namespace bench
