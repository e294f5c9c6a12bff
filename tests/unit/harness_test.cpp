// The timing harness, driven by a scripted clock and a counting stand-in for
// the tested function, over a buffer of the test's own.
#include "harness.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr NativeWord kLength = 16384;
alignas(NativeWord) unsigned char data[kLength];

// Counts its calls, checks its arguments and returns the number of the call.
struct CallLog {
    static inline NativeWord calls = 0;
    static inline bool argumentsAsExpected = true;

    static NativeWord countCall(const void* start, NativeWord length)
    {
        argumentsAsExpected = argumentsAsExpected && start == data && length == kLength;
        return ++calls;
    }
};

// Hands out the scripted processor-time readings one by one, at monotonic
// time 0, and notes how many calls had been made at each reading. Past the
// script, every reading jumps a long way ahead, so that a harness that reads
// too often still ends its trials.
class ScriptedClock {
public:
    explicit ScriptedClock(std::vector<Millis> readings) : readings_(std::move(readings)) {}

    ClockReading operator()()
    {
        callsAtReading.push_back(CallLog::calls);
        if (next_ < readings_.size()) {
            return {true, readings_[next_++], 0};
        }
        ++next_;
        return {true, readings_.back() + static_cast<Millis>(next_ - readings_.size()) * 1000000, 0};
    }

    std::size_t readingsTaken() const { return next_; }
    std::vector<NativeWord> callsAtReading;

private:
    std::vector<Millis> readings_;
    std::size_t next_ = 0;
};

class HarnessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CallLog::calls = 0;
        CallLog::argumentsAsExpected = true;
    }

    template <class Clock>
    TestResult run(Clock& clock)
    {
        return timeFunction(CallLog::countCall, data, kLength, [&clock] { return clock(); });
    }
};

TEST_F(HarnessTest, FirstBatchOfFiveHundredTicksEndsTheTrial)
{
    // Trial starts and ends: 0..500, 1000..1600, 2000..2512.
    ScriptedClock clock({0, 500, 1000, 1600, 2000, 2512});
    const TestResult result = run(clock);
    EXPECT_EQ(result.timing, Timing::measured);
    EXPECT_EQ(clock.readingsTaken(), 6u);
    EXPECT_EQ(CallLog::calls, 3u * CALLS_PER_BATCH);
    // One batch over 500 ticks is the fastest of the three trials.
    EXPECT_DOUBLE_EQ(result.bestRate, trialRate(1, 500, kLength));
}

TEST_F(HarnessTest, FourHundredNinetyNineTicksRunAnotherBatch)
{
    // First trial: 499 after one batch, 500 after two; the others take one.
    ScriptedClock clock({0, 499, 500, 1000, 2000, 3000, 4000});
    const TestResult result = run(clock);
    EXPECT_EQ(clock.readingsTaken(), 7u);
    EXPECT_EQ(CallLog::calls, 4u * CALLS_PER_BATCH);
    EXPECT_DOUBLE_EQ(result.bestRate, trialRate(2, 500, kLength));
}

TEST_F(HarnessTest, ClockIsReadOnlyBetweenBatches)
{
    ScriptedClock clock({0, 100, 200, 300, 600, 1000, 1700, 2000, 2499, 2500});
    run(clock);
    // Start, four batches; start, one batch; start, two batches.
    const std::vector<NativeWord> expected = {0, 4000, 8000, 12000, 16000, 16000, 20000, 20000, 24000, 28000};
    EXPECT_EQ(clock.callsAtReading, expected);
}

TEST_F(HarnessTest, EveryCallGetsTheBufferAndTheLastResultIsReported)
{
    ScriptedClock clock({0, 700, 1000, 1700, 2000, 2700});
    const TestResult result = run(clock);
    EXPECT_TRUE(CallLog::argumentsAsExpected);
    EXPECT_EQ(result.count, CallLog::calls);
    EXPECT_EQ(result.count, 3u * CALLS_PER_BATCH);
}

// The best trial wins wherever it falls among the three.
class BestTrialTest : public HarnessTest, public ::testing::WithParamInterface<int> {};

TEST_P(BestTrialTest, FastestTrialIsReported)
{
    // Two trials of 1000 ticks and one of 640, in the position under test.
    std::vector<Millis> readings;
    Millis now = 0;
    for (int trial = 0; trial < TRIAL_COUNT; ++trial) {
        readings.push_back(now);
        now += trial == GetParam() ? 640 : 1000;
        readings.push_back(now);
        now += 10;
    }
    ScriptedClock clock(readings);
    EXPECT_DOUBLE_EQ(run(clock).bestRate, trialRate(1, 640, kLength));
}

INSTANTIATE_TEST_SUITE_P(Positions, BestTrialTest, ::testing::Values(0, 1, 2));

// A clock that fails, at the first reading or later: the harness stops at
// once and says so, whatever it had measured.
class FailingClockTest : public HarnessTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FailingClockTest, UnavailableClockEndsTheTest)
{
    const std::size_t failAt = GetParam();
    std::size_t reading = 0;
    auto clock = [&] {
        const std::size_t index = reading++;
        return ClockReading{index != failAt, static_cast<Millis>(index) * 1000, 0};
    };
    const TestResult result = run(clock);
    EXPECT_EQ(result.timing, Timing::clockUnavailable);
    EXPECT_EQ(reading, failAt + 1) << "the clock was read again after it failed";
    EXPECT_EQ(CallLog::calls, static_cast<NativeWord>((failAt + 1) / 2) * CALLS_PER_BATCH);
}

// The first start, the first trial's end, the last trial's end.
INSTANTIATE_TEST_SUITE_P(Readings, FailingClockTest, ::testing::Values(0, 1, 5));

TEST_F(HarnessTest, StalledClockEndsTheTrialAfterTheMonotonicBound)
{
    // Processor time stands still while the monotonic clock runs a second
    // per batch. Long past the bound it jumps ahead, so that a harness
    // without the bound fails this test instead of hanging it.
    Millis steady = 0;
    auto clock = [&] {
        const Millis ticks = steady < 4 * kStallLimitMillis ? 1234 : steady * 1000;
        const ClockReading now{true, ticks, steady};
        steady += 1000;
        return now;
    };
    const TestResult result = run(clock);
    EXPECT_EQ(result.timing, Timing::clockStalled);
    EXPECT_EQ(CallLog::calls, static_cast<NativeWord>(kStallLimitSeconds) * CALLS_PER_BATCH);
}

TEST_F(HarnessTest, SlowButAdvancingClockIsNotAStall)
{
    // One tick per batch over 100 monotonic seconds per trial: slow, but inside the bound.
    Millis ticks = 0;
    auto clock = [&] {
        const ClockReading now{true, ticks, ticks * 200};
        ++ticks;
        return now;
    };
    const TestResult result = run(clock);
    EXPECT_EQ(result.timing, Timing::measured);
    EXPECT_EQ(CallLog::calls, static_cast<NativeWord>(TRIAL_COUNT) * MIN_TRIAL_TICKS * CALLS_PER_BATCH);
}

// A trial whose last tick comes in at the reading that reaches the bound
// has advanced enough: it is measured, not stalled.
TEST_F(HarnessTest, TrialCompleteAtTheBoundIsMeasured)
{
    // One tick per batch, 1.2 s per batch: 500 ticks take exactly 600 s.
    Millis ticks = 0;
    auto clock = [&] {
        const ClockReading now{true, ticks, ticks * 1200};
        ++ticks;
        return now;
    };
    const TestResult result = run(clock);
    EXPECT_EQ(result.timing, Timing::measured);
}

// A suspend, or a jump of the calendar clock that a system's monotonic clock
// follows, moves both clocks far ahead within one batch: the trial is then
// complete, not stalled, and the run goes on.
TEST_F(HarnessTest, JumpOfBothClocksEndsTheTrialWithoutAStall)
{
    const std::vector<ClockReading> readings = {
        {true, 0, 0},
        {true, 2000000, 2000000}, // a 2000 s jump in the first trial
        {true, 2000010, 2000010},
        {true, 2000510, 2000510},
        {true, 2000520, 2000520},
        {true, 2001020, 2001020},
    };
    std::size_t next = 0;
    auto clock = [&] { return readings.at(next++); };
    const TestResult result = run(clock);
    EXPECT_EQ(result.timing, Timing::measured);
    EXPECT_EQ(next, readings.size());
    EXPECT_DOUBLE_EQ(result.bestRate, trialRate(1, 500, kLength));
}

// A process stopped by Ctrl-Z for longer than the bound, in the middle of a
// trial: the monotonic clock ran on, the timing clock did not. The pause is
// not a stall, and the trial ends when its ticks are in.
TEST_F(HarnessTest, StoppedProcessIsNotAStall)
{
    const std::vector<ClockReading> readings = {
        {true, 0, 0},         {true, 3, 2000000},    {true, 503, 2000500}, // stopped for 2000 s
        {true, 510, 2000510}, {true, 1010, 2001010}, {true, 1020, 2001020}, {true, 1520, 2001520},
    };
    std::size_t next = 0;
    auto clock = [&] { return readings.at(next++); };
    const TestResult result = run(clock);
    EXPECT_EQ(result.timing, Timing::measured);
    EXPECT_EQ(next, readings.size());
    // The first trial: two batches over 503 ticks, the fastest of the three.
    EXPECT_DOUBLE_EQ(result.bestRate, trialRate(2, 503, kLength));
}

// A process stopped (kill -STOP) and continued in the middle of a trial, for
// a few seconds, for just under the bound and for far longer: the monotonic
// clock ran on, processor time did not. Each stop is left out of the bound.
class StopTest : public HarnessTest, public ::testing::WithParamInterface<Millis> {};

TEST_P(StopTest, StoppedAndContinuedRunIsMeasured)
{
    // 100 ms batches of 100 ticks; the stop falls after the second batch.
    const Millis stop = GetParam();
    Millis ticks = 0;
    Millis steady = 0;
    int reading = 0;
    auto clock = [&] {
        const ClockReading now{true, ticks, steady};
        ticks += 100;
        steady += ++reading == 3 ? stop : 100;
        return now;
    };
    const TestResult result = run(clock);
    EXPECT_EQ(result.timing, Timing::measured);
    EXPECT_EQ(CallLog::calls, static_cast<NativeWord>(TRIAL_COUNT) * 5 * CALLS_PER_BATCH);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopTest, ::testing::Values(5000, kStallLimitMillis - 200, 2000000));

// Where every batch is slow (3 s under an emulator), a stalled clock is
// still caught: the gaps count once the first shows how long a batch takes.
TEST_F(HarnessTest, StalledClockWithSlowBatchesEndsAtTheBound)
{
    constexpr Millis kBatchMillis = 3000;
    Millis steady = 0;
    auto clock = [&] {
        // Long past the bound the ticks jump ahead, so that a harness that
        // never counts the gaps fails this test instead of hanging it.
        const Millis ticks = steady < 4 * kStallLimitMillis ? 1234 : steady * 1000;
        const ClockReading now{true, ticks, steady};
        steady += kBatchMillis;
        return now;
    };
    const TestResult result = run(clock);
    EXPECT_EQ(result.timing, Timing::clockStalled);
    // The first gap, with no batch before it to compare, is left out.
    EXPECT_EQ(CallLog::calls, static_cast<NativeWord>(kStallLimitMillis / kBatchMillis + 1) * CALLS_PER_BATCH);
}

TEST(TrialRate, IsMebibytesPerSecond)
{
    // 4000 calls of 16 KiB are 62.5 MiB; over 512 ms that is 122.0703125 MiB/s.
    EXPECT_EQ(trialRate(1, 512, 16384), 122.0703125);
    EXPECT_EQ(trialRate(2, 500, 16384), 250.0);
    EXPECT_EQ(trialRate(3, 1000, 16384), 187.5);
    EXPECT_EQ(trialRate(1, 1000, 1024), 3.90625);
}

TEST(SystemClock, AdvancesInMilliseconds)
{
    const ClockReading start = readSystemClock();
    ASSERT_TRUE(start.available);
    const std::clock_t startTicks = std::clock();
    while (std::clock() - startTicks < CLOCKS_PER_SEC / 20) {
    }
    const ClockReading end = readSystemClock();
    ASSERT_TRUE(end.available);
    EXPECT_GE(end.millis - start.millis, 49);
    EXPECT_LT(end.millis - start.millis, 1000);
    EXPECT_GE(end.steadyMillis, start.steadyMillis);
}

// The stall bound is the monotonic clock, in milliseconds, and not the
// calendar time that an NTP step or a change of date moves.
TEST(SystemClock, BoundIsTheMonotonicClock)
{
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const ClockReading reading = readSystemClock();
    const auto after = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    EXPECT_GE(reading.steadyMillis, before);
    EXPECT_LE(reading.steadyMillis, after);
}

} // namespace
