// The bounded work queue of the engine's thread, woken through an eventfd.
#include "server/engine/engine_work_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "base/caught_exception.h"

// Post appends under the lock and then adds one to the eventfd's counter; RunPending resets that
// counter, swaps the whole deque out and runs it in order, so one wake-up can serve several posts.
CEngineWorkQueue::CEngineWorkQueue(std::size_t capacity)
    : m_capacity(capacity), m_wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

bool CEngineWorkQueue::Post(std::function<void()> work) {
    if (!work) {
        return false;
    }
    {
        std::lock_guard lock(m_lock);
        if (m_closed || m_pending.size() >= m_capacity) {
            return false;
        }
        m_pending.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    (void)!::write(m_wake.Get(), &one, sizeof one);
    return true;
}

std::size_t CEngineWorkQueue::RunPending() {
    // The counter is reset before the swap. The other way round, a post landing between the two
    // would lose its wake-up and wait for the next one.
    std::uint64_t count = 0;
    (void)!::read(m_wake.Get(), &count, sizeof count);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(m_lock);
        batch.swap(m_pending);
    }
    std::size_t ran = 0;
    for (std::function<void()>& work : batch) {
        try {
            work();
        } catch (...) {
            TraceCaughtException("CEngineWorkQueue::RunPending", "the next work runs");
        }
        // Work that threw is counted as well.
        ++ran;
    }
    return ran;
}

void CEngineWorkQueue::Close() {
    std::lock_guard lock(m_lock);
    m_closed = true;
    m_pending.clear();
}

std::size_t CEngineWorkQueue::GetPendingCount() const {
    std::lock_guard lock(m_lock);
    return m_pending.size();
}
