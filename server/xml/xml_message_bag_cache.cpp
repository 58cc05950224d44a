/*
 * Holds parsed documents in a deque: Push adds at the back, PushFront at the front, and Pop takes
 * from the front. Each of these methods takes the lock once and then calls TrimToLimit or Signal
 * as needed; those two helpers take no lock themselves, since std::mutex is not recursive and a
 * second lock would hang.
 */
#include "server/xml/xml_message_bag_cache.h"

#include <unistd.h>

#include <cstdint>

#include <utility>

void CXmlMessageBagCache::SetLimit(std::int32_t limit) {
    const std::lock_guard lock(m_lock);
    m_limit = limit;
    TrimToLimit();
}

bool CXmlMessageBagCache::IsEmpty() const {
    const std::lock_guard lock(m_lock);
    return m_documents.empty();
}

void CXmlMessageBagCache::Push(CXmlMessageBag document) {
    const std::lock_guard lock(m_lock);
    m_documents.push_back(std::move(document));
    Signal();
    TrimToLimit();
}

void CXmlMessageBagCache::PushFront(CXmlMessageBag document) {
    const std::lock_guard lock(m_lock);
    m_documents.push_front(std::move(document));
    Signal();
}

bool CXmlMessageBagCache::Pop(CXmlMessageBag& document) {
    const std::lock_guard lock(m_lock);
    if (m_documents.empty()) {
        return false;
    }
    document = std::move(m_documents.front());
    m_documents.pop_front();
    if (!m_documents.empty()) {
        Signal();
    }
    return true;
}

void CXmlMessageBagCache::SetWakeEvent(int eventFd) {
    const std::lock_guard lock(m_lock);
    m_wakeEvent = eventFd;
}

void CXmlMessageBagCache::TrimToLimit() {
    if (m_limit <= 0) {
        return;
    }
    // Only a limit above 0 gets here, so the cast cannot wrap; with limit 2 and 5 documents, three
    // leave from the front.
    while (m_documents.size() > static_cast<std::size_t>(m_limit)) {
        m_documents.pop_front();
    }
}

void CXmlMessageBagCache::Signal() const {
    if (m_wakeEvent >= 0) {
        // The counter of an eventfd only overflows after 2^64 - 2 signals:
        // a failed write means nothing waits.
        const std::uint64_t one = 1;
        (void)!::write(m_wakeEvent, &one, sizeof one);
    }
}
