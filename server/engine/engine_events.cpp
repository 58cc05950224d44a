/*
 * Passes events from the pushing threads to the popping one, first in, first out.
 */
#include "server/engine/engine_events.h"

#include "base/scoped_lock.h"

void CPageEngineEventQueue::Push(const std::string& text, const std::string& xmlText) {
    // The strings are copied before the lock is taken, which keeps the locked part short.
    CPageEngineEvent event{text, xmlText};
    ScopedLock lock(m_lock);
    m_events.push_back(std::move(event));
}

CPageEngineEvent CPageEngineEventQueue::Pop() {
    ScopedLock lock(m_lock);
    if (m_events.empty()) {
        return {};
    }
    CPageEngineEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

std::size_t CPageEngineEventQueue::GetCount() {
    ScopedLock lock(m_lock);
    return m_events.size();
}
