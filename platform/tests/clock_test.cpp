/*
 * Checks that the date, time and tick functions read whichever clock is installed. A ManualClock
 * takes over from its construction to the end of its scope, and one Advance in milliseconds moves
 * wall clock and tick count together.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/ole_date.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/test_locale.h"
#include "platform/tick_count.h"

namespace {

TEST(Clock, DateTimeAndTickCountFollowTheInstalledClock) {
    ScopedTestEnvironment environment("", "Europe/Berlin");
    ManualClock clock;
    clock.SetLocalTime(2026, 3, 14, 9, 30, 0);
    // 256 ms below the wrap, so the advance of 5,400,500 ms carries the count past zero to
    // 5,400,244.
    clock.SetTickCount(0xFFFFFF00u);

    const COleDateTime start = COleDateTime::GetCurrentTime();
    EXPECT_EQ(start.GetYear(), 2026);
    EXPECT_EQ(start.GetHour(), 9);
    EXPECT_EQ(start.GetMinute(), 30);
    const CTime startTime = CTime::GetCurrentTime();

    clock.Advance(90 * 60 * 1000 + 500);
    EXPECT_EQ(COleDateTime::GetCurrentTime().GetHour(), 11);
    EXPECT_EQ(COleDateTime::GetCurrentTime().GetMinute(), 0);
    EXPECT_EQ(CTime::GetCurrentTime().GetTime() - startTime.GetTime(), 90 * 60);
    // The tick count wraps like the system's.
    EXPECT_EQ(platform::GetTickCount(), 0xFFFFFF00u + 90u * 60u * 1000u + 500u);
    EXPECT_TRUE(platform::TickReached(platform::GetTickCount(), 0xFFFFFF00u));
}

TEST(Clock, RemovingTheClockGivesBackTheSystemClocks) {
    {
        ManualClock clock;
        clock.SetUnixSeconds(86400);
        EXPECT_EQ(platform::GetWallClockSeconds(), 86400);
    }
    EXPECT_EQ(platform::GetClockSource(), nullptr);
    EXPECT_GT(platform::GetWallClockSeconds(), 1700000000);
}

TEST(Clock, WallClockSecondsRoundDownBeforeTheEpoch) {
    ManualClock clock;
    clock.SetUnixSeconds(0);
    // One millisecond before the epoch: rounding toward zero would give 0, rounding down gives -1.
    clock.Advance(-1);
    EXPECT_EQ(platform::GetWallClockSeconds(), -1);
}

} // namespace
