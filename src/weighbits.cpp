// weighbits: times every bit-counting routine over one buffer of random bytes
// and prints, per routine, its best rate in MiB/s and the count it returned.
//
// This file holds the entry, the test buffer and the report. The routines and
// their order come from the list in routines.h, the measuring instrument from
// harness.h, every compiler and CPU difference from platform.h.
//
// The report goes to standard output. When it cannot be written, a clock
// fails or cannot time a trial, or the processor time limit is reached, the
// run stops at once with one line on standard error and exit status 1, so
// that a failure is never taken for a report.
#include "harness.h"
#include "routines.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#ifdef SIGXCPU
#include <unistd.h> // write and _exit, which a signal handler may call
#endif

constexpr NativeWord DATA_SIZE = 16384;
constexpr const char* COMPILER_NAME = platform::kCompilerName;

constexpr int kExitFailure = 1;

// Filled once by main, read-only after that.
alignas(NativeWord) unsigned char buf[DATA_SIZE];

[[noreturn]] void fail(const char* what, const char* detail = nullptr)
{
    if (detail != nullptr) {
        std::fprintf(stderr, "weighbits: %s: %s\n", what, detail);
    } else {
        std::fprintf(stderr, "weighbits: %s\n", what);
    }
    std::exit(kExitFailure);
}

// Each line is shown as it comes, even when the output is piped, and a line
// that cannot be written ends the run: the rest would be timed for nobody.
void flushReport()
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int error = errno;
        fail("cannot write the report", error != 0 ? std::strerror(error) : "write error");
    }
}

void runTest(const char* name, MPopcntArrayFn* fn)
{
    const TestResult result = timeFunction(fn, buf, DATA_SIZE, readSystemClock);
    switch (result.timing) {
    case Timing::measured:
        break;
    case Timing::clockUnavailable:
        fail("processor time is not available (clock() failed)");
    case Timing::clockStalled: {
        char message[80];
        std::snprintf(message, sizeof message, "the clock did not advance enough for one trial in %lld seconds",
                      kStallLimitSeconds);
        fail(message);
    }
    }
    // The count is at most DATA_SIZE * 8, so unsigned holds it.
    std::printf("%s:\t%.0f M/s\t//%u\n", name, result.bestRate, static_cast<unsigned>(result.count));
    flushReport();
}

// The three drivers on one kernel, in report order, each name formatted from
// the routine list's format just before its test.
template <class Kernel>
void runTest_auto(const char* kernelName)
{
    char name[200];
    for (const KernelDriver& driver : kKernelDrivers<Kernel>) {
        std::snprintf(name, sizeof name, driver.nameFormat, kernelName);
        runTest(name, driver.fn);
    }
}

// Whether the hardware kernel may run. The CPU is asked once, the first time a
// kernel that needs POPCNT comes up, and never by a run that has none.
bool popcntAvailable()
{
    static const bool available = cpuHasPopcnt();
    return available;
}

template <class Kernel>
void runKernel()
{
    if (!Kernel::needsPopcnt || popcntAvailable()) {
        runTest_auto<Kernel>(Kernel::name);
    }
}

// Every kernel of the list, in its order.
template <class... Kernels>
void runKernels(KernelList<Kernels...>)
{
    (runKernel<Kernels>(), ...);
}

// Pseudo-random bytes, seeded from the calendar time, so that every run
// counts other bytes.
void fillBuffer()
{
    const std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
        fail("the calendar time is not available (time() failed)");
    }
    // Conversion to unsigned keeps the low 32 bits of the calendar time.
    std::srand(static_cast<unsigned>(now));
    for (unsigned char& byte : buf) {
        byte = static_cast<unsigned char>(std::rand() & 0xFF);
    }
}

#ifdef SIGXCPU
// At a processor time limit (ulimit -t) the report is cut off: it ends with
// a line that says so and status 1, as any other failure does, and not by the
// signal without a word. Past the hard limit the kernel sends SIGKILL, which
// no program can report.
extern "C" void onCpuLimit(int)
{
    static const char line[] = "weighbits: CPU time limit exceeded (SIGXCPU), the report is incomplete\n";
    const ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    static_cast<void>(written);
    _exit(kExitFailure);
}
#endif

int main()
{
#ifdef SIGXFSZ
    // Past the file size limit (ulimit -f) a write then fails with EFBIG,
    // which flushReport reports, instead of the signal ending the run without
    // a word. SIGPIPE keeps its default: a closed pipe ends the run quietly.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGXCPU
    std::signal(SIGXCPU, onCpuLimit);
#endif
    std::printf("weighbits v1.00 (%dbit)\n", static_cast<int>(kWordBits));
    std::printf("Compiler: %s\n\n", COMPILER_NAME);
    flushReport();
    fillBuffer();

    runKernels(AllKernels{});
    runTest(kHakRoutineName, mpopcnt_array_hak);
    return 0;
}
