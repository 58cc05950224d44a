// A recursive critical section that knows its owner thread and recursion
// depth, so that a guard can tell whether the calling thread holds it and
// the engine can see who holds a list without waiting for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/runtime_class.h"

class CCriticalSection : public CObject {
    DECLARE_RUNTIME_CLASS(CCriticalSection)

public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    ~CCriticalSection() override = default;

    void Lock();
    [[nodiscard]] bool TryLock();
    // Leaves one level; false (and nothing done) when the caller does not hold it.
    bool Unlock();

    // The id of the holding thread, 0 while the section is free.
    [[nodiscard]] std::uint32_t OwnerThread() const { return m_owner.load(); }
    // How often the holding thread has entered it (0 while free).
    [[nodiscard]] int RecursionDepth() const { return m_depth.load(); }
    [[nodiscard]] bool IsHeldByCurrentThread() const;

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::uint32_t> m_owner{0};
    std::atomic<int> m_depth{0};
};
