// The timing harness, driven by a scripted clock and a counting stand-in for
// the tested function.
#define WEIGHBITS_NO_MAIN
#include "weighbits.cpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Counts its calls, checks its arguments and returns the number of the call.
struct CallLog {
    static inline NativeWord calls = 0;
    static inline bool argumentsAsExpected = true;

    static NativeWord countCall(const void* data, NativeWord length)
    {
        argumentsAsExpected = argumentsAsExpected && data == buf && length == DATA_SIZE;
        return ++calls;
    }
};

// Hands out the scripted readings one by one and notes how many calls had
// been made at each reading. Past the script, every reading jumps a long way
// ahead, so that a harness that reads too often still ends its trials.
class ScriptedClock {
public:
    explicit ScriptedClock(std::vector<Millis> readings) : readings_(std::move(readings)) {}

    Millis operator()()
    {
        callsAtReading.push_back(CallLog::calls);
        if (next_ < readings_.size()) {
            return readings_[next_++];
        }
        ++next_;
        return readings_.back() + static_cast<Millis>(next_ - readings_.size()) * 1000000;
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

    // Runs the harness on the scripted readings; the clock is passed by
    // reference so that the test can look at what it saw.
    TestResult run(ScriptedClock& clock)
    {
        return timeFunction(CallLog::countCall, [&clock] { return clock(); });
    }
};

TEST_F(HarnessTest, FirstBatchOfFiveHundredTicksEndsTheTrial)
{
    // Trial starts and ends: 0..500, 1000..1600, 2000..2512.
    ScriptedClock clock({0, 500, 1000, 1600, 2000, 2512});
    const TestResult result = run(clock);
    EXPECT_EQ(clock.readingsTaken(), 6u);
    EXPECT_EQ(CallLog::calls, 3u * CALLS_PER_BATCH);
    // One batch over 500 ticks is the fastest of the three trials.
    EXPECT_DOUBLE_EQ(result.bestRate, trialRate(1, 500));
}

TEST_F(HarnessTest, FourHundredNinetyNineTicksRunAnotherBatch)
{
    // First trial: 499 after one batch, 500 after two; the others take one.
    ScriptedClock clock({0, 499, 500, 1000, 2000, 3000, 4000});
    const TestResult result = run(clock);
    EXPECT_EQ(clock.readingsTaken(), 7u);
    EXPECT_EQ(CallLog::calls, 4u * CALLS_PER_BATCH);
    EXPECT_DOUBLE_EQ(result.bestRate, trialRate(2, 500));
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
    EXPECT_DOUBLE_EQ(run(clock).bestRate, trialRate(1, 640));
}

INSTANTIATE_TEST_SUITE_P(Positions, BestTrialTest, ::testing::Values(0, 1, 2));

TEST(TrialRate, IsMebibytesPerSecond)
{
    // 4000 calls of 16 KiB are 62.5 MiB; over 512 ms that is 122.0703125 MiB/s.
    EXPECT_EQ(trialRate(1, 512), 122.0703125);
    EXPECT_EQ(trialRate(2, 500), 250.0);
    EXPECT_EQ(trialRate(3, 1000), 187.5);
}

TEST(ClockMillis, AdvancesInMilliseconds)
{
    const Millis start = readClockMillis();
    const std::clock_t startTicks = std::clock();
    while (std::clock() - startTicks < CLOCKS_PER_SEC / 20) {
    }
    const Millis elapsed = readClockMillis() - start;
    EXPECT_GE(elapsed, 49);
    EXPECT_LT(elapsed, 1000);
}

} // namespace
