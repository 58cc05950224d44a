// Tick timers on a tick count the test moves, across the 32-bit wrap.
#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "platform/tick_count.h"

#include "comm/tambrel.h"
#include "comm/tambrel_testing.h"

namespace {

// Atomic because FrozenTimeHoldsOnEveryThread reads it from a second thread through TimerTimeout.
// SetUp leaves the value of the test before in place, so a test that depends on "now" calls
// SetTick first.
std::atomic<std::uint32_t> g_tick{0};
std::uint32_t TestTick() {
    return g_tick.load();
}

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lock is process-wide, so it is cleared on both sides of a test: one that ended while
        // frozen would otherwise fix "now" for the next.
        TimerUnlock();
        TambrelTestingSetTickSource(TestTick);
    }
    void TearDown() override {
        TimerUnlock();
        TambrelTestingSetTickSource(nullptr);
    }
    static void SetTick(std::uint32_t tick) { g_tick = tick; }
};

TEST_F(TimerTest, StartRoundsEveryIntervalIntoItsRange) {
    struct Case {
        std::uint32_t interval;
        std::uint32_t ahead;
    };
    // TimerStart adds 55 and then limits the sum to 110..0x7FFFFFFF. 55 + 55 gives just the
    // minimum and 56 + 55 = 111 is the first sum above it; 0x80000000 - 56 + 55 hits the maximum
    // exactly, one more is cut back to it.
    const Case cases[] = {
        {0, 110},
        {55, 110},
        {56, 111},
        {1000, 1055},
        {0x80000000u - 56, 0x7FFFFFFFu},
        {0x80000000u - 55, 0x7FFFFFFFu},
        {0xFFFFFFFFu - 55, 0x7FFFFFFFu}, // 2^32 - 56: the last one before the sum wraps
        {0xFFFFFFFFu - 54, 110},         // 2^32 - 55 (-55 as signed): the sum wraps to 0
        {0xFFFFFFFFu, 110},
    };
    // With 0xFFFFFFF0 the deadline itself wraps; the unsigned subtraction below still gives the
    // distance ahead.
    for (const std::uint32_t now : {0u, 123456u, 0xFFFFFFF0u}) {
        SetTick(now);
        for (const Case& c : cases) {
            EXPECT_EQ(TimerStart(c.interval) - now, c.ahead)
                << "interval " << c.interval << " now " << now;
        }
    }
}

TEST_F(TimerTest, DeadlineTakenBeforeTheWrapExpiresAfterIt) {
    SetTick(0xFFFFFF00u);
    const std::uint32_t deadline = TimerStart(500); // 555 ms ahead, beyond the wrap
    EXPECT_EQ(deadline, 0x12Bu);
    EXPECT_EQ(TimerTimeout(deadline), 0);
    SetTick(0xFFFFFFFFu);
    EXPECT_EQ(TimerTimeout(deadline), 0);
    SetTick(0);
    EXPECT_EQ(TimerTimeout(deadline), 0);
    SetTick(deadline - 1);
    EXPECT_EQ(TimerTimeout(deadline), 0);
    SetTick(deadline);
    EXPECT_EQ(TimerTimeout(deadline), 1);
    // Expired lasts only for half the range: 100000 ticks late is far below 0x80000000, so the
    // answer stays 1.
    SetTick(deadline + 100000);
    EXPECT_EQ(TimerTimeout(deadline), 1);
}

TEST_F(TimerTest, StartMayGiveZeroAndZeroIsAnOrdinaryDeadline) {
    // This is 2^32 - 110, so the minimum distance of 110 lands exactly on 0. The timer functions
    // give 0 no special meaning; CTimeout does, and moves such a deadline to 1.
    SetTick(0xFFFFFFFFu - 109);
    EXPECT_EQ(TimerStart(0), 0u);
    EXPECT_EQ(TimerTimeout(0), 0);
    SetTick(0);
    EXPECT_EQ(TimerTimeout(0), 1);
}

// TimerTimeout tests now - deadline < 0x80000000. The differences here are 0x7FFFFFFF (expired),
// then 0x80000000 and twice 0x80000001 (all read as ahead).
TEST_F(TimerTest, DeadlineMoreThanHalfTheRangeBehindReadsAsAhead) {
    SetTick(0x10);
    EXPECT_EQ(TimerTimeout(0x10 - 0x7FFFFFFFu), 1);
    EXPECT_EQ(TimerTimeout(0x10 - 0x80000000u), 0);
    EXPECT_EQ(TimerTimeout(0x10 - 0x80000001u), 0);
    EXPECT_EQ(TimerTimeout(0x10 + 0x7FFFFFFFu), 0);
}

// No rounding and no clock: the interval is added to the old deadline, so periods do not drift.
// 0xFFFFFFF0 + 0x20 wraps to 0x10.
TEST_F(TimerTest, StartIntervalAddsExactlyOnePeriod) {
    EXPECT_EQ(TimerStartInterval(1000, 0), 1000u);
    EXPECT_EQ(TimerStartInterval(1000, 20), 1020u);
    EXPECT_EQ(TimerStartInterval(0xFFFFFFF0u, 0x20), 0x10u);
    EXPECT_EQ(TimerGetResolution(), 55u);
}

TEST_F(TimerTest, LockFreezesTimeoutButNotStart) {
    SetTick(1000);
    const std::uint32_t deadline = TimerStart(0); // 1110
    EXPECT_EQ(TimerLock(), 1000u);
    SetTick(5000);
    EXPECT_EQ(TimerTimeout(deadline), 0) << "a deadline passed in real time is held back";
    EXPECT_EQ(TimerTimeout(1000), 1);
    EXPECT_EQ(TimerStart(0), 5110u) << "TimerStart reads the live tick count";

    EXPECT_EQ(TimerLock(), 5000u) << "the next lock freezes a newer now";
    EXPECT_EQ(TimerTimeout(deadline), 1);

    // The clock goes back to before the deadline of 1110 while 5000 is still frozen, so the answer
    // changes only when the unlock brings back the live 1050.
    SetTick(1050);
    EXPECT_EQ(TimerTimeout(deadline), 1);
    TimerUnlock(); // one unlock ends both locks
    EXPECT_EQ(TimerTimeout(deadline), 0);
}

TEST_F(TimerTest, FrozenTimeHoldsOnEveryThread) {
    SetTick(2000);
    TimerLock();
    SetTick(9000);
    int seen = -1;
    // 2001 lies one tick past the frozen 2000 but well before the live 9000, so the result shows
    // which of the two the thread read.
    std::thread other([&seen] { seen = TimerTimeout(2001); });
    other.join();
    EXPECT_EQ(seen, 0);
    TimerUnlock();
    std::thread later([&seen] { seen = TimerTimeout(2001); });
    later.join();
    EXPECT_EQ(seen, 1);
}

TEST(TimerLiveTest, WithoutHookTheTimersReadThePlatformTickCount) {
    TambrelTestingSetTickSource(nullptr);
    const std::uint32_t before = platform::GetTickCount();
    const std::uint32_t frozen = TimerLock();
    const std::uint32_t after = platform::GetTickCount();
    TimerUnlock();
    // Distances from `before` are compared, not the ticks themselves, so the check also holds when
    // the count wraps between the calls.
    EXPECT_LE(frozen - before, after - before);
}

} // namespace
