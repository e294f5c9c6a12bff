// The core clock, read from a chain of dependent one-cycle adds, so that the
// benchmark's rates can be given in cycles per 64-bit word.
#pragma once

#include <algorithm>
#include <cmath>

namespace bench {

struct CoreClock {
    double mhz;  // the reading kept: the higher of the agreeing pair, or the highest seen
    bool agreed; // whether two consecutive readings agreed within kClockAgreement
    int readings;
};

constexpr double kClockAgreement = 0.02;
constexpr int kMaxClockReadings = 10;

// Takes readings until two in a row agree within kClockAgreement of the
// larger, at most maxReadings of them; a reading of zero agrees with none. Of an agreeing pair the higher is
// kept: a reading that the OS interrupted comes out low, never high.
template <class ReadMhz>
CoreClock settleCoreClock(ReadMhz readMhz, int maxReadings = kMaxClockReadings)
{
    double previous = readMhz();
    double highest = previous;
    for (int n = 2; n <= maxReadings; ++n) {
        const double current = readMhz();
        highest = std::max(highest, current);
        const double larger = std::max(previous, current);
        if (larger > 0 && std::fabs(current - previous) <= kClockAgreement * larger) {
            return {larger, true, n};
        }
        previous = current;
    }
    return {highest, false, maxReadings};
}

// One reading, in MHz: a chain of dependent adds, one cycle each, timed by
// std::chrono::steady_clock over at least 100 ms. Zero where the compiler
// has no GNU inline assembly.
double readCoreClockMhz();

} // namespace bench
