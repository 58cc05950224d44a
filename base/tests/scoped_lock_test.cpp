/*
 * Checks ScopedLock, a guard that enters a CCriticalSection and leaves it on destruction, together
 * with GetLockOwnerThread. The section counts nested entries per owner, while each guard remembers
 * only whether it holds an entry itself. The tests watch the depth and the owner to see that a
 * guard gives back no entry but its own.
 */
#include "base/scoped_lock.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/thread_id.h"

namespace {

TEST(ScopedLockTest, LocksAndUnlocksOnce) {
    CCriticalSection section;
    {
        ScopedLock lock(section);
        EXPECT_EQ(GetLockOwnerThread(&section), platform::CurrentThreadId());
        lock.Lock(); // a guard never enters twice
        EXPECT_EQ(section.RecursionDepth(), 1);
        lock.Unlock();
        lock.Unlock(); // the second call does nothing
        EXPECT_EQ(section.RecursionDepth(), 0);
        EXPECT_EQ(GetLockOwnerThread(&section), 0u);
    }
    EXPECT_EQ(GetLockOwnerThread(&section), 0u);
}

TEST(ScopedLockTest, NestedGuardsReleaseOnlyTheirOwnEntry) {
    CCriticalSection section;
    ScopedLock outer(section);
    {
        ScopedLock inner(section);
        // The owning thread may enter again; each guard adds one level and removes that same
        // level.
        EXPECT_EQ(section.RecursionDepth(), 2);
    }
    EXPECT_EQ(section.RecursionDepth(), 1);
    EXPECT_TRUE(outer.IsLocked());
    // A guard that never locked leaves the outer guard's entry alone.
    ScopedLock idle(section, ScopedLock::Start::Unlocked);
    idle.Unlock();
    EXPECT_EQ(section.RecursionDepth(), 1);
}

TEST(ScopedLockTest, UnlockFromAnotherThreadLeavesSectionHeld) {
    CCriticalSection section;
    ScopedLock lock(section);
    std::thread other([&] {
        lock.Unlock(); // not the owner: nothing happens
        ScopedLock foreign(section, ScopedLock::Start::Unlocked);
        foreign.Unlock();
    });
    other.join();
    EXPECT_EQ(GetLockOwnerThread(&section), platform::CurrentThreadId());
    EXPECT_EQ(section.RecursionDepth(), 1);
}

TEST(ScopedLockTest, GuardDestroyedWithoutLockTouchesNothing) {
    CCriticalSection section;
    section.Lock();
    // Starts at 0, the value for no owner, so a section released by mistake would fail the check
    // below.
    std::uint32_t seen = 0;
    std::thread other([&] {
        { ScopedLock idle(section, ScopedLock::Start::Unlocked); }
        seen = GetLockOwnerThread(&section);
    });
    other.join();
    EXPECT_EQ(seen, platform::CurrentThreadId());
    // Succeeds only while this thread still owns the section, so the idle guard took nothing away.
    EXPECT_TRUE(section.Unlock());
}

TEST(ScopedLockTest, OwnerOfNullOrForeignPointerIsZero) {
    CObject notASection;
    EXPECT_EQ(GetLockOwnerThread(nullptr), 0u);
    // The pointer leads to a live object of another type, which must be recognized and answered
    // with 0 like null.
    EXPECT_EQ(GetLockOwnerThread(reinterpret_cast<const CCriticalSection*>(&notASection)), 0u);
}

TEST(ScopedLockTest, SectionGuardsCounterAcrossThreads) {
    CCriticalSection section;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                ScopedLock lock(section);
                // A plain int: without the lock, increments from the four threads could overwrite
                // each other and the total would fall short of 4 x 10000.
                ++counter;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counter, 40000);
}

} // namespace
