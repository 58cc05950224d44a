// The call-barring pane's text: the port lock, the barring the DDE items
// set, the time-window barring of the settings, or none. A plain function of
// its inputs, so that the clock and the values come from the caller.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ole_date.h"
#include "server/app/line_texts.h"

class CPageEngine;
class CSetup;

// The pane of the call barring, beside the document's panes.
inline constexpr int kBarringPane = 22020;

struct BarringPaneInputs {
    std::int32_t portLock = 0;
    // The DDE items "BarringActive", "BarringLevel" and "BarringDelay".
    std::int32_t barringActive = 0;
    std::int32_t barringLevel = 0;
    std::string barringDelay;
    // The time window of the settings: seconds after midnight (86400 24:00).
    bool windowOn = false;
    std::int32_t windowFrom = 0;
    std::int32_t windowTo = 0;
    std::int32_t windowPriority = 0;
    bool windowDiscard = false;
};

[[nodiscard]] PaneText ComposeBarringPaneText(const BarringPaneInputs& inputs,
                                              const COleDateTime& now);

// The inputs as the engine and the setup object hold them now.
[[nodiscard]] BarringPaneInputs ReadBarringPaneInputs(CPageEngine& engine, const CSetup& setup);

// The pane update of the frame: the text from the engine and the setup
// object at the engine's clock's local time.
[[nodiscard]] PaneText OnUpdateBarringPane(CPageEngine& engine, const CSetup& setup);
