// The measuring instrument: times one array-count function in TRIAL_COUNT
// trials and keeps the best rate in MiB/s, with the count of the last call.
//
// Between two clock readings nothing but the tested function runs: the clock
// is read once per batch of CALLS_PER_BATCH calls, and every result goes to a
// volatile sink so that no call is dropped, merged or hoisted.
//
// The clock is std::clock() in milliseconds. On Linux that is the processor
// time of this process, so other load on the machine hardly moves a rate; on
// Windows the C runtime's clock() is the wall time since the process started,
// so there time spent waiting for the CPU counts against the rate.
//
// A trial that does not end is cut off by std::chrono::steady_clock, which no
// change of the calendar time (an NTP step, a user setting the date) moves.
// On Linux it is CLOCK_MONOTONIC, which stands still while the machine is
// suspended, as processor time does, so a suspended run simply goes on. A
// run that is stopped and continued goes on too: see RunningTime.
#pragma once

#include "counters.h"

#include <algorithm>
#include <chrono>
#include <ctime>

// Milliseconds: the harness's tick.
using Millis = long long;

constexpr int TRIAL_COUNT = 3;
constexpr int CALLS_PER_BATCH = 4000;
constexpr Millis MIN_TRIAL_TICKS = 500;

constexpr Millis kTicksPerSecond = 1000; // the harness ticks in milliseconds
constexpr double kBytesPerMiB = 1048576.0;

// A working clock passes MIN_TRIAL_TICKS within seconds even on a loaded
// machine. A trial that has lasted this long on the monotonic clock has a
// timing clock that does not advance, and ends the run instead of spinning
// for ever.
constexpr long long kStallLimitSeconds = 600;
constexpr Millis kStallLimitMillis = kStallLimitSeconds * kTicksPerSecond;

// One reading of both clocks.
struct ClockReading {
    bool available;      // false when clock() answered (clock_t)-1
    Millis millis;       // the timing clock, in milliseconds
    Millis steadyMillis; // std::chrono::steady_clock, only to bound a stalled trial
};

// clock() in milliseconds, and the monotonic clock. The product is taken in
// 64 bits: with a 32-bit clock_t and CLOCKS_PER_SEC at 10^6, clock() * 1000
// would overflow within seconds. steady_clock has no failure value to check.
inline ClockReading readSystemClock()
{
    const std::clock_t ticks = std::clock();
    const Millis steady =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    if (ticks == static_cast<std::clock_t>(-1)) {
        return {false, 0, steady};
    }
    return {true, static_cast<Millis>(ticks) * kTicksPerSecond / static_cast<Millis>(CLOCKS_PER_SEC), steady};
}

// MiB per second over one trial: batches * CALLS_PER_BATCH * length bytes in
// elapsed / 1000 seconds. Every product is an exact integer in a double, so
// only the division rounds.
constexpr double trialRate(Millis batches, Millis elapsed, NativeWord length)
{
    return static_cast<double>(batches) * CALLS_PER_BATCH * static_cast<double>(length) *
           static_cast<double>(kTicksPerSecond) / (static_cast<double>(elapsed) * kBytesPerMiB);
}

enum class Timing {
    measured,
    clockUnavailable, // clock() answered (clock_t)-1
    clockStalled,     // a trial outlasted kStallLimitSeconds on the monotonic clock
};

struct TestResult {
    Timing timing;
    double bestRate;  // valid when timing is Timing::measured
    NativeWord count; // the result of the last call
};

// A gap between two readings longer than this, and than kGapFactor times the
// shortest gap of the trial so far, is time in which the process did not run:
// stopped by Ctrl-Z or kill -STOP, or a suspend that the monotonic clock
// counts. A batch takes a fraction of a second natively; where it is slower
// (an emulator, a sanitizer) the shortest gap raises the threshold with it.
constexpr Millis kLongestGapMillis = 1000;
constexpr Millis kGapFactor = 10;

// The monotonic time that a trial has been running, for the stall bound:
// the gaps between readings, each one that the process could not have been
// running in left out.
class RunningTime {
public:
    explicit RunningTime(Millis start) : last_(start) {}

    // The running time up to the reading `now`.
    Millis advance(Millis now)
    {
        const Millis gap = now - last_;
        last_ = now;
        const Millis threshold =
            shortest_ < 0 ? kLongestGapMillis : std::max(kLongestGapMillis, kGapFactor * shortest_);
        if (gap <= threshold) {
            total_ += gap;
        }
        shortest_ = shortest_ < 0 ? gap : std::min(shortest_, gap);
        return total_;
    }

private:
    Millis last_;
    Millis total_ = 0;
    Millis shortest_ = -1; // none yet
};

// Times `fn` on (data, length). `readClock` returns a ClockReading; the
// program passes readSystemClock, the tests a scripted clock.
template <class ReadClock>
TestResult timeFunction(MPopcntArrayFn* fn, const void* data, NativeWord length, ReadClock&& readClock)
{
    // The pointer is read anew for every call, so the optimiser can never see
    // which function it calls: it cannot treat the call as pure and hoist it,
    // even with the driver's body in view under link-time optimisation.
    MPopcntArrayFn* volatile target = fn;
    volatile NativeWord sink = 0;
    double bestRate = 0.0;
    for (int trial = 0; trial < TRIAL_COUNT; ++trial) {
        const ClockReading start = readClock();
        if (!start.available) {
            return {Timing::clockUnavailable, 0.0, sink};
        }
        Millis batches = 0;
        Millis elapsed = 0;
        RunningTime running(start.steadyMillis);
        do {
            for (int call = 0; call < CALLS_PER_BATCH; ++call) {
                sink = target(data, length);
            }
            const ClockReading now = readClock();
            if (!now.available) {
                return {Timing::clockUnavailable, 0.0, sink};
            }
            elapsed = now.millis - start.millis;
            ++batches;
            // A trial whose ticks are in is complete, even at the bound.
            if (running.advance(now.steadyMillis) >= kStallLimitMillis && elapsed < MIN_TRIAL_TICKS) {
                return {Timing::clockStalled, 0.0, sink};
            }
        } while (elapsed < MIN_TRIAL_TICKS);
        const double rate = trialRate(batches, elapsed, length);
        if (rate > bestRate) {
            bestRate = rate;
        }
    }
    return {Timing::measured, bestRate, sink};
}
