/*
 * Keeps messages in arrival order in a deque that several threads can share. Each method works
 * under the same lock, so a message is handed to one taker only. Taking from an empty queue
 * returns false at once instead of waiting.
 */
#include "server/engine/moltrane_message.h"

#include <algorithm>

#include "base/scoped_lock.h"

CMoltraneMessageQueue::~CMoltraneMessageQueue() {
    RemoveAll();
}

std::uint32_t CMoltraneMessageQueue::Push(const CMoltraneMessage& message) {
    ScopedLock lock(m_lock);
    m_messages.push_back(message);
    return static_cast<std::uint32_t>(m_messages.size());
}

std::uint32_t CMoltraneMessageQueue::Push(CMoltraneMessage&& message) {
    ScopedLock lock(m_lock);
    m_messages.push_back(std::move(message));
    return static_cast<std::uint32_t>(m_messages.size());
}

bool CMoltraneMessageQueue::Pop(CMoltraneMessage& message) {
    ScopedLock lock(m_lock);
    if (m_messages.empty()) {
        return false;
    }
    message = std::move(m_messages.front());
    m_messages.pop_front();
    return true;
}

bool CMoltraneMessageQueue::PopAll(std::deque<CMoltraneMessage>& messages) {
    // Clearing comes before the lock, so old contents are destroyed without holding it. The swap
    // then hands over the whole backlog and leaves the queue empty.
    messages.clear();
    ScopedLock lock(m_lock);
    messages.swap(m_messages);
    return !messages.empty();
}

std::uint32_t CMoltraneMessageQueue::GetCount() {
    ScopedLock lock(m_lock);
    return static_cast<std::uint32_t>(m_messages.size());
}

void CMoltraneMessageQueue::RemoveAll() {
    ScopedLock lock(m_lock);
    m_messages.clear();
}

bool CMoltraneMessageQueue::RemoveFirst(std::uint32_t clientId, const std::string& text) {
    ScopedLock lock(m_lock);
    const auto at = std::find_if(m_messages.begin(), m_messages.end(), [&](const auto& message) {
        return message.ClientId == clientId && message.Text == text;
    });
    if (at == m_messages.end()) {
        return false;
    }
    // Removes just the earliest match; an identical later message stays queued.
    m_messages.erase(at);
    return true;
}
