// Messages delivered end to end through the job scheduler: the tree starts
// its calls, the test ends them as the lines would, and the results climb
// the tree to the job.
#include <gtest/gtest.h>

#include "base/date_parse.h"

#include "platform/tests/support/manual_clock.h"
#include "server/model/job_array.h"
#include "server/model/page_job.h"
#include "server/model/processing_info.h"
#include "server/model/tests/support/job_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"
#include "server/model/tests/support/test_targets.h"

namespace {

// How a member's call ends: its result code and final call state.
struct Outcome {
    std::int32_t code;
    std::uint16_t state;
};
constexpr Outcome kSent{0, 0};
constexpr Outcome kSigned{1, 1};
constexpr Outcome kSendDeadline{14, 5};
constexpr Outcome kSignDeadline{16, 5};
constexpr Outcome kBusy{58, 5};
constexpr std::int32_t kBusyCode = kBusy.code;

class DeliveryTest : public ::testing::Test {
protected:
    DeliveryTest() { engine.GetProviders().Register(1, DigitsProviderInfo(0)); }

    void AddReceivers(std::initializer_list<const char*> names, const std::string& signSteps = "") {
        for (const char* name : names) {
            CReceiver* receiver = MakeReceiver(name, 1);
            receiver->m_id = std::string("{") + name + "}";
            receiver->m_signSteps = signSteps;
            engine.targets.Add(receiver);
        }
    }
    CGroup* AddGroup(const std::string& name, std::vector<std::string> members,
                     std::uint16_t type) {
        CGroup* group = MakeGroup(name, std::move(members), type, "{" + name + "}");
        engine.targets.Add(group);
        return group;
    }
    // The open call waiting for its line, the oldest first.
    CCountedObjectPtr<CPageCall> NextOpenCall() {
        for (int i = 0; i < engine.active.GetCount(); ++i) {
            CCountedObjectPtr<CPageCall> call = engine.active.GetAt(i);
            if (!call->IsFinished() && call->m_reference != "job" &&
                call->GetJobId() == job->m_jobId) {
                return call;
            }
        }
        return {};
    }
    // Ends the open calls one after another with the outcomes; answers the
    // receivers called, in order.
    std::vector<std::string> Run(const std::string& target, const std::vector<Outcome>& outcomes) {
        job = engine.AddJob(target, "Fire in hall 2");
        engine.jobs.HandleJobs();
        std::vector<std::string> called;
        for (const Outcome& outcome : outcomes) {
            CCountedObjectPtr<CPageCall> call = NextOpenCall();
            if (!IsValidPageCall(call.Get())) {
                break;
            }
            called.push_back(call->GetReceiverFullName());
            if (outcome.code == 14 || outcome.code == 16) {
                call->m_successSent = 1; // the receiver was reached before the deadline
            }
            engine.EndCallIn(*call, CCallResult(outcome.code, ""), true, outcome.state);
        }
        return called;
    }

    ManualClock clock;
    TambrelFollowsClock tambrelClock;
    JobEngine engine;
    CCountedObjectPtr<CPageJob> job;
};

TEST_F(DeliveryTest, ASequenceCallsItsMembersUntilOneSucceeds) {
    AddReceivers({"A", "B", "C"});
    AddGroup("Once", {"A", "B", "C"}, 1);
    AddGroup("Cycles", {"A", "B"}, 2)->m_escalationCycles = 2;
    const struct {
        const char* group;
        std::vector<Outcome> outcomes;
        std::vector<std::string> called;
        std::int32_t result;
        std::int32_t escalation;
    } cases[] = {
        {"Once", {kSendDeadline, kSent}, {"A", "B"}, 0, 1},
        {"Once", {kSigned}, {"A"}, 1, 0},
        {"Once", {kSendDeadline, kSignDeadline, kSendDeadline}, {"A", "B", "C"}, 18, 3},
        // Skipped members move the sequence on without escalating.
        {"Once", {kBusy, kBusy, kBusy}, {"A", "B", "C"}, 18, 0},
        {"Cycles",
         {kSendDeadline, kSendDeadline, kSendDeadline, kSendDeadline, kSent},
         {"A", "B", "A", "B"},
         18,
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group + std::string(" ") + std::to_string(c.result));
        EXPECT_EQ(Run(c.group, c.outcomes), c.called);
        EXPECT_EQ(job->m_state, kJobFinished);
        EXPECT_EQ(job->m_result.GetCode(), c.result);
        EXPECT_EQ(job->m_escalationLevel, c.escalation);
        // The group's overall result is listed as a call of its own.
        const auto logged = engine.Completed(job->m_jobId);
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back()->m_result.GetCode(), c.result);
        EXPECT_EQ(logged.back()->m_groupName, c.group);
    }
}

TEST_F(DeliveryTest, AParallelGroupSucceedsWithItsMinimumOfAcknowledgements) {
    AddReceivers({"A", "B", "C"}, "1");
    CGroup* hall = AddGroup("Hall", {"A", "B", "C"}, 0);
    hall->m_minSuccess = 2;
    const struct {
        std::uint8_t revokeOnSuccess;
        std::vector<Outcome> outcomes;
        std::int32_t result;
        std::vector<std::string> revoked;
    } cases[] = {
        {1, {kSigned, kSigned}, 0, {"C"}},
        {0, {kSigned, kSigned}, 0, {}},
        {1, {kSigned, kSignDeadline, kSignDeadline}, 57, {}},
        {1, {kSendDeadline, kSendDeadline, kSendDeadline}, 57, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        hall->m_revokeOnSuccess = c.revokeOnSuccess;
        engine.revoked.clear();
        Run("Hall", c.outcomes);
        EXPECT_EQ(job->m_state, kJobFinished);
        EXPECT_EQ(job->m_result.GetCode(), c.result);
        EXPECT_EQ(engine.revoked, c.revoked);
        CCountedObjectPtr<CPageProcessingInfo> root = job->GetRootNode();
        ASSERT_TRUE(IsValidProcessingInfo(root.Get()));
        if (c.result == 0) {
            EXPECT_EQ(root->m_reached, 1); // limited to 1 for the parent
            EXPECT_EQ(root->m_signed, 1);
        }
    }
}

TEST_F(DeliveryTest, AParallelGroupWithoutAcknowledgingMembersSucceedsOnceAllWereReached) {
    AddReceivers({"A", "B"});
    AddGroup("Hall", {"A", "B"}, 0);
    EXPECT_EQ(Run("Hall", {kSent, kSent}).size(), 2u);
    EXPECT_EQ(job->m_result.GetCode(), 0);
    EXPECT_EQ(job->GetRootNode()->m_signed, 1);
}

TEST_F(DeliveryTest, ADoneCallEndedAgainCountsNothing) {
    AddReceivers({"A"});
    job = engine.AddJob("A", "text");
    engine.jobs.HandleJobs();
    CCountedObjectPtr<CPageCall> call = NextOpenCall();
    ASSERT_TRUE(IsValidPageCall(call.Get()));
    engine.EndCallIn(*call, CCallResult(0, ""), true, 0);
    CCountedObjectPtr<CPageProcessingInfo> root = job->GetRootNode();
    const std::int32_t sent = root->m_sent;
    engine.EndCallIn(*call, CCallResult(0, ""), true, 0);
    EXPECT_EQ(root->m_sent, sent);
    EXPECT_EQ(job->m_result.GetCode(), 0);
}

TEST_F(DeliveryTest, ASequenceMovesOnWhenAMembersCallFailsThroughDone) {
    AddReceivers({"A", "B", "C"});
    AddGroup("Once", {"A", "B", "C"}, 1);
    job = engine.AddJob("Once", "Fire in hall 2");
    engine.jobs.HandleJobs();
    std::vector<std::string> called;
    for (std::int32_t code : {kBusyCode, 0}) {
        CCountedObjectPtr<CPageCall> call = NextOpenCall();
        ASSERT_TRUE(IsValidPageCall(call.Get()));
        called.push_back(call->GetReceiverFullName());
        ASSERT_TRUE(call->BeginAttempt());
        ASSERT_TRUE(call->BeginAttempt());
        call->Done(CCallResult(code, ""), true);
    }
    EXPECT_EQ(called, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(job->m_state, kJobFinished);
    EXPECT_EQ(job->m_result.GetCode(), 0);
}

TEST_F(DeliveryTest, TheCallsOwnDoneOnAFinishedCallCountsNothing) {
    AddReceivers({"A"});
    job = engine.AddJob("A", "text");
    engine.jobs.HandleJobs();
    CCountedObjectPtr<CPageCall> call = NextOpenCall();
    ASSERT_TRUE(IsValidPageCall(call.Get()));
    ASSERT_TRUE(call->BeginAttempt());
    ASSERT_TRUE(call->BeginAttempt());
    call->Done(CCallResult(0, ""), true);
    ASSERT_EQ(call->m_state, kCallSent);
    CCountedObjectPtr<CPageProcessingInfo> root = job->GetRootNode();
    ASSERT_TRUE(IsValidProcessingInfo(root.Get()));
    const std::int32_t sent = root->m_sent;
    const COleDateTime doneTime = call->m_doneTime;
    clock.Advance(5'000);
    call->Done(CCallResult(kBusyCode, ""), true);
    EXPECT_EQ(call->m_state, kCallSent);
    EXPECT_EQ(call->m_result.GetCode(), 0);
    EXPECT_EQ(call->m_doneTime, doneTime);
    EXPECT_EQ(root->m_sent, sent);
    EXPECT_EQ(job->m_result.GetCode(), 0);
}

TEST_F(DeliveryTest, SendNowBringsAWaitingCallAndItsJobForward) {
    AddReceivers({"A"});
    job = engine.AddJob("A", "text");
    engine.jobs.HandleJobs();
    CCountedObjectPtr<CPageCall> call = NextOpenCall();
    ASSERT_TRUE(IsValidPageCall(call.Get()));
    const COleDateTime later = COleDateTime::GetCurrentTime() + SecondsToDateTimeSpan(600);
    const struct {
        std::uint16_t state;
        bool moved;
    } cases[] = {
        {kCallRetry, true},   {kCallWaitingForSign, true}, {kCallWaiting, true},
        {kCallOnLine, false}, {kCallOnLine2, false},       {kCallSent, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        call->m_state = c.state;
        call->m_nextActionTime = later;
        job->m_nextActionTime = later;
        call->SendNow();
        EXPECT_EQ(call->m_nextActionTime < later, c.moved);
        EXPECT_EQ(job->m_nextActionTime < later, c.moved);
    }
}

} // namespace
