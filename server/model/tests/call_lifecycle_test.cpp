// A call's road from waiting to its last state: attempts, results, retries,
// the wait for acknowledgements and the deadlines, on the test clock.
#include <gtest/gtest.h>

#include "base/date_parse.h"
#include "platform/tests/support/manual_clock.h"
#include "server/model/page_call.h"
#include "server/model/tests/support/job_engine.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/test_targets.h"

namespace {

constexpr std::int32_t kRetryable = 13; // a result with the retry flag
constexpr std::int32_t kBusy = 58;      // class 2 or above, no retry flag

class CallLifecycleTest : public ::testing::Test {
protected:
    CallLifecycleTest() { clock.SetUnixSeconds(1'800'000'000); }

    // A waiting call to a receiver with the sign steps, default timing.
    CCountedObjectPtr<CPageCall> MakeCall(const std::string& signSteps = "") {
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        call->Release();
        std::unique_ptr<CReceiver> receiver(MakeReceiver("Anna", 1));
        receiver->m_signSteps = signSteps;
        call->SetReceiver(receiver.get());
        call->ScheduleNow();
        return call;
    }
    // Takes the call onto a line: 6 -> 14 -> 9, or 2/8/14 -> 9.
    static void TakeOnLine(CPageCall& call) {
        if (call.m_state == kCallWaiting) {
            ASSERT_TRUE(call.BeginAttempt());
        }
        ASSERT_TRUE(call.BeginAttempt());
        ASSERT_EQ(call.m_state, kCallOnLine);
    }
    double SecondsUntil(const COleDateTime& time) const {
        return (time - COleDateTime::GetCurrentTime()).GetTotalSeconds();
    }

    ManualClock clock;
    RecordingEngine engine;
};

TEST_F(CallLifecycleTest, AttemptsMoveTheCallThroughItsOpenStates) {
    CCountedObjectPtr<CPageCall> call = MakeCall();
    EXPECT_FALSE(call->IsDue()); // waiting (6) is begun by the engine's check, not taken
    EXPECT_TRUE(call->BeginAttempt());
    EXPECT_EQ(call->m_state, kCallReady);
    EXPECT_TRUE(call->IsDue());
    EXPECT_TRUE(call->BeginAttempt());
    EXPECT_EQ(call->m_state, kCallOnLine);
    EXPECT_EQ(call->m_sendCount, 1);
    EXPECT_FALSE(call->IsDue());

    // A later next action time is due only when looking a minute ahead.
    call->m_state = kCallRetry;
    call->m_nextActionTime = COleDateTime::GetCurrentTime() + SecondsToDateTimeSpan(30);
    EXPECT_FALSE(call->IsDue());
    EXPECT_TRUE(call->IsDue(true));

    // Finished and other states begin nothing.
    for (std::uint16_t state : {kCallSent, kCallFailed, kCallInProcess, kCallOnLine2}) {
        call->m_state = state;
        EXPECT_FALSE(call->BeginAttempt()) << state;
        EXPECT_EQ(call->m_state, state);
    }
}

TEST_F(CallLifecycleTest, SetResultGivesTheStateOfTheCode) {
    const struct {
        std::int32_t code;
        std::uint16_t before;
        const char* source;
        std::uint16_t state;
    } cases[] = {
        {0, kCallOnLine, "", kCallSent},
        {0, kCallWaiting, "", kCallOk},
        {0, kCallSigned, "", kCallSigned},
        {1, kCallOnLine, "", kCallSigned},
        {2, kCallOnLine, "", kCallAborted},
        {31, kCallOnLine, "", 12},
        {32, kCallOnLine, "", 13},
        {59, kCallOnLine, "", 13},
        {50, kCallOnLine, "", 15},
        {56, kCallWaitingForSign, "", 17},
        {60, kCallInProcess, "<<Sign>>", 20},
        {60, kCallInProcess, "Plant", kCallSent},
        {99, kCallOnLine, "", 19},
        {100, kCallOnLine, "", 18},
        {kBusy, kCallOnLine, "", kCallFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        CCountedObjectPtr<CPageCall> call = MakeCall();
        call->m_state = c.before;
        call->m_source = c.source;
        call->SetResult(CCallResult(c.code, ""));
        EXPECT_EQ(call->m_state, c.state);
        EXPECT_EQ(call->m_result.GetCode(), c.code);
    }
    // A pending acknowledgement keeps a sent call waiting for it.
    CCountedObjectPtr<CPageCall> call = MakeCall("1");
    call->m_state = kCallOnLine;
    call->SetResult(CCallResult(0, ""));
    EXPECT_EQ(call->m_state, kCallWaitingForSign);
}

TEST_F(CallLifecycleTest, ARetryableFailureIsRetriedEveryIntervalUntilTheCallDeadline) {
    CCountedObjectPtr<CPageCall> call = MakeCall(); // 600 s period, 60 s interval
    int attempts = 0;
    while (!call->IsFinished() && attempts < 20) {
        TakeOnLine(*call);
        ++attempts;
        call->Done(CCallResult(kRetryable, ""), true);
        if (!call->IsFinished()) {
            EXPECT_EQ(call->m_state, kCallRetry);
            EXPECT_NEAR(SecondsUntil(call->m_nextActionTime), 60, 0.5);
            clock.Advance(61'000);
            EXPECT_TRUE(call->IsDue());
        }
    }
    // The deadline counts from the first attempt: attempts at 0, 61 .. 549 s.
    EXPECT_EQ(attempts, 10);
    EXPECT_EQ(call->m_state, kCallFailed);
}

TEST_F(CallLifecycleTest, ALineLevelFailureWaitsAndIsTakenAgain) {
    const struct {
        std::int32_t code;
        std::int64_t deadlineSeconds;
        std::uint16_t state;
        std::int32_t result;
        double wait;
    } cases[] = {
        {0, 600, kCallWaitingAfterLineFailure, 0, 30},
        {1, 601, kCallWaitingAfterLineFailure, 0, 600},
        // The wait would reach the call deadline: the call fails with 15.
        {1, 600, kCallFailed, 15, 0},
        {0, 30, kCallFailed, 15, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.deadlineSeconds));
        CCountedObjectPtr<CPageCall> call = MakeCall();
        TakeOnLine(*call);
        call->m_callDeadline = COleDateTime::GetCurrentTime() +
                               SecondsToDateTimeSpan(static_cast<std::uint32_t>(c.deadlineSeconds));
        call->ScheduleRetry(CCallResult(c.code, ""));
        EXPECT_EQ(call->m_state, c.state);
        EXPECT_EQ(call->m_result.GetCode(), c.result);
        if (c.state == kCallWaitingAfterLineFailure) {
            EXPECT_NEAR(SecondsUntil(call->m_nextActionTime), c.wait, 0.5);
            EXPECT_FALSE(call->IsDue());
            clock.Advance(static_cast<std::int64_t>(c.wait * 1000) + 1000);
            EXPECT_TRUE(call->IsDue());
            EXPECT_TRUE(call->BeginAttempt());
            EXPECT_EQ(call->m_state, kCallOnLine2);
        }
    }
}

TEST_F(CallLifecycleTest, TwoSignStepsKeepTheCallWaitingUntilTheLastAcknowledgement) {
    CCountedObjectPtr<CPageCall> call = MakeCall("1/2"); // sign retry 3600 s period, 900 s interval
    TakeOnLine(*call);
    EXPECT_TRUE(call->IsSignPending());
    call->Done(CCallResult(0, ""), true);
    EXPECT_EQ(call->m_state, kCallWaitingForSign);
    EXPECT_EQ(call->m_successSent, 1);
    EXPECT_NEAR(SecondsUntil(call->m_nextActionTime), 900, 0.5);
    EXPECT_TRUE(call->IsSignPending());

    clock.Advance(100'000);
    call->m_signStep = 1; // the first step acknowledged
    call->Done(CCallResult(1, ""), true);
    EXPECT_EQ(call->m_state, kCallWaitingForSign);
    EXPECT_NEAR(SecondsUntil(call->m_signDeadline), 900 + 3600, 0.5);

    call->m_signStep = 2;
    call->Done(CCallResult(1, ""), true);
    EXPECT_EQ(call->m_state, kCallSigned);
    EXPECT_EQ(call->m_successSigned, 1);
    EXPECT_FALSE(call->IsSignPending());
}

TEST_F(CallLifecycleTest, ADeliveredCallFailingAgainIsRepeatedUntilTheSignDeadline) {
    const struct {
        std::int64_t afterSeconds; // from the send time to the failed repeat
        std::uint16_t state;
        std::int32_t result;
    } cases[] = {
        {900, kCallWaitingForSign, kBusy},
        // At the sign deadline the next repeat would come after it: the call
        // keeps waiting with result 14 until the engine's check applies the
        // sign deadline, which is strict.
        {3600, kCallWaitingForSign, 14},
        {3601, kCallFailed, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.afterSeconds);
        CCountedObjectPtr<CPageCall> call = MakeCall("1");
        TakeOnLine(*call);
        call->Done(CCallResult(0, ""), true);
        ASSERT_EQ(call->m_state, kCallWaitingForSign);
        clock.Advance(c.afterSeconds * 1000);
        TakeOnLine(*call);
        call->Done(CCallResult(kBusy, ""), true);
        EXPECT_EQ(call->m_state, c.state);
        EXPECT_EQ(call->m_result.GetCode(), c.result);
        if (c.state == kCallWaitingForSign) {
            EXPECT_EQ(call->m_callDeadline, call->m_signDeadline);
        }
        clock.Advance(-c.afterSeconds * 1000);
    }
}

TEST_F(CallLifecycleTest, NoticeAndLogEntrySuccessesEndAtOnce) {
    CCountedObjectPtr<CPageCall> notice = MakeCall("1");
    notice->m_source = "<<Gone>>";
    TakeOnLine(*notice);
    notice->Done(CCallResult(0, ""), true);
    EXPECT_EQ(notice->m_state, kCallSent);

    CCountedObjectPtr<CPageCall> entry(new CPageCall("", 0xFFFF));
    entry->Release();
    TakeOnLine(*entry);
    entry->Done(CCallResult(0, ""), true);
    EXPECT_EQ(entry->m_state, kCallOk);
}

// Every stage a call passes is logged as a copy with the call's ids, each
// end of an attempt writes the call's state row and is announced.
TEST_F(CallLifecycleTest, EveryStageIsLoggedAsACopyAndEveryEndIsAnnounced) {
    enum Answer { kNone, kTwoAcknowledgements };
    const struct {
        const char* what;
        std::string signSteps;
        bool noSign;
        std::vector<std::int32_t> results; // one attempt each
        Answer answer;
        std::vector<std::uint16_t> loggedStates;
        std::vector<std::string> loggedInfo;
        std::uint16_t finalState;
        std::vector<std::int32_t> announcedCodes;
    } cases[] = {
        {"two failed attempts, then sent",
         "",
         false,
         {kRetryable, kRetryable, 0},
         kNone,
         {kCallFailed, kCallFailed},
         {"", ""},
         kCallSent,
         {kRetryable, kRetryable, 0}},
        {"two sign steps: the delivery and the first acknowledgement",
         "%/%",
         false,
         {0},
         kTwoAcknowledgements,
         {kCallSent, kCallSigned},
         {"", ""},
         kCallSigned,
         {0, 1, 1}},
        {"NOSIGN: acknowledged once as the attempt begins, then sent",
         "%",
         true,
         {0},
         kNone,
         {kCallSigned},
         {"NOSIGN"},
         kCallSent,
         {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine.logged.clear();
        engine.stateRows.clear();
        (void)engine.TakeEvents();
        CCountedObjectPtr<CPageCall> call = MakeCall(c.signSteps);
        call->m_reference = "node";
        call->m_clientId = "client";
        if (c.noSign) {
            call->m_attributes.SetAt("NOSIGN", "1");
        }
        for (const std::int32_t result : c.results) {
            TakeOnLine(*call);
            call->Done(CCallResult(result, ""), true);
        }
        if (c.answer == kTwoAcknowledgements) {
            ASSERT_TRUE(call->SignWithCode("Desk", 1, ""));
            ASSERT_TRUE(call->SignWithCode("Desk", 1, ""));
        }
        EXPECT_EQ(call->m_state, c.finalState);
        std::vector<std::uint16_t> states;
        std::vector<std::string> info;
        for (const auto& copy : engine.logged) {
            EXPECT_EQ(copy->GetCallId(), call->GetCallId());
            states.push_back(copy->m_state);
            info.push_back(copy->m_result.GetInfoText());
        }
        EXPECT_EQ(states, c.loggedStates);
        EXPECT_EQ(info, c.loggedInfo);
        std::vector<std::int32_t> codes;
        for (const auto& [text, xml] : engine.TakeEvents()) {
            if (text.rfind("[CallDone(", 0) == 0) {
                const std::string prefix = "[CallDone(\"" + call->GetJobCallId() + "\",\"client\",";
                EXPECT_EQ(text.substr(0, prefix.size()), prefix);
                codes.push_back(std::stoi(text.substr(prefix.size())));
                EXPECT_NE(xml.find("Anna"), std::string::npos) << xml; // the receiver
            }
        }
        EXPECT_EQ(codes, c.announcedCodes);
        // A state row for each end of an attempt and each logged stage of
        // the call itself (the NOSIGN copy is a call of its own).
        EXPECT_GE(engine.stateRows.size(), c.announcedCodes.size());
    }
}

TEST_F(CallLifecycleTest, TheTargetCheckEndsCallsThatMayNotGo) {
    EngineSettings settings;
    settings.currentShift = 1;
    engine.SetSettings(settings);
    const struct {
        const char* what;
        bool loggedIn;
        std::string condition;
        std::string shift;
        std::string source;
        bool noDispatch;
        int answer;
        std::uint16_t state;
        std::int32_t result;
    } cases[] = {
        {"may go", true, "", "", "", false, 0, kCallWaiting, 0},
        {"logged out", false, "", "", "", false, 1, kCallFailed, 44},
        {"logged out, but the log-out notice itself", false, "", "", "<<LogOut>>", false, 0,
         kCallWaiting, 0},
        {"NODISPATCH lets it go whatever", false, "0", "", "", true, 0, kCallWaiting, 0},
        {"its condition is false", true, "0", "", "", false, 1, kCallFailed, 61},
        {"another shift's receiver", true, "", "2", "", false, 3, kCallFailed, 54},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCountedObjectPtr<CPageCall> call = MakeCall();
        call->GetReceiver().m_active = c.loggedIn;
        call->GetReceiver().m_condition = c.condition;
        call->GetReceiver().m_shift = c.shift;
        call->m_source = c.source;
        if (c.noDispatch) {
            call->m_attributes.SetAt("NODISPATCH", "1");
        }
        EXPECT_EQ(call->CheckTarget(), c.answer);
        EXPECT_EQ(call->m_state, c.state);
        EXPECT_EQ(call->m_result.GetCode(), c.result);
    }
}

// Before each attempt the live target decides, not the call's copy of it: a
// receiver that logged out or whose condition turned false since the call
// was queued ends the call instead of being sent.
TEST(CallAttempt, TheLiveTargetDecidesBeforeEachAttempt) {
    const struct {
        const char* what;
        bool inList;
        bool loggedIn;
        std::string condition;
        std::string source;
        bool begins;
        std::int32_t result;
    } cases[] = {
        {"logged in", true, true, "", "", true, 0},
        {"logged out since", true, false, "", "", false, 44},
        {"the log-out notice itself", true, false, "", "<<LogOut>>", true, 0},
        {"its condition turned false", true, true, "0", "", false, 61},
        {"no longer in the list: its copy goes", false, true, "", "", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JobEngine engine;
        CReceiver* live = MakeReceiver("Anna", 1);
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        call->Release();
        call->SetReceiver(live);
        call->m_source = c.source;
        call->ScheduleNow();
        ASSERT_TRUE(call->BeginAttempt()); // waiting -> ready
        if (c.inList) {
            ASSERT_TRUE(engine.targets.Add(live));
            live->m_active = c.loggedIn;
            live->m_condition = c.condition;
        } else {
            live->Release();
        }
        EXPECT_EQ(call->BeginAttempt(), c.begins);
        EXPECT_EQ(call->m_state, c.begins ? kCallOnLine : kCallFailed);
        EXPECT_EQ(call->m_result.GetCode(), c.result);
    }
}

} // namespace
