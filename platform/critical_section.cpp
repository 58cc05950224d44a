#include "platform/critical_section.h"

#include "platform/thread_id.h"

IMPLEMENT_RUNTIME_CLASS(CCriticalSection, CObject)

void CCriticalSection::Lock() {
    if (m_pOrder != nullptr) {
        m_pOrder->BeforeLock(this);
    }
    m_mutex.lock();
    m_owner.store(platform::CurrentThreadId());
    m_depth.fetch_add(1);
    if (m_pOrder != nullptr) {
        m_pOrder->AfterLock(this);
    }
}

bool CCriticalSection::TryLock() {
    if (!m_mutex.try_lock()) {
        return false;
    }
    m_owner.store(platform::CurrentThreadId());
    m_depth.fetch_add(1);
    if (m_pOrder != nullptr) {
        m_pOrder->AfterLock(this);
    }
    return true;
}

bool CCriticalSection::Unlock() {
    if (!IsHeldByCurrentThread() || m_depth.load() < 1) {
        return false;
    }
    if (m_depth.fetch_sub(1) == 1) {
        m_owner.store(0);
    }
    m_mutex.unlock();
    if (m_pOrder != nullptr) {
        m_pOrder->AfterUnlock(this);
    }
    return true;
}

bool CCriticalSection::IsHeldByCurrentThread() const {
    return m_owner.load() == platform::CurrentThreadId();
}
