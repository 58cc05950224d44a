// Timed output impulses, on a clock the test moves (Tambrel's tick source).
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "comm/tambrel_testing.h"

#include "iomanager/tests/support/pivdex_fixture.h"

namespace pivdex_test {
namespace {

std::atomic<uint32_t> g_now{0};

uint32_t TestTicks() {
    return g_now.load();
}

class PivdexImpulseTest : public PivdexFixture {
protected:
    void SetUp() override {
        g_now = kStart;
        TambrelTestingSetTickSource(&TestTicks);
        OpenTwoServices();
    }
    void TearDown() override { TambrelTestingSetTickSource(nullptr); }

    // Moves the clock in 10 ms steps, polling the impulse timer as a message
    // loop would; returns the first time (after start) at which the ALPHA
    // output differs from `before`, or 0 when it never does until `until`.
    uint32_t RunUntilChange(int32_t channel, int32_t before, uint32_t until) {
        while (g_now - kStart < until) {
            g_now += 10;
            pivdex->ImpulseTimerProc(nullptr, 0, 0, 0);
            if (alpha.Output(channel) != before) {
                return g_now - kStart;
            }
        }
        return 0;
    }

    // Close below the wrap of the 32-bit tick count, which the runs cross.
    static constexpr uint32_t kStart = 0xFFFFFC00u;
};

TEST_F(PivdexImpulseTest, EndsOnTheFirstTimerTickAfterDurationPlus55) {
    struct Case {
        uint32_t duration;
        uint32_t endsAfter;
    };
    // Duration + 55 ms, at least 110 ms, rounded up to the 100 ms timer.
    const std::vector<Case> cases = {{2000, 2100}, {0, 200}, {55, 200}, {145, 200}, {146, 300}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.duration);
        g_now = kStart;
        pivdex->SetOutput(2, 1);
        ASSERT_EQ(pivdex->SetOutputImpulse(2, 1, test.duration), PIVDEX_IMPULSE_SET);
        EXPECT_EQ(alpha.Output(2), 1);
        EXPECT_EQ(RunUntilChange(2, 1, 5000), test.endsAfter);
        EXPECT_EQ(alpha.Output(2), 0);
    }
}

TEST_F(PivdexImpulseTest, TurnsTheOutputToTheInverseOfTheImpulseValue) {
    struct Case {
        int32_t value;
        int32_t after;
    };
    for (const Case& test : std::vector<Case>{{1, 0}, {5, 0}, {0, 1}, {-1, 0}}) {
        SCOPED_TRACE(test.value);
        g_now = kStart;
        ASSERT_EQ(pivdex->SetOutputImpulse(4, test.value, 100), PIVDEX_IMPULSE_SET);
        EXPECT_EQ(alpha.Output(4), test.value);
        EXPECT_NE(RunUntilChange(4, test.value, 1000), 0u);
        EXPECT_EQ(alpha.Output(4), test.after);
    }
}

TEST_F(PivdexImpulseTest, ImpulseOnTheSecondServiceReachesItsChannel) {
    ASSERT_EQ(pivdex->SetOutputImpulse(9, 1, 300), PIVDEX_IMPULSE_SET);
    EXPECT_EQ(bravo.Output(1), 1);
    for (int step = 0; step < 50; ++step) {
        g_now += 10;
        pivdex->ImpulseTimerProc(nullptr, 0, 0, 0);
    }
    EXPECT_EQ(bravo.Output(1), 0);
    EXPECT_EQ(alpha.Record().outputWrites, 0);
}

TEST_F(PivdexImpulseTest, RepeatedImpulseMovesTheEnd) {
    ASSERT_EQ(pivdex->SetOutputImpulse(1, 1, 1000), PIVDEX_IMPULSE_SET);
    EXPECT_EQ(RunUntilChange(1, 1, 500), 0u);
    ASSERT_EQ(pivdex->SetOutputImpulse(1, 1, 1000), PIVDEX_IMPULSE_SET);
    // Restarted at 500: deadline 1555, timer ticks at 600, 700, ... 1600.
    EXPECT_EQ(RunUntilChange(1, 1, 3000), 1600u);
}

TEST_F(PivdexImpulseTest, ALatePollStillEndsTheImpulse) {
    ASSERT_EQ(pivdex->SetOutputImpulse(0, 1, 200), PIVDEX_IMPULSE_SET);
    g_now += 5000;
    pivdex->ImpulseTimerProc(nullptr, 0, 0, 0);
    EXPECT_EQ(alpha.Output(0), 0);
}

TEST_F(PivdexImpulseTest, WithEveryEntryRunningANewImpulseIsRefusedUntouched) {
    pivdex->Close();
    alpha.SetCounts(8, 40);
    ASSERT_EQ(pivdex->Open(), 0);
    for (int32_t output = 0; output < 32; ++output) {
        ASSERT_EQ(pivdex->SetOutputImpulse(output, 1, 1000), PIVDEX_IMPULSE_SET) << output;
    }
    const int writes = alpha.Record().outputWrites;
    EXPECT_EQ(pivdex->SetOutputImpulse(32, 1, 1000), PIVDEX_IMPULSE_NO_FREE_ENTRY);
    EXPECT_EQ(alpha.Output(32), 0);
    EXPECT_EQ(alpha.Record().outputWrites, writes);
    // The same output and value still moves its own entry.
    EXPECT_EQ(pivdex->SetOutputImpulse(31, 1, 1000), PIVDEX_IMPULSE_SET);

    EXPECT_NE(RunUntilChange(0, 1, 2000), 0u);
    for (int step = 0; step < 20; ++step) {
        g_now += 10;
        pivdex->ImpulseTimerProc(nullptr, 0, 0, 0);
    }
    for (int32_t output = 0; output < 32; ++output) {
        EXPECT_EQ(alpha.Output(output), 0) << output;
    }
    // Entries are free again.
    EXPECT_EQ(pivdex->SetOutputImpulse(32, 1, 1000), PIVDEX_IMPULSE_SET);
}

TEST_F(PivdexImpulseTest, UnmappedOutputIsRefusedAndNeverWrittenLater) {
    EXPECT_EQ(pivdex->SetOutputImpulse(12, 1, 100), PIVDEX_IMPULSE_UNMAPPED);
    EXPECT_EQ(pivdex->SetOutputImpulse(-1, 1, 100), PIVDEX_IMPULSE_UNMAPPED);

    // Output 8 is BRAVO's while ALPHA is ready; while ALPHA initialises it is
    // nobody's, and an impulse then must not end on BRAVO once ALPHA is back.
    pivdex->Close();
    alpha.ForceState(PIVDEX_STATE_INITIALISING);
    ASSERT_EQ(pivdex->Open(), 0);
    EXPECT_EQ(pivdex->SetOutputImpulse(8, 1, 100), PIVDEX_IMPULSE_UNMAPPED);
    alpha.ForceState(-1);
    for (int step = 0; step < 50; ++step) {
        g_now += 10;
        pivdex->ImpulseTimerProc(nullptr, 0, 0, 0);
    }
    EXPECT_EQ(bravo.Record().outputWrites, 0);
    EXPECT_EQ(alpha.Record().outputWrites, 0);
}

TEST_F(PivdexImpulseTest, CloseLeavesTheOutputAtTheImpulseValue) {
    ASSERT_EQ(pivdex->SetOutputImpulse(6, 1, 100), PIVDEX_IMPULSE_SET);
    pivdex->Close();
    ASSERT_EQ(pivdex->Open(), 0);
    const int writes = alpha.Record().outputWrites;
    for (int step = 0; step < 50; ++step) {
        g_now += 10;
        pivdex->ImpulseTimerProc(nullptr, 0, 0, 0);
    }
    EXPECT_EQ(alpha.Output(6), 1);
    EXPECT_EQ(alpha.Record().outputWrites, writes);
}

TEST_F(PivdexImpulseTest, TheTimerDoesNotTickWithoutAnImpulse) {
    for (int step = 0; step < 50; ++step) {
        g_now += 10;
        pivdex->ImpulseTimerProc(nullptr, 0, 0, 0);
    }
    EXPECT_EQ(alpha.Record().outputWrites, 0);
    EXPECT_EQ(bravo.Record().outputWrites, 0);
}

} // namespace
} // namespace pivdex_test
