#include "bench_output.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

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

namespace {

constexpr char kSkipMark[] = "skipped:";
constexpr char kOwnKey[] = "weighbits_"; // the context this program adds for bench/compare

// A context line as the console shows it: one of this program's whose value
// is JSON (weighbits_entries, weighbits_needs), a line of kilobytes for
// bench/compare, is named and left to the JSON formats, which keep it whole.
std::string readableContext(const std::string& line)
{
    const std::size_t colon = line.find(": ");
    const bool json =
        colon != std::string::npos && colon + 2 < line.size() && (line[colon + 2] == '[' || line[colon + 2] == '{');
    if (line.compare(0, sizeof kOwnKey - 1, kOwnKey) != 0 || !json) {
        return line;
    }
    return line.substr(0, colon) + ": in the JSON (--benchmark_format=json)";
}

// The value of a Google Benchmark flag as it reads it: the last "--NAME=" of
// argv, else the variable NAME in capitals, else `fallback`.
std::string flagValue(int argc, char** argv, const std::string& name, const std::string& fallback)
{
    std::string variable = name;
    std::transform(variable.begin(), variable.end(), variable.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const char* set = std::getenv(variable.c_str());
    std::string value = set ? set : fallback;
    const std::string flag = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag.c_str(), flag.size()) == 0) {
            value = argv[i] + flag.size();
        }
    }
    return value;
}

// Google Benchmark's truthy values of a boolean flag.
bool truthy(std::string value)
{
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value == "1" || value == "t" || value == "true" || value == "y" || value == "yes" || value == "on";
}

// "auto" colours a terminal whose TERM is not the dumb one, as Google
// Benchmark decides.
bool colourTerminal()
{
#ifdef _WIN32
    return _isatty(_fileno(stdout)) != 0;
#else
    const char* term = std::getenv("TERM");
    return isatty(STDOUT_FILENO) != 0 && term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
#endif
}

} // namespace

bool ConsoleReport::ReportContext(const Context& context)
{
    std::ostream& errors = GetErrorStream();
    std::ostringstream text;
    SetErrorStream(&text);
    const bool go = ConsoleReporter::ReportContext(context);
    SetErrorStream(&errors);
    std::istringstream lines(text.str());
    for (std::string line; std::getline(lines, line);) {
        errors << readableContext(line) << '\n';
    }
    return go;
}

void ConsoleReport::PrintRunData(const Run& run)
{
    if (!run.error_occurred || run.error_message.compare(0, sizeof kSkipMark - 1, kSkipMark) != 0) {
        ConsoleReporter::PrintRunData(run);
        return;
    }
    GetOutputStream() << std::left << std::setw(static_cast<int>(name_field_width_)) << run.benchmark_name() << ' '
                      << run.error_message << '\n';
}

std::unique_ptr<benchmark::BenchmarkReporter> displayReport(int argc, char** argv)
{
    if (flagValue(argc, argv, "benchmark_format", "console") != "console") {
        return nullptr;
    }
    const std::string colour = flagValue(argc, argv, "benchmark_color", "auto");
    int options = benchmark::ConsoleReporter::OO_None;
    if (colour == "auto" ? colourTerminal() : truthy(colour)) {
        options |= benchmark::ConsoleReporter::OO_Color;
    }
    if (truthy(flagValue(argc, argv, "benchmark_counters_tabular", "false"))) {
        options |= benchmark::ConsoleReporter::OO_Tabular;
    }
    return std::make_unique<ConsoleReport>(static_cast<benchmark::ConsoleReporter::OutputOptions>(options));
}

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
