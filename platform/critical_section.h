// A recursive critical section that knows its owner thread and recursion
// depth, so that a guard can tell whether the calling thread holds it and
// the engine can see who holds a list without waiting for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/runtime_class.h"

// What a lock-order check (base/lock_order.h) is told of one section.
class ILockOrderObserver {
public:
    virtual void BeforeLock(const void* lock) const = 0;
    virtual void AfterLock(const void* lock) const = 0;
    virtual void AfterUnlock(const void* lock) const = 0;

protected:
    ~ILockOrderObserver() = default;
};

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
    // The lock-order check told of every lock and unlock; null: none.
    void SetOrderObserver(const ILockOrderObserver* observer) { m_pOrder = observer; }

private:
    std::recursive_mutex m_mutex;
    std::atomic<std::uint32_t> m_owner{0};
    std::atomic<int> m_depth{0};
    const ILockOrderObserver* m_pOrder = nullptr;
};
