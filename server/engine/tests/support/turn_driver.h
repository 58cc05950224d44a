// A turn driver for the tests and the benchmark: it calls the engine's turn
// steps in the order of the application's turn driver (EngineTurn)
// with that driver's own state: the guard of the line loop against
// re-entry, the change counters of the call lists, and the countdown after
// a status refresh (as many further turns with changes as there are active
// calls, at most 100). The application's loop in server/app drives the same
// steps in its 100 ms rhythm; this one runs turns when told.
#pragma once

#include <algorithm>
#include <cstdint>

#include "server/engine/page_engine.h"

namespace engine_test {

class TurnDriver {
public:
    explicit TurnDriver(CPageEngine& engine) : m_engine(engine) {}

    // One turn; true when a line reported work (the caller may run the
    // next turn at once).
    bool Turn() {
        m_engine.HandleMessageLink();
        (void)m_engine.DoCommandHandling();
        (void)m_engine.DoJobHandling();
        m_engine.PollProviders();
        if (m_engine.GetConfiguredLineCount() < m_engine.GetLineCount()) {
            m_engine.CreateLines(m_engine.GetConfiguredLineCount());
        }
        bool active = false;
        if (!m_bInLines) {
            m_bInLines = true;
            const int lines = m_engine.GetLineCount();
            for (int line = 0; line < lines; ++line) {
                if (m_engine.GetLineRunState(line) >= 0) {
                    (void)m_engine.RunLine(line);
                }
            }
            for (int line = 0; line < lines; ++line) {
                (void)m_engine.RunLine(line);
                active = m_engine.IsLineActive(line) || active;
            }
            if (!active) {
                // CPageEngine::CheckCallTimeouts joins here.
                (void)m_engine.MoveDoneCallsToLog();
            }
            m_bInLines = false;
        }
        const std::int32_t activeChanges = m_engine.GetActiveCalls().GetChangeCounter();
        const std::int32_t doneChanges = m_engine.GetDoneCalls().GetChangeCounter();
        if (activeChanges != m_nSeenActive || doneChanges != m_nSeenDone) {
            // A change waits out the countdown; it is never lost.
            if (m_nCountdown > 0) {
                --m_nCountdown;
            } else {
                m_engine.RefreshStatus();
                ++m_nRefreshes;
                m_nSeenActive = activeChanges;
                m_nSeenDone = doneChanges;
                m_nCountdown = std::min(100, m_engine.GetActiveCalls().GetCount());
            }
        } else {
            m_engine.CheckMessageLimitsTimer();
        }
        return active;
    }

    [[nodiscard]] int GetRefreshCount() const { return m_nRefreshes; }

private:
    CPageEngine& m_engine;
    bool m_bInLines = false;
    std::int32_t m_nSeenActive = -1;
    std::int32_t m_nSeenDone = -1;
    int m_nCountdown = 0;
    int m_nRefreshes = 0;
};

} // namespace engine_test
