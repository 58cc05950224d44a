// The next call for a line and the call deadlines: urgency order, calls a
// line already carries, line kinds, a deactivated engine, and time-outs
// that still run while another thread keeps the active list busy.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/scoped_lock.h"
#include "server/engine/tests/support/submission_bench.h"

namespace {

using namespace engine_test;

TEST(NextCallForLine, UrgencyOrder) {
    SubmissionBench bench;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const COleDateTimeSpan minute(0, 0, 1, 0);
    // Both due: the more urgent first, though the other is older.
    CPageCall* older = bench.AddActiveCall(kCallReady, 5, now - minute - minute);
    CPageCall* urgent = bench.AddActiveCall(kCallReady, 1, now - minute);
    EXPECT_EQ(bench.engine->GetNextCallForLine(false, 0).Get(), urgent);
    urgent->m_state = kCallSent;
    EXPECT_EQ(bench.engine->GetNextCallForLine(false, 0).Get(), older);
    older->m_state = kCallSent;

    // Neither due: none without look-ahead; with it the earlier one.
    CPageCall* soon = bench.AddActiveCall(kCallReady, 5, now + COleDateTimeSpan(0, 0, 0, 30));
    (void)bench.AddActiveCall(kCallReady, 1, now + COleDateTimeSpan(0, 0, 0, 50));
    EXPECT_FALSE(bench.engine->GetNextCallForLine(false, 0));
    EXPECT_EQ(bench.engine->GetNextCallForLine(true, 0).Get(), soon);
    EXPECT_FALSE(bench.engine->HasWaitingCall());

    // An abort request goes to a line whatever its time.
    CPageCall* abort = bench.AddActiveCall(kCallAbortedOld, 5, now + minute + minute);
    EXPECT_EQ(bench.engine->GetNextCallForLine(false, 0).Get(), abort);
}

TEST(NextCallForLine, CarriedCallsAndLineKinds) {
    SubmissionBench bench(1);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    CPageCall* offline = bench.AddActiveCall(kCallReady, 1, now, kOfflineType); // mask 0
    CPageCall* anyLine = bench.AddActiveCall(kCallReady, 2, now, kAnyLineType); // mask 32
    CPageCall* isdn = bench.AddActiveCall(kCallReady, 3, now, kIsdnType);       // mask 4
    EXPECT_EQ(bench.engine->GetNextCallForLine(false, 0).Get(), offline);       // no port: any call
    EXPECT_EQ(bench.engine->GetNextCallForLine(false, 4).Get(), anyLine); // mask 0 passed over
    EXPECT_EQ(bench.engine->GetNextCallForLine(false, 2).Get(), anyLine);

    ASSERT_EQ(bench.lines.size(), 1U);
    bench.lines[0]->current = CCountedObjectPtr<CPageCall>(anyLine);
    EXPECT_EQ(bench.engine->FindLineOfCall(anyLine), bench.lines[0]);
    EXPECT_EQ(bench.engine->GetNextCallForLine(false, 4).Get(), isdn);
    bench.lines[0]->usable = false; // an unusable line carries nothing
    EXPECT_EQ(bench.engine->FindLineOfCall(anyLine), nullptr);
    bench.lines[0]->usable = true;
    EXPECT_TRUE(bench.engine->HasWaitingCall());

    // Deactivated: the first eligible call leaves the list, nobody gets it.
    (void)bench.engine->Activate(false);
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0); // deactivation ended them all
    CPageCall* left = bench.AddActiveCall(kCallReady, 1, now);
    (void)left;
    EXPECT_FALSE(bench.engine->GetNextCallForLine(false, 0));
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0);
    bench.lines[0]->current = CCountedObjectPtr<CPageCall>();
}

TEST(CallTimeouts, EachDeadlineEndsItsCall) {
    SubmissionBench bench;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const COleDateTimeSpan second(0, 0, 0, 1);
    struct TimeoutCase {
        const char* name;
        std::uint16_t state;
        std::function<void(CPageCall&)> arrange;
        std::int32_t result; // -1: still open
        std::uint16_t stateAfter;
    };
    const TimeoutCase cases[] = {
        {"retry at its call deadline", kCallRetry, [&](CPageCall& c) { c.m_callDeadline = now; },
         14, 0},
        {"ready before its call deadline", kCallReady,
         [&](CPageCall& c) { c.m_callDeadline = now + second; }, -1, kCallReady},
        {"waiting for a sign at its sign deadline", kCallWaitingForSign,
         [&](CPageCall& c) { c.m_signDeadline = now; }, -1, kCallWaitingForSign},
        {"waiting for a sign after its sign deadline", kCallWaitingForSign,
         [&](CPageCall& c) { c.m_signDeadline = now - second; }, 16, 0},
        {"in process, the sign deadline does not count", kCallInProcess,
         [&](CPageCall& c) { c.m_signDeadline = now - second; }, -1, kCallInProcess},
        {"in process at its own deadline", kCallInProcess,
         [&](CPageCall& c) { c.m_inProcessDeadline = now; }, 104, 0},
        {"options pending at their deadline", kCallProcessDoneOptions,
         [&](CPageCall& c) { c.m_optionDeadline = now; }, 103, 0},
        {"options pending without a deadline", kCallProcessDoneOptions, [](CPageCall&) {}, -1,
         kCallProcessDoneOptions},
        {"a waiting call whose time has come becomes ready", kCallWaiting,
         [&](CPageCall& c) { c.m_nextActionTime = now; }, -1, kCallReady},
    };
    std::vector<CPageCall*> calls;
    for (const TimeoutCase& c : cases) {
        CPageCall* call = bench.AddActiveCall(c.state, 5, now + COleDateTimeSpan(0, 1, 0, 0));
        call->m_callDeadline = now + COleDateTimeSpan(0, 1, 0, 0);
        call->m_signDeadline = now + COleDateTimeSpan(0, 1, 0, 0);
        c.arrange(*call);
        calls.push_back(call);
    }
    bench.engine->CheckCallTimeouts();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        if (cases[i].result < 0) {
            EXPECT_FALSE(calls[i]->IsFinished());
            EXPECT_EQ(calls[i]->m_state, cases[i].stateAfter);
        } else {
            EXPECT_TRUE(calls[i]->IsFinished()) << calls[i]->m_state;
            EXPECT_EQ(calls[i]->m_result.GetCode(), cases[i].result);
        }
    }
}

// The list is held by another thread at every check, as a busy command
// thread or line would: the check skips a bounded number of times, then
// waits its turn once, so a deadline passes all the same.
TEST(CallTimeouts, RunWithinBoundedChecksWhileAnotherThreadHoldsTheList) {
    SubmissionBench bench;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    CPageCall* call = bench.AddActiveCall(kCallRetry, 5, now);
    call->m_callDeadline = now;

    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        ScopedLock lock(bench.engine->GetActiveCalls().GetLock());
        holding.store(true);
        while (!release.load()) {
            std::this_thread::yield();
        }
    });
    while (!holding.load()) {
        std::this_thread::yield();
    }
    for (int i = 1; i < CPageEngine::kMaxSkippedTimeoutChecks; ++i) {
        bench.engine->CheckCallTimeouts(); // skipped: never blocks here
    }
    std::thread check([&] { bench.engine->CheckCallTimeouts(); }); // this one waits
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.store(true);
    holder.join();
    check.join();
    EXPECT_TRUE(call->IsFinished());
    EXPECT_EQ(call->m_result.GetCode(), 14);
}

// Line activity on the engine's thread and a command thread that keeps
// taking the list: time-outs still end every overdue call.
TEST(CallTimeouts, UnderContinuousActivity) {
    SubmissionBench bench(1);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    std::vector<CPageCall*> calls;
    for (int i = 0; i < 20; ++i) {
        CPageCall* call = bench.AddActiveCall(kCallRetry, 5, now + COleDateTimeSpan(0, 1, 0, 0));
        call->m_callDeadline = now + COleDateTimeSpan(0, 0, 0, 10 + i);
        calls.push_back(call);
    }
    std::atomic<bool> stop{false};
    std::thread commands([&] {
        while (!stop.load()) {
            (void)bench.engine->FindCall(calls[0]->GetCallId(), 0, 0, true);
            (void)bench.engine->HasWaitingCall();
        }
    });
    for (int step = 0; step < 80; ++step) {
        bench.clock.Advance(1000);
        (void)bench.engine->GetNextCallForLine(false, 2); // the line asks, as when idle
        bench.engine->CheckCallTimeouts();
        (void)bench.engine->MoveDoneCallsToLog();
    }
    // 80 s on, every deadline (10 s to 29 s) has passed while the other
    // thread never let go for long.
    int finished = 0;
    for (CPageCall* call : calls) {
        finished += call->IsFinished() && call->m_result.GetCode() == 14 ? 1 : 0;
    }
    EXPECT_EQ(finished, 20);
    stop.store(true);
    commands.join();
    (void)bench.engine->MoveDoneCallsToLog();
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0);
    EXPECT_EQ(bench.engine->GetDoneCalls().GetCount(), 20);
}

} // namespace
