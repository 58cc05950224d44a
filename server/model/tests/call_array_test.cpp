#include "server/model/page_call_array.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/tests/support/manual_clock.h"
#include "server/model/tests/support/recording_engine.h"

namespace {

class CallArrayTest : public ::testing::Test {
protected:
    CallArrayTest() { clock.SetUnixSeconds(1'800'000'000); }

    // A call of the priority, due in `seconds` (negative: due since then).
    CPageCall* Add(std::uint16_t priority, int seconds) {
        auto* call = new CPageCall;
        call->m_priority = priority;
        call->m_nextActionTime =
            COleDateTime::GetCurrentTime() + COleDateTimeSpan(seconds / 86400.0);
        calls.Add(call, false); // the list owns the creator's reference
        return call;
    }

    std::vector<const CPageCall*> Sorted() {
        std::vector<const CPageCall*> order;
        for (int i = 0; i < calls.GetCount(); ++i) {
            order.push_back(calls.GetSortedAt(i).Get());
        }
        return order;
    }

    ManualClock clock;
    RecordingEngine engine;
    CPageCallArray calls;
};

TEST_F(CallArrayTest, DueCallsByPriorityThenTime) {
    CPageCall* five = Add(5, 0);
    CPageCall* one = Add(1, 0);
    CPageCall* three = Add(3, 0);
    CPageCall* threeEarlier = Add(3, -30);
    EXPECT_EQ(Sorted(), (std::vector<const CPageCall*>{one, threeEarlier, three, five}));
}

TEST_F(CallArrayTest, WaitingCallsByTimeAfterTheDueOnes) {
    CPageCall* laterUrgent = Add(1, 120);
    CPageCall* soonPriorityZero = Add(0, 60);
    CPageCall* dueLow = Add(8, 0);
    CPageCall* soonUrgent = Add(1, 60);
    EXPECT_EQ(Sorted(),
              (std::vector<const CPageCall*>{dueLow, soonUrgent, soonPriorityZero, laterUrgent}));
}

TEST_F(CallArrayTest, AnUnsetPriorityCountsAsTheDefault) {
    CPageCall* alarm = Add(1, 0);
    CPageCall* unset = Add(0, 0); // the default priority 5
    CPageCall* six = Add(6, 0);
    EXPECT_EQ(Sorted(), (std::vector<const CPageCall*>{alarm, unset, six}));
}

TEST_F(CallArrayTest, TheOrderFollowsTheClock) {
    CPageCall* dueLow = Add(8, 0);
    CPageCall* soonUrgent = Add(1, 60);
    EXPECT_EQ(Sorted(), (std::vector<const CPageCall*>{dueLow, soonUrgent}));
    const std::int32_t counter = calls.GetChangeCounter();
    EXPECT_EQ(Sorted(), (std::vector<const CPageCall*>{dueLow, soonUrgent}));
    EXPECT_EQ(calls.GetChangeCounter(), counter); // nothing changed, no sort
    clock.Advance(61 * 1000);
    // The urgent call is due now and goes first.
    EXPECT_EQ(Sorted(), (std::vector<const CPageCall*>{soonUrgent, dueLow}));
}

TEST_F(CallArrayTest, InsertionOrderAndRemoval) {
    EXPECT_EQ(calls.GetAt(-1).Get(), nullptr);
    EXPECT_EQ(calls.GetSortedAt(0).Get(), nullptr);
    CPageCall* first = Add(5, 0);
    const std::int32_t afterOne = calls.GetChangeCounter();
    EXPECT_EQ(calls.GetSortedAt(0).Get(), first);
    EXPECT_EQ(calls.GetChangeCounter(), afterOne); // one element: no order seen
    CPageCall* second = Add(1, 0);
    auto* front = new CPageCall;
    calls.Add(front, true);
    EXPECT_EQ(calls.GetAt(0).Get(), front);
    EXPECT_EQ(calls.GetAt(-1).Get(), second);
    EXPECT_EQ(calls.GetAt(3).Get(), nullptr);
    EXPECT_EQ(calls.GetAt(-2).Get(), nullptr);

    CPageCall stranger;
    const std::int32_t counter = calls.GetChangeCounter();
    EXPECT_FALSE(calls.Remove(&stranger));
    EXPECT_EQ(calls.GetChangeCounter(), counter);

    // Remove hands the creator's reference back.
    const std::int32_t references = first->GetRefCount();
    EXPECT_TRUE(calls.Remove(first));
    EXPECT_EQ(first->GetRefCount(), references - 1);
    EXPECT_EQ(calls.GetChangeCounter(), counter + 1);
    EXPECT_EQ(calls.GetCount(), 2);
    first->Release();

    // RemoveAll releases the creator's reference: a call still held lives on.
    CCountedObjectPtr<CPageCall> held(second);
    calls.RemoveAll();
    EXPECT_EQ(calls.GetCount(), 0);
    EXPECT_TRUE(IsValidPageCall(held.Get()));
    EXPECT_EQ(held->GetRefCount(), 1);
}

} // namespace
