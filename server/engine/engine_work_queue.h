// CEngineWorkQueue: the one hand-off from the listener threads of the
// network providers to the engine's thread. A listener posts a piece of
// work (an element it received, say) and goes on; the owner's loop watches
// the wake descriptor and runs RunPending between turns, so the work never
// runs inside a turn and no listener thread calls into the engine. The
// queue is bounded: a full queue refuses the work and the poster traces it.
//
// Thread contract: Post from any thread; RunPending and Close on the
// engine's thread. The lock guards only the queue and is never held while
// work runs.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/unique_fd.h"

class CEngineWorkQueue {
public:
    static constexpr std::size_t kDefaultCapacity = 1000;

    explicit CEngineWorkQueue(std::size_t capacity = kDefaultCapacity);
    CEngineWorkQueue(const CEngineWorkQueue&) = delete;
    CEngineWorkQueue& operator=(const CEngineWorkQueue&) = delete;
    ~CEngineWorkQueue() = default;

    // False when the queue is full or closed (the work is dropped).
    bool Post(std::function<void()> work);
    // The engine's thread: runs what was posted before this call, in order;
    // how many ran. Work posted meanwhile waits for the next call.
    std::size_t RunPending();
    // From now on Post refuses; what waits is dropped.
    void Close();
    [[nodiscard]] std::size_t GetPendingCount() const;
    // Readable while work waits.
    [[nodiscard]] int GetWakeDescriptor() const { return m_wake.Get(); }

private:
    const std::size_t m_capacity;
    mutable std::mutex m_lock;
    std::deque<std::function<void()>> m_pending;
    bool m_closed = false;
    platform::UniqueFd m_wake;
};
