#include "base/counted_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_deletions{0};

class CTestObject : public CCountedObject {
    DECLARE_RUNTIME_CLASS(CTestObject)

public:
    ~CTestObject() override { g_deletions.fetch_add(1); }
};
IMPLEMENT_RUNTIME_CLASS(CTestObject, CCountedObject)

class CUnrelated : public CObject {
    DECLARE_RUNTIME_CLASS(CUnrelated)
};
IMPLEMENT_RUNTIME_CLASS(CUnrelated, CObject)

class CountedObjectTest : public ::testing::Test {
protected:
    void SetUp() override { g_deletions = 0; }
};

TEST_F(CountedObjectTest, PointerKeepsObjectAliveBetweenCopyAndRelease) {
    auto* object = new CTestObject;
    EXPECT_EQ(object->GetRefCount(), 1);
    {
        CCountedObjectPtr<CTestObject> ptr(object);
        EXPECT_EQ(object->GetRefCount(), 2);
        object->Release(); // the creator's reference
        EXPECT_EQ(g_deletions, 0);
        EXPECT_EQ(ptr->GetRefCount(), 1);
    }
    EXPECT_EQ(g_deletions, 1);
}

class CNamedObject : public CTestObject {
    DECLARE_RUNTIME_CLASS(CNamedObject)

public:
    CNamedObject(std::string name, int number) : m_name(std::move(name)), m_number(number) {}
    std::string m_name;
    int m_number;
};
IMPLEMENT_RUNTIME_CLASS(CNamedObject, CTestObject)

TEST_F(CountedObjectTest, MadeObjectIsHeldByItsOnePointer) {
    CCountedObjectPtr<CNamedObject> made = MakeCounted<CNamedObject>("call", 7);
    ASSERT_NE(made.Get(), nullptr);
    EXPECT_EQ(made->m_name, "call");
    EXPECT_EQ(made->m_number, 7);
    EXPECT_EQ(made->GetRefCount(), 1); // the creator's reference, not one more
    EXPECT_TRUE(made.IsAlive());
    EXPECT_EQ(made.Ref().Serial(), made->GetObjectSerial());
    {
        CCountedObjectPtr<CTestObject> base(made.Get());
        EXPECT_EQ(made->GetRefCount(), 2);
    }
    made.Reset();
    EXPECT_EQ(g_deletions, 1);
}

TEST_F(CountedObjectTest, DetachHandsTheReferenceOver) {
    CCountedObjectPtr<CTestObject> made = MakeCounted<CTestObject>();
    CTestObject* adopted = made.Detach();
    EXPECT_EQ(made.Get(), nullptr);
    EXPECT_EQ(adopted->GetRefCount(), 1);
    made.Reset(); // holds nothing any more: releases nothing
    EXPECT_EQ(g_deletions, 0);
    adopted->Release();
    EXPECT_EQ(g_deletions, 1);
}

TEST_F(CountedObjectTest, SelfAssignmentAndNullReset) {
    auto* object = new CTestObject;
    CCountedObjectPtr<CTestObject> ptr(object);
    ptr = object;
    // Through a reference: clang rejects the plain self-assignment under -Werror.
    const CCountedObjectPtr<CTestObject>& same = ptr;
    ptr = same;
    EXPECT_EQ(object->GetRefCount(), 2);
    ptr = nullptr;
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(ptr.Get(), nullptr);
    object->Release();
    EXPECT_EQ(g_deletions, 1);
}

TEST_F(CountedObjectTest, CopyFromDeadTargetCountsNothing) {
    auto* object = new CTestObject;
    object->Release();
    ASSERT_EQ(g_deletions, 1);
    // The address is stale: it must not be counted (nor read).
    CCountedObjectPtr<CTestObject> ptr(object);
    EXPECT_EQ(ptr.Get(), nullptr);
    EXPECT_FALSE(IsValidObject(object, RUNTIME_CLASS(CTestObject)));
}

TEST_F(CountedObjectTest, ValidityChecksClassAndNull) {
    auto* object = new CTestObject;
    CUnrelated other;
    EXPECT_TRUE(IsValidObject(object, RUNTIME_CLASS(CTestObject)));
    EXPECT_TRUE(IsValidObject(object, RUNTIME_CLASS(CCountedObject)));
    EXPECT_FALSE(IsValidObject(&other, RUNTIME_CLASS(CCountedObject)));
    EXPECT_FALSE(IsValidObject(nullptr, RUNTIME_CLASS(CObject)));
    object->Release();
}

TEST_F(CountedObjectTest, NullMemberAccessRaisesPointerError) {
    CCountedObjectPtr<CTestObject> ptr;
    try {
        (void)ptr->GetRefCount();
        FAIL() << "no exception";
    } catch (const ComErrorException& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
}

TEST_F(CountedObjectTest, CreatableFromRunTimeClass) {
    CObject* created = RUNTIME_CLASS(CCountedObject)->CreateObject();
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->IsKindOf(RUNTIME_CLASS(CCountedObject)));
    static_cast<CCountedObject*>(created)->Release();
    EXPECT_EQ(RUNTIME_CLASS(CTestObject)->CreateObject(), nullptr);
}

// Many threads copy and release pointers to one object at once: it must be
// deleted exactly once, and only after the last release.
TEST_F(CountedObjectTest, ConcurrentReleaseDeletesExactlyOnce) {
    constexpr int kRounds = 50;
    constexpr int kThreads = 8;
    for (int round = 0; round < kRounds; ++round) {
        auto* object = new CTestObject;
        std::vector<CCountedObjectPtr<CTestObject>> held(kThreads,
                                                         CCountedObjectPtr<CTestObject>(object));
        object->Release();
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                CCountedObjectPtr<CTestObject> copy(held[t]);
                held[t].Reset();
            });
        }
        go = true;
        for (auto& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(g_deletions, round + 1);
    }
}

// A thread that copies a pointer while another releases the last reference
// either gets a counted reference or an empty pointer, never a dangling one.
TEST_F(CountedObjectTest, CopyRacingWithLastReleaseNeverRevives) {
    for (int round = 0; round < 100; ++round) {
        auto* object = new CTestObject;
        std::atomic<bool> go{false};
        std::thread releaser([&] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            object->Release();
        });
        go = true;
        CCountedObjectPtr<CTestObject> copy(object);
        if (copy.Get() != nullptr) {
            EXPECT_GE(copy->GetRefCount(), 1);
        }
        releaser.join();
        copy.Reset();
        ASSERT_EQ(g_deletions, round + 1);
    }
}

// A class whose objects all live in one slot, so the next object always
// takes the address of the last one: the case a general allocator produces
// now and then.
class COneSlot : public CCountedObject {
    DECLARE_RUNTIME_CLASS(COneSlot)

public:
    static void* operator new(std::size_t size) {
        EXPECT_LE(size, sizeof(s_slot));
        return s_slot;
    }
    static void operator delete(void*) {}
    ~COneSlot() override { g_deletions.fetch_add(1); }

private:
    alignas(std::max_align_t) static inline unsigned char s_slot[256];
};
IMPLEMENT_RUNTIME_CLASS(COneSlot, CCountedObject)

TEST_F(CountedObjectTest, StalePointerIsNeverTakenForANewerObjectAtItsAddress) {
    auto* first = new COneSlot;
    const CObjectRef firstRef(first);
    CCountedObjectPtr<COneSlot> held(first);
    ASSERT_EQ(first->GetRefCount(), 2);
    // Destroyed behind the counted pointer's back (a bug elsewhere, or an
    // object that was never meant to be counted).
    delete first;
    auto* second = new COneSlot;
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(held.Get()));
    ASSERT_EQ(second->GetRefCount(), 1);

    EXPECT_FALSE(firstRef.IsAlive());
    EXPECT_FALSE(IsValidObject(firstRef, RUNTIME_CLASS(COneSlot)));
    EXPECT_FALSE(held.IsAlive());
    EXPECT_EQ(CCountedObjectPtr<COneSlot>(firstRef).Get(), nullptr);
    const CCountedObjectPtr<COneSlot> copy(held);
    EXPECT_EQ(copy.Get(), nullptr);
    CCountedObjectPtr<COneSlot> assigned;
    assigned = held;
    EXPECT_EQ(assigned.Get(), nullptr);
    EXPECT_EQ(second->GetRefCount(), 1);
    // Dropping the stale pointer releases nothing of the newer object.
    held.Reset();
    EXPECT_EQ(second->GetRefCount(), 1);

    // The newer object itself is reachable through its own reference.
    const CObjectRef secondRef(second);
    EXPECT_TRUE(IsValidObject(secondRef, RUNTIME_CLASS(COneSlot)));
    {
        CCountedObjectPtr<COneSlot> fromRef(secondRef);
        EXPECT_EQ(fromRef.Get(), second);
        EXPECT_EQ(second->GetRefCount(), 2);
    }
    EXPECT_EQ(second->GetRefCount(), 1);
    second->Release();
    EXPECT_EQ(g_deletions, 2);
    EXPECT_FALSE(secondRef.IsAlive());
}

} // namespace
