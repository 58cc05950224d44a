// Tambrel's timers on the process's one clock: the test tick source takes
// its count from the platform, so a clock the test installs moves them.
#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"

#include "comm/tambrel.h"
#include "comm/tests/support/port_test_setup.h"

namespace {

TEST(TimerOnManualClock, DeadlinesExpireWhenTheClockMoves) {
    ManualClock clock;
    tambrel_test::TestTick tick;
    const uint32_t deadline = TimerStart(1000);
    clock.Advance(1000);
    EXPECT_EQ(TimerTimeout(deadline), 0);
    clock.Advance(55);
    EXPECT_EQ(TimerTimeout(deadline), 1);
}

} // namespace
