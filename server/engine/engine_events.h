// Notifications as the engine keeps them for its COM clients: each one a
// text in the form of a bracket command and its XML form. The queue has no
// size limit; the application's event pump empties it continuously.
//
// Thread contract: any thread pushes (the engine's thread, the command pipe
// and connection threads while a command runs at once, the lines); the
// application's event pump pops, on its own thread. The one lock guards the
// deque, is the innermost of the engine's lock order and is never held
// while anything else is done, so a push never waits for a reader.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "platform/critical_section.h"
#include "server/engine/engine_lock_order.h"

struct CPageEngineEvent {
    std::string Text;
    std::string XmlText;
};

class CPageEngineEventQueue {
public:
    CPageEngineEventQueue() { SetLockRank(m_lock, enginelocks::kEvents); }
    CPageEngineEventQueue(const CPageEngineEventQueue&) = delete;
    CPageEngineEventQueue& operator=(const CPageEngineEventQueue&) = delete;

    void Push(const std::string& text, const std::string& xmlText);
    // The oldest event, removed; two empty texts when there is none.
    [[nodiscard]] CPageEngineEvent Pop();
    [[nodiscard]] std::size_t GetCount();

private:
    // Never held while another lock is taken.
    CCriticalSection m_lock;
    std::deque<CPageEngineEvent> m_events;
};
