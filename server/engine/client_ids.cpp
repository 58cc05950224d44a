#include "server/engine/client_ids.h"

#include <iterator>

#include "base/scoped_lock.h"

std::uint32_t CClientIds::NewClientId(std::uint32_t kind) {
    ScopedLock lock(m_lock);
    // There are far fewer live clients than counter values, so a free one
    // comes soon; the bound only keeps a full table from looping for ever.
    for (std::uint32_t tries = 0; tries <= kCounterMask; ++tries) {
        m_counter = (m_counter + 1) & kCounterMask;
        if (m_inUse.insert(m_counter).second) {
            break;
        }
    }
    return (kind << 24) | m_counter;
}

void CClientIds::ReleaseClientId(std::uint32_t clientId) {
    ScopedLock lock(m_lock);
    m_inUse.erase(clientId & kCounterMask);
}

namespace {

constexpr const char* kKindNames[] = {"Unknown", "COM", "DDE", "NET", "Pipe", "Script"};

} // namespace

std::string CClientIds::GetRoadName(std::uint32_t clientId, const char* unknown) {
    const std::uint32_t kind = clientId >> 24;
    return kind > 0 && kind < std::size(kKindNames) ? kKindNames[kind] : unknown;
}

std::string CClientIds::GetClientName(std::uint32_t clientId, const std::string& ownText) {
    const std::uint32_t kind = clientId >> 24;
    if (kind < std::size(kKindNames)) {
        return std::string(kKindNames[kind]) + ":" + ownText;
    }
    return "CNN:" + ownText;
}

void CClientIds::SetCounter(std::uint32_t counter) {
    ScopedLock lock(m_lock);
    m_counter = counter & kCounterMask;
}
