#include "server/model/page_call_array.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/tests/support/manual_clock.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/test_targets.h"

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

// The list knows how many of its calls are finished, whatever ended them
// and however they leave; a call is counted by one list only.
TEST_F(CallArrayTest, TheFinishedCountFollowsEveryEndAndRemoval) {
    std::unique_ptr<CReceiver> receiver(MakeReceiver("Anna", 1));
    const auto make = [&] {
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        call->Release();
        call->SetReceiver(receiver.get());
        call->ScheduleNow();
        calls.Add(call, false);
        (void)call->AddRef(); // the list's reference
        return call;
    };
    CCountedObjectPtr<CPageCall> sent = make();
    CCountedObjectPtr<CPageCall> aborted = make();
    CCountedObjectPtr<CPageCall> retried = make();
    CCountedObjectPtr<CPageCall> setResult = make();
    EXPECT_EQ(calls.GetFinishedCount(), 0);

    const struct {
        const char* what;
        std::function<void()> step;
        std::int32_t finished;
    } steps[] = {
        {"sent through Done",
         [&] {
             ASSERT_TRUE(sent->BeginAttempt());
             ASSERT_TRUE(sent->BeginAttempt());
             sent->Done(CCallResult(0, ""), true);
         },
         1},
        {"Done again on the finished call", [&] { sent->Done(CCallResult(58, ""), true); }, 1},
        {"aborted", [&] { aborted->Abort("by hand"); }, 2},
        {"a retry leaves it open",
         [&] {
             ASSERT_TRUE(retried->BeginAttempt());
             ASSERT_TRUE(retried->BeginAttempt());
             retried->Done(CCallResult(13, ""), true);
             ASSERT_EQ(retried->m_state, kCallRetry);
         },
         2},
        {"a log writer's result", [&] { setResult->SetResult(CCallResult(1, "")); }, 3},
        {"a state set by hand", [&] { retried->m_state = kCallFailed; }, 4},
        {"and back to open", [&] { retried->m_state = kCallRetry; }, 3},
        {"removed",
         [&] {
             ASSERT_TRUE(calls.Remove(sent.Get()));
             sent->Release(); // handed back
         },
         2},
        {"removed twice", [&] { ASSERT_FALSE(calls.Remove(sent.Get())); }, 2},
        {"a removed call ends no more for the list", [&] { sent->m_state = kCallWaiting; }, 2},
        {"a finished call added",
         [&] {
             calls.Add(sent, false);
             (void)sent->AddRef();
         },
         2},
        {"... it was open, and finishes in the list", [&] { sent->m_state = kCallSigned; }, 3},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.step();
        EXPECT_EQ(calls.GetFinishedCount(), s.finished);
    }

    // A second list holding the same call does not count it; the first one
    // still does.
    CPageCallArray other;
    other.Add(aborted, false);
    (void)aborted->AddRef();
    EXPECT_EQ(other.GetFinishedCount(), 0);
    ASSERT_TRUE(other.Remove(aborted.Get()));
    aborted->Release();
    EXPECT_EQ(calls.GetFinishedCount(), 3);
    ASSERT_TRUE(calls.Remove(aborted.Get()));
    aborted->Release();
    EXPECT_EQ(calls.GetFinishedCount(), 2);
    // Once out of the first list, the call counts in the next it enters.
    other.Add(aborted, false);
    (void)aborted->AddRef();
    EXPECT_EQ(other.GetFinishedCount(), 1);

    calls.RemoveAll();
    EXPECT_EQ(calls.GetFinishedCount(), 0);
    setResult->m_state = kCallWaiting; // out of every list: counted nowhere
    setResult->m_state = kCallSent;
    EXPECT_EQ(calls.GetFinishedCount(), 0);
    EXPECT_EQ(other.GetFinishedCount(), 1);
}

// A call destroyed behind the list's back (its references released by
// someone who did not own them) is no live entry, also once a newer call
// lives at its address, as the allocator of a release build hands it out
// again at once: the walks pass over it and go on.
TEST_F(CallArrayTest, AnEntryDestroyedBehindTheListsBackStaysDeadWhenItsAddressIsReused) {
    CPageCall* first = Add(1, 0);
    CPageCall* gone = Add(2, 0);
    CPageCall* third = Add(3, 0);
    while (IsValidPageCall(gone)) {
        gone->Release();
    }
    std::vector<CCountedObjectPtr<CPageCall>> newer;
    for (int i = 0; i < 100 && (newer.empty() || newer.back().Get() != gone); ++i) {
        newer.emplace_back(new CPageCall);
        newer.back()->Release(); // held by `newer` alone
        newer.back()->m_priority = 0;
    }
    EXPECT_EQ(Sorted(), (std::vector<const CPageCall*>{first, third, nullptr}));
    EXPECT_EQ(calls.GetAt(1).Get(), nullptr);
    EXPECT_FALSE(calls.Remove(gone)); // not the call that stands there
    EXPECT_TRUE(calls.GetCallsToCheck(COleDateTime::GetCurrentTime() + COleDateTimeSpan(1, 0, 0, 0))
                    .size() == 2);
    calls.RemoveAll(); // releases the two live calls only
    for (const auto& call : newer) {
        EXPECT_EQ(call->GetRefCount(), 1);
    }
}

// The list files each call by the time from which the time-out check
// applies; a call changed through its own operations, or through a pointer
// the list handed out, is filed anew before the next check.
TEST_F(CallArrayTest, TheCallsToCheckFollowEveryChangeOfTheirDeadlines) {
    std::unique_ptr<CReceiver> receiver(MakeReceiver("Anna", 1));
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const COleDateTimeSpan hour(0, 1, 0, 0);
    const auto make = [&] {
        auto* call = new CPageCall;
        call->SetReceiver(receiver.get());
        call->Schedule(now + hour, now + hour);
        call->m_state = kCallRetry;
        calls.Add(call, false);
        return call;
    };
    CPageCall* rescheduled = make();
    CPageCall* handedOut = make();
    CPageCall* untouched = make();
    (void)untouched;
    EXPECT_TRUE(calls.GetCallsToCheck(now).empty());

    rescheduled->Schedule(now, now - COleDateTimeSpan(0, 0, 20, 0)); // its deadline has passed
    calls.GetAt(1)->m_callDeadline = now;                            // a holder writes it
    const auto due = calls.GetCallsToCheck(now);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].Get(), rescheduled); // in list order
    EXPECT_EQ(due[1].Get(), handedOut);
    // A state change is seen as well: a finished call needs no check.
    rescheduled->m_state = kCallSent;
    handedOut->m_state = kCallAborted;
    EXPECT_TRUE(calls.GetCallsToCheck(now).empty());
    EXPECT_EQ(calls.GetFinishedCalls().size(), 2u);
}

} // namespace
