#include "bench_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <utility>

namespace bench {

bool outputWritten()
{
    std::cout.flush();
    return std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
}

namespace {

constexpr char kOutFlag[] = "--benchmark_out=";
#ifdef _WIN32
constexpr char kNullDevice[] = "NUL";
#else
constexpr char kNullDevice[] = "/dev/null";
#endif

} // namespace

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
        for (const auto& [flag, value] : {std::pair{kOutFlag, &out.path}, {"--benchmark_out_format=", &out.format}}) {
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
                *value = argv[i] + std::strlen(flag);
            }
        }
    }
    return out;
}

void redirectOutFlag(std::vector<char*>& args, const OutFile& out)
{
    if (out.path.empty() || args.size() < 2) {
        return; // no file, or no program name: Google Benchmark reads no flags either
    }
    static std::string flag;
    flag = std::string(kOutFlag) + kNullDevice;
    // First, where no flag of this program's can take it for its value.
    std::vector<char*> kept{args[0], flag.data()};
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == nullptr || std::strncmp(args[i], kOutFlag, sizeof kOutFlag - 1) != 0) {
            kept.push_back(args[i]);
        }
    }
    args = std::move(kept);
}

namespace {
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
} // namespace

FileReport::FileReport(const std::string& format) : inner_(formatReporter(format))
{
    // Both, as Google Benchmark sets them for its file.
    inner_->SetOutputStream(&text_);
    inner_->SetErrorStream(&text_);
}

bool FileReport::ReportContext(const Context& context)
{
    started_ = true;
    return inner_->ReportContext(context);
}

void FileReport::ReportRuns(const std::vector<Run>& runs)
{
    inner_->ReportRuns(runs);
}

void FileReport::Finalize()
{
    inner_->Finalize();
    finished_ = true;
}

} // namespace bench
