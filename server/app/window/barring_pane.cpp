// The call-barring pane's text; see the header.
#include "server/app/window/barring_pane.h"

#include <algorithm>

#include "base/date_format.h"
#include "base/date_parse.h"
#include "base/text.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/model/priority.h"

namespace {

// Seconds after midnight of `day`; 24:00 (86400) and beyond is the next
// day's hour, for the start as for the end.
COleDateTime TimeOnDay(const COleDateTime& day, std::int32_t seconds) {
    // Settings outside the day are pulled in, so a negative value counts as 00:00 and anything
    // above 86400 as 24:00.
    seconds = std::clamp<std::int32_t>(seconds, 0, 86400);
    const COleDateTime midnight(day.GetYear(), day.GetMonth(), day.GetDay(), 0, 0, 0);
    // The days are split off first and the hours taken modulo 24: 86400 gives one day and 0:00:00,
    // the next midnight, while 5400 gives 01:30:00 on the same day.
    return midnight +
           COleDateTimeSpan(seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60);
}

std::string BarredText(std::int32_t priority) {
    return " Rufsperre (" + CPriority(priority).GetSymbol() + ") ";
}

} // namespace

// The first matching source wins: port lock, then the DDE barring, then the time window. The
// window is therefore not looked at while a DDE barring is active.
PaneText ComposeBarringPaneText(const BarringPaneInputs& inputs, const COleDateTime& now) {
    if (inputs.portLock != 0) {
        return {" Schnittstelle gesperrt ", true};
    }
    if (inputs.barringActive != 0) {
        std::string text = BarredText(inputs.barringLevel);
        COleDateTime delay;
        // An empty delay means that calls are discarded. A delay that cannot be parsed adds
        // nothing, leaving only the level.
        if (inputs.barringDelay.empty()) {
            text += "verwerfen";
        } else if (ParseDateTime(inputs.barringDelay, delay, now)) {
            text += FormatDateTimePattern("%d.%m %H:%M", delay);
        }
        return {text, true};
    }
    if (inputs.windowOn) {
        COleDateTime start = TimeOnDay(now, inputs.windowFrom);
        COleDateTime end = TimeOnDay(now, inputs.windowTo);
        // The window runs over midnight. With 22:00 to 06:00, at 23:00 the end moves to tomorrow
        // 06:00; at 05:00 the start moves back to yesterday 22:00.
        if (end < start) {
            if (now > end) {
                end += COleDateTimeSpan(1, 0, 0, 0);
            } else {
                start -= COleDateTimeSpan(1, 0, 0, 0);
            }
        }
        // Both limits lie outside the window, and equal limits mean no window at all. 0 to 86400
        // differ by a day and so bar the whole day.
        if (!(start == end) && start < now && now < end) {
            return {BarredText(inputs.windowPriority) +
                        (inputs.windowDiscard ? std::string("verwerfen")
                                              : FormatDateTimePattern("%d.%m %H:%M", end)),
                    true};
        }
        // A window that is switched on but not in effect now leaves the pane empty; the "Keine
        // Rufsperre" text is for a window that is switched off.
        return {std::string(), true};
    }
    return {" Keine Rufsperre ", true};
}

BarringPaneInputs ReadBarringPaneInputs(CPageEngine& engine, const CSetup& setup) {
    BarringPaneInputs inputs;
    inputs.portLock = engine.GetPortLock();
    inputs.barringActive = TextToLong(engine.GetDdeItem("System", "BarringActive"));
    inputs.barringLevel = TextToLong(engine.GetDdeItem("System", "BarringLevel"));
    inputs.barringDelay = engine.GetDdeItem("System", "BarringDelay");
    inputs.windowOn = setup.m_noCallsIntervalActive;
    inputs.windowFrom = setup.m_noCallsIntervalFrom;
    inputs.windowTo = setup.m_noCallsIntervalTo;
    inputs.windowPriority = setup.m_noCallsMinPriority;
    inputs.windowDiscard = setup.m_noCallsIntervalDiscard;
    return inputs;
}

PaneText OnUpdateBarringPane(CPageEngine& engine, const CSetup& setup) {
    return ComposeBarringPaneText(ReadBarringPaneInputs(engine, setup),
                                  COleDateTime::GetCurrentTime());
}
