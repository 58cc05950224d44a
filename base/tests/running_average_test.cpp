// The running average against its formula written out here with a wide sum:
// the published sequence for 100, steps, negative samples, extreme samples
// (clean under UBSan) and the divisor guard.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "base/running_average.h"

namespace {

// Keeps its sum in 64 bits, so the extreme 32-bit samples used below cannot overflow it.
struct Reference {
    std::int64_t divisor;
    std::int64_t sum = 0;
    // With divisor 10 and samples of 100 the sum goes 100, giving 10 and leaving 90; then 190,
    // giving 19 and leaving 171; then 271, giving 27.
    std::int64_t Add(std::int64_t sample) {
        sum += sample;
        const std::int64_t average = sum / divisor; // truncated toward zero
        sum -= average;
        return average;
    }
};

TEST(RunningAverage, TenFedOneHundredRisesAsPublishedAndReachesIt) {
    CRunningAverage average(10);
    const std::vector<std::int32_t> expected = {10, 19, 27, 34, 41, 46, 52, 57, 61, 65};
    for (const std::int32_t value : expected) {
        EXPECT_EQ(average.Add(100), value);
    }
    // While the result is below 100, each sample adds more than is taken out, so the sum keeps
    // growing until the average is exactly 100.
    std::int32_t last = 0;
    for (int i = 0; i < 200; ++i) {
        last = average.Add(100);
    }
    EXPECT_EQ(last, 100);
}

TEST(RunningAverage, FollowsTheFormulaForStepsNegativeAndExtremeSamples) {
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        std::int32_t divisor;
        std::vector<std::int32_t> samples;
    };
    const std::vector<Case> cases = {
        {10, {0, 0, 50, 50, 50, 50, 0, 0, 0, 0, 100, 100, 100}},
        {4, {-7, -7, -7, 3, 3, -100, 100, -1, 1, 0}},
        {1, {5, -5, 17}},
        {10, {kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax, kMax}},
        {10, {kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMin, kMax, kMin}},
        {kMax, {kMax, kMax, kMin, kMax}},
    };
    for (const Case& c : cases) {
        CRunningAverage average(c.divisor);
        // Both get the same samples in step, since each result depends on all the samples before
        // it.
        Reference reference{c.divisor};
        for (const std::int32_t sample : c.samples) {
            EXPECT_EQ(average.Add(sample), reference.Add(sample))
                << "divisor " << c.divisor << ", sample " << sample;
        }
    }
    // A constant input settles on itself, also at the type's ends.
    for (const std::int32_t x : {kMax, kMin, -3}) {
        CRunningAverage average(10);
        std::int32_t last = 0;
        for (int i = 0; i < 400; ++i) {
            last = average.Add(x);
        }
        EXPECT_EQ(last, x);
    }
}

TEST(RunningAverage, ADivisorBelowOneCountsAsOne) {
    // Zero would otherwise be a division by zero. With a divisor of 1 the whole sum is taken out
    // each time, so -8 comes back with nothing left over from 42.
    for (const std::int32_t divisor : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
        CRunningAverage average(divisor);
        EXPECT_EQ(average.Add(42), 42) << divisor;
        EXPECT_EQ(average.Add(-8), -8) << divisor;
    }
}

} // namespace
