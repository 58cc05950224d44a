// The debug lock-order check. A lock that has a rank (`LockRank`) may be
// taken only while every ranked lock the thread holds has a lower rank; a
// thread that takes one out of order aborts with the names of both locks,
// so a lock inversion shows in the first test that walks the path, not as
// a rare deadlock in the field.
//
// Re-entering a recursive lock the thread holds is no violation, and locks
// of one rank (the same list of two engines, the failure sets of two lines)
// have no order among themselves and are not checked. A try-lock
// cannot deadlock: it is never refused, but once it succeeds the lock counts
// as held, so a blocking lock taken under it is checked against it too.
//
// Thread contract: every thread keeps its own list of held ranked locks
// (thread-local); nothing is shared between threads, so the check takes no
// lock and never waits. Locks without a rank are not checked.
//
// The check runs in the Debug, Asan and Tsan builds (MOLTRANE_LOCK_ORDER_CHECK,
// set by the top CMakeLists); in the others `OrderedMutex` is a plain mutex
// and a critical section's rank is never looked at. The checker's own calls
// (`lockorder::NoteLocking` and the rest) work in every build.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/critical_section.h"

#ifndef MOLTRANE_LOCK_ORDER_CHECK
#define MOLTRANE_LOCK_ORDER_CHECK 0
#endif

// One lock's place in an order: lower ranks are taken first. A constant,
// defined once beside the order it belongs to, that the locks point to.
class LockRank final : public ILockOrderObserver {
public:
    constexpr LockRank(int rank, const char* name) : m_nRank(rank), m_pszName(name) {}

    [[nodiscard]] int GetRank() const { return m_nRank; }
    [[nodiscard]] const char* GetName() const { return m_pszName; }

    void BeforeLock(const void* lock) const override;
    void AfterLock(const void* lock) const override;
    void AfterUnlock(const void* lock) const override;

private:
    int m_nRank;
    const char* m_pszName;
};

namespace lockorder {

inline constexpr bool kChecked = MOLTRANE_LOCK_ORDER_CHECK != 0;

// Before a blocking lock of `lock`: aborts with both names when the thread
// holds a lock of a higher rank.
void NoteLocking(const void* lock, const LockRank& rank);
// After `lock` was taken, by a blocking lock or a try-lock (which is never
// refused: it cannot deadlock).
void NoteLocked(const void* lock, const LockRank& rank);
// After one level of `lock` was released (any order of release).
void NoteUnlocked(const void* lock);
// The names of the ranked locks the calling thread holds, first taken first.
[[nodiscard]] std::vector<std::string> HeldLockNames();

} // namespace lockorder

// Gives `section` its place in the order; a section without one is not
// checked. The rank outlives the section.
inline void SetLockRank(CCriticalSection& section, const LockRank& rank) {
    if constexpr (lockorder::kChecked) {
        section.SetOrderObserver(&rank);
    } else {
        (void)section;
        (void)rank;
    }
}

// A std::mutex with a place in the order (for std::lock_guard and
// std::unique_lock; not recursive).
class OrderedMutex {
public:
    explicit OrderedMutex(const LockRank& rank) : m_pRank(&rank) {}
    OrderedMutex(const OrderedMutex&) = delete;
    OrderedMutex& operator=(const OrderedMutex&) = delete;

    void lock() {
        if constexpr (lockorder::kChecked) {
            lockorder::NoteLocking(this, *m_pRank);
        }
        m_mutex.lock();
        if constexpr (lockorder::kChecked) {
            lockorder::NoteLocked(this, *m_pRank);
        }
    }
    [[nodiscard]] bool try_lock() {
        if (!m_mutex.try_lock()) {
            return false;
        }
        if constexpr (lockorder::kChecked) {
            lockorder::NoteLocked(this, *m_pRank);
        }
        return true;
    }
    void unlock() {
        m_mutex.unlock();
        if constexpr (lockorder::kChecked) {
            lockorder::NoteUnlocked(this);
        }
    }

private:
    std::mutex m_mutex;
    const LockRank* m_pRank;
};
