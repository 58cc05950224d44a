/*
 * Checks that locks are taken in rising rank and that a breach aborts with both names in the
 * message. A lock reports to the checker before it waits and again once it is held, and the
 * checker keeps a list of held locks for each thread. The first test drives the checker directly
 * and runs in every build; the others go through real locks and are skipped where these are not
 * checked. Every test has to release what it notes, since the list outlives the test on its
 * thread.
 */
#include "base/lock_order.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/scoped_lock.h"

namespace {

// A lower rank has to be taken first.
constexpr LockRank kOuter{1, "outer list"};
constexpr LockRank kInner{2, "inner list"};
constexpr LockRank kLast{3, "last"};

using Names = std::vector<std::string>;

// The checker itself, as the locks call it: every build.
TEST(LockOrderTest, CheckerAcceptsTheOrderAndAbortsOnAnInversionWithBothNames) {
    // The integers only lend their addresses, by which the checker tells locks apart.
    int outer = 0;
    int inner = 0;
    lockorder::NoteLocking(&outer, kOuter);
    lockorder::NoteLocked(&outer, kOuter);
    lockorder::NoteLocking(&inner, kInner);
    lockorder::NoteLocked(&inner, kInner);
    EXPECT_EQ(lockorder::HeldLockNames(), (Names{"outer list", "inner list"}));
    // Released out of the order taken: each entry goes by its own lock.
    lockorder::NoteUnlocked(&outer);
    EXPECT_EQ(lockorder::HeldLockNames(), (Names{"inner list"}));
    lockorder::NoteUnlocked(&inner);
    EXPECT_TRUE(lockorder::HeldLockNames().empty());

    // The block runs in a child process, so the inner lock noted there is not held here
    // afterwards. The abort comes from NoteLocking, before a real lock would start to wait.
    EXPECT_DEATH(
        {
            lockorder::NoteLocked(&inner, kInner);
            lockorder::NoteLocking(&outer, kOuter);
        },
        "taking \"outer list\" \\(rank 1\\) while holding \"inner list\" \\(rank 2\\)");
    // Two locks of one rank have no order between them: both may be held.
    int other = 0;
    // Equal ranks pass, and the two entries with the same name are still removed separately, by
    // address.
    lockorder::NoteLocked(&inner, kInner);
    lockorder::NoteLocking(&other, kInner);
    lockorder::NoteLocked(&other, kInner);
    EXPECT_EQ(lockorder::HeldLockNames(), (Names{"inner list", "inner list"}));
    lockorder::NoteUnlocked(&inner);
    lockorder::NoteUnlocked(&other);
}

class LockOrderLocksTest : public ::testing::Test {
protected:
    // Skipping here also keeps the test body from running. The ranks are set before a test takes
    // either lock.
    void SetUp() override {
        if (!lockorder::kChecked) {
            GTEST_SKIP() << "the locks are checked in the Debug, Asan and Tsan builds";
        }
        SetLockRank(m_outer, kOuter);
        SetLockRank(m_inner, kInner);
    }

    CCriticalSection m_outer;
    CCriticalSection m_inner;
};

TEST_F(LockOrderLocksTest, RightOrderPassesAndReleasesEveryLevel) {
    // Critical sections and ordered mutexes share one list, so the order holds across both kinds.
    OrderedMutex last{kLast};
    {
        ScopedLock outer(m_outer);
        ScopedLock inner(m_inner);
        std::lock_guard guard(last);
        EXPECT_EQ(lockorder::HeldLockNames(), (Names{"outer list", "inner list", "last"}));
    }
    EXPECT_TRUE(lockorder::HeldLockNames().empty());
}

TEST_F(LockOrderLocksTest, WrongOrderAbortsWithBothNames) {
    EXPECT_DEATH(
        {
            ScopedLock inner(m_inner);
            ScopedLock outer(m_outer);
        },
        "\"outer list\".*\"inner list\"");
    // The same breach with an ordered mutex as the second lock: the kinds are checked against each
    // other.
    OrderedMutex outerMutex{kOuter};
    EXPECT_DEATH(
        {
            ScopedLock inner(m_inner);
            std::lock_guard guard(outerMutex);
        },
        "\"outer list\".*\"inner list\"");
}

TEST_F(LockOrderLocksTest, RecursiveReentryUnderAnInnerLockIsNoInversion) {
    ScopedLock outer(m_outer);
    ScopedLock inner(m_inner);
    // Rank 1 under rank 2 would normally abort, but this thread already owns the lock and cannot
    // block on it.
    ScopedLock again(m_outer);
    EXPECT_EQ(m_outer.RecursionDepth(), 2);
    again.Unlock();
    // Giving back the inner of two levels leaves the lock held, and it is listed once.
    EXPECT_EQ(lockorder::HeldLockNames(), (Names{"outer list", "inner list"}));
}

TEST_F(LockOrderLocksTest, TryLockOutOfOrderPassesAndCountsAsHeld) {
    ScopedLock inner(m_inner);
    // A try never waits, so it cannot complete a deadlock and is let through. The list shows the
    // order of taking, not of rank.
    ASSERT_TRUE(m_outer.TryLock());
    EXPECT_EQ(lockorder::HeldLockNames(), (Names{"inner list", "outer list"}));
    m_outer.Unlock();
    EXPECT_EQ(lockorder::HeldLockNames(), (Names{"inner list"}));
    // Once held, a blocking lock ranked below it is checked against it.
    constexpr LockRank kBetween{0, "first of all"};
    // Rank 0 lies below both held locks, so a blocking attempt must abort.
    OrderedMutex between{kBetween};
    ASSERT_TRUE(m_outer.TryLock());
    EXPECT_DEATH(std::lock_guard guard(between), "\"first of all\".*while holding");
    // TryLock was called without a guard object, so the release has to be written out.
    m_outer.Unlock();
}

TEST_F(LockOrderLocksTest, EachThreadHasItsOwnHeldLocks) {
    ScopedLock inner(m_inner);
    // Another thread holds nothing of this one's: the outer lock is in
    // order there (a different outer one, as this thread keeps the inner).
    CCriticalSection otherOuter;
    // Has the same rank as the outer lock. If the list were shared, taking it would abort because
    // of the inner lock held by the main thread.
    SetLockRank(otherOuter, kOuter);
    Names seen;
    std::thread other([&] {
        ScopedLock outer(otherOuter);
        seen = lockorder::HeldLockNames();
    });
    // Only after the join may the names collected by the other thread be read.
    other.join();
    EXPECT_EQ(seen, (Names{"outer list"}));
    EXPECT_EQ(lockorder::HeldLockNames(), (Names{"inner list"}));
}

} // namespace
