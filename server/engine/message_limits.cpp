/*
 * Keeps a locked list of timed limits that hold no clock of their own: the caller passes in the
 * tick, and an entry stays until RemoveExpired is called.
 */
#include "server/engine/message_limits.h"

#include <algorithm>

#include "base/scoped_lock.h"

CMessageLimit::CMessageLimit(bool allPriorities, int priority, std::string value,
                             std::string filter, std::uint32_t durationMs, std::uint32_t startTick)
    : m_allPriorities(allPriorities), m_priority(priority), m_value(std::move(value)),
      m_filter(std::move(filter)), m_durationMs(durationMs), m_startTick(startTick) {}

// The unsigned subtraction holds across the wrap: from 0xFFFFFF00 to 0x100 it gives 0x200, or 512
// ms.
bool CMessageLimit::IsExpired(std::uint32_t nowTick) const {
    return nowTick - m_startTick >= m_durationMs;
}

void CMessageLimitList::Add(CMessageLimit limit) {
    ScopedLock lock(m_lock);
    m_limits.push_back(std::move(limit));
}

void CMessageLimitList::RemoveExpired(std::uint32_t nowTick) {
    ScopedLock lock(m_lock);
    std::erase_if(m_limits, [nowTick](const CMessageLimit& l) { return l.IsExpired(nowTick); });
}

// Includes expired limits that were not removed yet.
std::int32_t CMessageLimitList::GetCount() {
    ScopedLock lock(m_lock);
    return static_cast<std::int32_t>(m_limits.size());
}
