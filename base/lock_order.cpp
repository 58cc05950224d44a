/*
 * Keeps a per-thread list of the ranked locks held and aborts the process when a lock is requested
 * against the order. NoteLocking only checks, NoteLocked adds an entry and NoteUnlocked removes
 * one, so they belong before the lock, after it and after its release. LockRank passes its
 * observer calls on to them.
 */
#include "base/lock_order.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct HeldLock {
    const void* lock;
    const LockRank* rank;
};

// The ranked locks this thread holds, one entry per level taken.
std::vector<HeldLock>& HeldLocks() {
    thread_local std::vector<HeldLock> held;
    return held;
}

} // namespace

void LockRank::BeforeLock(const void* lock) const {
    lockorder::NoteLocking(lock, *this);
}

void LockRank::AfterLock(const void* lock) const {
    lockorder::NoteLocked(lock, *this);
}

void LockRank::AfterUnlock(const void* lock) const {
    lockorder::NoteUnlocked(lock);
}

namespace lockorder {

void NoteLocking(const void* lock, const LockRank& rank) {
    const std::vector<HeldLock>& held = HeldLocks();
    // Looked up before ranks are compared: re-entering a lock of rank 1 while also holding one of
    // rank 2 must not abort.
    for (const HeldLock& entry : held) {
        if (entry.lock == lock) {
            return; // re-entry of a lock this thread holds
        }
    }
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->rank->GetRank() > rank.GetRank()) {
            std::fprintf(stderr,
                         "lockorder::NoteLocking: lock order violated: taking \"%s\" (rank %d) "
                         "while holding \"%s\" (rank %d)\n",
                         rank.GetName(), rank.GetRank(), it->rank->GetName(), it->rank->GetRank());
            std::fflush(stderr);
            std::abort();
        }
    }
}

void NoteLocked(const void* lock, const LockRank& rank) {
    HeldLocks().push_back(HeldLock{lock, &rank});
}

void NoteUnlocked(const void* lock) {
    std::vector<HeldLock>& held = HeldLocks();
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        if (it->lock == lock) {
            // The base of the next reverse iterator points at the very entry found, so the newest
            // level of this lock goes.
            held.erase(std::next(it).base());
            return;
        }
    }
}

std::vector<std::string> HeldLockNames() {
    std::vector<std::string> names;
    for (const HeldLock& entry : HeldLocks()) {
        names.emplace_back(entry.rank->GetName());
    }
    return names;
}

} // namespace lockorder
