/*
 * Holds a critical section for a scope and remembers which thread entered it through this guard.
 * An m_ownerThread of 0 means the guard holds nothing, which makes a second Lock or Unlock do
 * nothing.
 */
#include "base/scoped_lock.h"

#include "base/counted_object.h"
#include "platform/thread_id.h"

ScopedLock::ScopedLock(CCriticalSection& section, Start start) : m_section(section) {
    if (start == Start::LockNow) {
        Lock();
    }
}

ScopedLock::~ScopedLock() {
    if (m_ownerThread != 0 && m_section.OwnerThread() != 0) {
        Unlock();
    }
}

bool ScopedLock::Lock() {
    if (m_ownerThread == 0) {
        m_section.Lock();
        m_ownerThread = platform::CurrentThreadId();
    }
    return true;
}

void ScopedLock::Unlock() {
    const std::uint32_t self = platform::CurrentThreadId();
    // On another thread this returns without a change, so a guard destroyed there does not leave
    // the section.
    if (m_ownerThread == 0 || m_ownerThread != self || !m_section.IsHeldByCurrentThread() ||
        m_section.RecursionDepth() < 1) {
        return;
    }
    // The guard forgets its thread only once the section reports that it was left.
    if (m_section.Unlock()) {
        m_ownerThread = 0;
    }
}

std::uint32_t GetLockOwnerThread(const CCriticalSection* section) {
    std::uint32_t owner = 0;
    (void)platform::LiveObjectRegistry::Instance().WithLiveObject(
        section, [&owner](const CObject& live) {
            // The kind must be checked before the cast; for any other object the owner stays 0.
            if (!live.IsKindOf(RUNTIME_CLASS(CCriticalSection))) {
                return false;
            }
            owner = static_cast<const CCriticalSection&>(live).OwnerThread();
            return true;
        });
    return owner;
}
