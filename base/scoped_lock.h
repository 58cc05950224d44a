// The guard through which every list shared between threads takes its
// critical section. A guard enters the section at most once and leaves it
// only from the thread that entered it through this guard, so a guard can
// never release a section that another guard or thread holds.
#pragma once

#include <cstdint>

#include "platform/critical_section.h"

class ScopedLock {
public:
    enum class Start { LockNow, Unlocked };

    explicit ScopedLock(CCriticalSection& section, Start start = Start::LockNow);
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock();

    // Enters the section unless this guard holds it already. Always true.
    bool Lock();
    // Leaves the section when this guard holds it on the calling thread.
    void Unlock();

    [[nodiscard]] bool IsLocked() const { return m_ownerThread != 0; }

private:
    CCriticalSection& m_section;
    std::uint32_t m_ownerThread = 0;
};

// The id of the thread that holds `section`; 0 when it is free or when the
// pointer is not a live critical section.
[[nodiscard]] std::uint32_t GetLockOwnerThread(const CCriticalSection* section);
