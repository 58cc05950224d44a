// The call-barring pane's text at chosen times of day.
#include <gtest/gtest.h>

#include "server/app/window/barring_pane.h"

namespace {

constexpr std::int32_t kHour = 3600;

// A time window that is switched on, in seconds since midnight; 86400 is allowed and means 24:00.
// A start later than the end runs over midnight: 22 to 6 is 79200 to 21600.
BarringPaneInputs Window(std::int32_t from, std::int32_t to, bool discard = false) {
    BarringPaneInputs inputs;
    inputs.windowOn = true;
    inputs.windowFrom = from;
    inputs.windowTo = to;
    inputs.windowPriority = 2;
    inputs.windowDiscard = discard;
    return inputs;
}

// The day is always 14 March 2026, so an end tomorrow reads "15.03" and one today "14.03".
COleDateTime At(int hour, int minute = 0) {
    return COleDateTime(2026, 3, 14, hour, minute, 0);
}

} // namespace

TEST(BarringPane, TimeWindowAtTimesOfDay) {
    struct Case {
        const char* what;
        BarringPaneInputs inputs;
        int hour;
        std::string text;
    };
    const Case cases[] = {
        {"22 to 6 at 23: ends tomorrow", Window(22 * kHour, 6 * kHour), 23,
         " Rufsperre (+++) 15.03 06:00"},
        {"22 to 6 at 2: ends today", Window(22 * kHour, 6 * kHour), 2,
         " Rufsperre (+++) 14.03 06:00"},
        {"22 to 6 at 7: not barred", Window(22 * kHour, 6 * kHour), 7, ""},
        {"start equal to end: never", Window(8 * kHour, 8 * kHour), 8, ""},
        {"start equal to end at another time", Window(8 * kHour, 8 * kHour), 12, ""},
        {"18 to 24 at 20: until midnight", Window(18 * kHour, 86400), 20,
         " Rufsperre (+++) 15.03 00:00"},
        {"dropped calls", Window(18 * kHour, 86400, true), 20, " Rufsperre (+++) verwerfen"},
        // A start of 24:00 is the next midnight, like an end.
        {"start 24 to 6 at 3", Window(86400, 6 * kHour), 3, " Rufsperre (+++) 14.03 06:00"},
        {"start 24 to 6 at 7", Window(86400, 6 * kHour), 7, ""},
        {"start 24 to 24", Window(86400, 86400), 12, ""},
    };
    for (const Case& c : cases) {
        const PaneText pane = ComposeBarringPaneText(c.inputs, At(c.hour));
        EXPECT_EQ(pane.text, c.text) << c.what;
        // The pane stays enabled even when its text is empty.
        EXPECT_TRUE(pane.enabled) << c.what;
    }
}

TEST(BarringPane, PortLockAndItemsComeFirst) {
    // This window bars the whole day, so it would show at 12 unless something else ranks before
    // it. The port lock wins first; with that at 0, the active barring still hides the window.
    BarringPaneInputs inputs = Window(0, 86400);
    inputs.portLock = 1;
    inputs.barringActive = 1;
    EXPECT_EQ(ComposeBarringPaneText(inputs, At(12)).text, " Schnittstelle gesperrt ");
    inputs.portLock = 0;
    inputs.barringLevel = 1;
    inputs.barringDelay = "2026-03-15 07:30";
    EXPECT_EQ(ComposeBarringPaneText(inputs, At(12)).text, " Rufsperre (!!!) 15.03 07:30");
    // Without an end time the active barring reads "verwerfen", although the window's own discard
    // flag is false.
    inputs.barringDelay.clear();
    EXPECT_EQ(ComposeBarringPaneText(inputs, At(12)).text, " Rufsperre (!!!) verwerfen");
    // With no window switched on the pane says so in words, whereas a window that is on but not
    // barring leaves it empty.
    EXPECT_EQ(ComposeBarringPaneText(BarringPaneInputs(), At(12)).text, " Keine Rufsperre ");
}
