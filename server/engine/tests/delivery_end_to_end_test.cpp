// Messages delivered end to end through the engine: a message becomes a job,
// the job's passes start the tree's calls through the engine's call start,
// the engine's periodic check begins them and applies their deadlines, the
// test stands in for the line (it takes a due call and reports its result
// through the call's own Done) and for the receiver's answers, and the
// results climb the tree to the job. Everything runs on the test clock.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/engine/tests/support/submission_bench.h"
#include "server/model/group.h"
#include "server/model/job_array.h"
#include "server/model/processing_info.h"
#include "server/model/tests/support/test_targets.h"

namespace {

using namespace engine_test;

// What happens to a receiver's call.
enum class Step {
    Sent,      // a line sends it, no acknowledgement asked
    Signed,    // sent, then acknowledged
    NoLine,    // no line takes it until its call deadline passes (14)
    Retried,   // every attempt fails with a retryable result until the call deadline (14)
    Delivered, // sent, and left waiting for its acknowledgement
    NoAnswer,  // sent, but no acknowledgement until the sign deadline passes (16)
    Busy,      // the attempt fails without retry (58)
};

constexpr std::int32_t kRetryable = 13;
constexpr std::int32_t kBusy = 58;

class DeliveryEndToEnd : public ::testing::Test {
protected:
    void AddReceivers(std::initializer_list<const char*> names, const std::string& signSteps) {
        for (const char* name : names) {
            bench.AddReceiver(name)->m_signSteps = signSteps;
        }
    }
    CGroup* AddGroup(const std::string& name, std::vector<std::string> members,
                     std::uint16_t type) {
        CGroup* group = MakeGroup(name, std::move(members), type, name);
        EXPECT_TRUE(bench.engine->GetTargetList().Add(group));
        return group;
    }

    // The engine's turn as far as calls go: job passes, the call check, the move.
    void Turn() {
        for (int i = 0; i < 3; ++i) {
            (void)bench.engine->DoJobHandling();
            bench.engine->CheckCallTimeouts();
        }
        (void)bench.engine->MoveDoneCallsToLog();
    }
    void Wait(int seconds) {
        bench.clock.Advance(static_cast<std::int64_t>(seconds) * 1000);
        Turn();
    }

    // The job's open call to the receiver, from the active list.
    CCountedObjectPtr<CPageCall> OpenCallTo(const std::string& receiver) {
        CPageCallArray& active = bench.engine->GetActiveCalls();
        for (int i = 0; i < active.GetCount(); ++i) {
            CCountedObjectPtr<CPageCall> call = active.GetAt(i);
            if (IsValidPageCall(call.Get()) && !call->IsFinished() &&
                call->GetJobId() == job->m_jobId && call->GetReceiverFullName() == receiver) {
                return call;
            }
        }
        return {};
    }

    // As a line does: the engine hands out the due call, the line begins
    // its attempt and the provider reports the result.
    void Attempt(CPageCall& call, std::int32_t code) {
        ASSERT_TRUE(call.IsDue()) << "state " << call.m_state;
        ASSERT_TRUE(IsValidPageCall(bench.engine->GetNextCallForLine(false, 0).Get()));
        ASSERT_TRUE(call.BeginAttempt());
        ASSERT_EQ(call.m_state, kCallOnLine);
        call.Done(CCallResult(code, ""), true);
    }

    void Apply(CPageCall& call, Step step) {
        switch (step) {
        case Step::Sent:
            Attempt(call, 0);
            break;
        case Step::Signed:
            Attempt(call, 0);
            ASSERT_EQ(call.m_state, kCallWaitingForSign);
            ASSERT_TRUE(call.SignWithCode("Anna", 1, ""));
            break;
        case Step::NoLine:
            // Each minute the deadline comes closer; the check ends the call.
            for (int i = 0; i < 200 && !call.IsFinished(); ++i) {
                Wait(60);
            }
            break;
        case Step::Retried:
            for (int i = 0; i < 200 && !call.IsFinished(); ++i) {
                Attempt(call, kRetryable);
                if (!call.IsFinished()) {
                    ASSERT_EQ(call.m_state, kCallRetry);
                    Wait(static_cast<int>(
                        (call.m_nextActionTime - COleDateTime::GetCurrentTime()).GetTotalSeconds() +
                        1));
                }
            }
            break;
        case Step::Delivered:
            Attempt(call, 0);
            ASSERT_EQ(call.m_state, kCallWaitingForSign);
            break;
        case Step::NoAnswer:
            if (call.m_state != kCallWaitingForSign) {
                Attempt(call, 0);
            }
            ASSERT_EQ(call.m_state, kCallWaitingForSign);
            // A line sends it again each time it becomes due, until the
            // sign deadline ends it.
            for (int i = 0; i < 400 && !call.IsFinished(); ++i) {
                Wait(60);
                if (!call.IsFinished() && call.IsDue()) {
                    Attempt(call, 0);
                }
            }
            break;
        case Step::Busy:
            Attempt(call, kBusy);
            break;
        }
        Turn();
    }

    struct Row {
        const char* target;
        std::vector<std::pair<const char*, Step>> steps;
        // The last state of each receiver's call.
        std::map<std::string, std::uint16_t> states;
        std::int32_t jobResult;
    };

    // Submits the message and plays the steps; answers the last state of
    // every call the job made, by receiver.
    std::map<std::string, std::uint16_t> Run(const Row& row) {
        const std::string jobId = bench.Submit(row.target, "Fire in hall 2");
        job = bench.engine->GetJobArray().GetById(jobId);
        EXPECT_TRUE(IsValidPageJob(job.Get()));
        std::map<std::string, CCountedObjectPtr<CPageCall>> calls;
        Turn();
        for (const auto& [receiver, step] : row.steps) {
            SCOPED_TRACE(receiver);
            CCountedObjectPtr<CPageCall> call = OpenCallTo(receiver);
            EXPECT_TRUE(IsValidPageCall(call.Get())) << "no open call to " << receiver;
            if (!IsValidPageCall(call.Get())) {
                break;
            }
            calls[receiver] = call;
            Apply(*call, step);
            EXPECT_TRUE(step == Step::Delivered || call->IsFinished()) << "state " << call->m_state;
        }
        // Calls the steps did not end (revoked, or still open), from the lists.
        for (const char* receiver : {"A", "B", "C"}) {
            if (calls.count(receiver) == 0) {
                if (CCountedObjectPtr<CPageCall> open = OpenCallTo(receiver); open) {
                    calls[receiver] = open;
                }
            }
        }
        for (CPageCallArray* list :
             {&bench.engine->GetActiveCalls(), &bench.engine->GetDoneCalls()}) {
            for (int i = 0; i < list->GetCount(); ++i) {
                CCountedObjectPtr<CPageCall> call = list->GetAt(i);
                if (call->GetJobId() == job->m_jobId && call->m_reference != "job" &&
                    calls.count(call->GetReceiverFullName()) == 0) {
                    calls[call->GetReceiverFullName()] = call;
                }
            }
        }
        std::map<std::string, std::uint16_t> states;
        for (const auto& [receiver, call] : calls) {
            states[receiver] = call->m_state;
        }
        return states;
    }

    void Expect(const Row& row) {
        SCOPED_TRACE(row.target);
        EXPECT_EQ(Run(row), row.states);
        EXPECT_GE(job->m_state, kJobFinished);
        EXPECT_EQ(job->m_result.GetCode(), row.jobResult);
        // Nothing of the job is left in the active list.
        EXPECT_FALSE(bench.engine->HasOpenCallOfJob(job->m_jobId));
    }

    SubmissionBench bench;
    CCountedObjectPtr<CPageJob> job;
};

TEST_F(DeliveryEndToEnd, ASequenceOfThreeEndsWithTheResultOfTheMemberThatSucceeds) {
    AddReceivers({"A", "B", "C"}, "");
    AddGroup("Once", {"A", "B", "C"}, 1);
    const Row rows[] = {
        // The first member's call meets its send deadline, the second is sent.
        {"Once",
         {{"A", Step::NoLine}, {"B", Step::Sent}},
         {{"A", kCallFailed}, {"B", kCallSent}},
         0},
        // Retried until the deadline; a busy member moves the sequence on.
        {"Once",
         {{"A", Step::Retried}, {"B", Step::Busy}, {"C", Step::Sent}},
         {{"A", kCallFailed}, {"B", kCallFailed}, {"C", kCallSent}},
         0},
        // Nobody is reached: the group's result.
        {"Once",
         {{"A", Step::NoLine}, {"B", Step::Busy}, {"C", Step::Retried}},
         {{"A", kCallFailed}, {"B", kCallFailed}, {"C", kCallFailed}},
         18},
    };
    for (const Row& row : rows) {
        Expect(row);
    }
}

TEST_F(DeliveryEndToEnd, ASequenceWaitsForTheAcknowledgementUntilTheSignDeadline) {
    AddReceivers({"A", "B", "C"}, "%");
    AddGroup("Once", {"A", "B", "C"}, 1);
    const Row rows[] = {
        {"Once", {{"A", Step::Signed}}, {{"A", kCallSigned}}, 1},
        {"Once",
         {{"A", Step::NoAnswer}, {"B", Step::Signed}},
         {{"A", kCallFailed}, {"B", kCallSigned}},
         1},
    };
    for (const Row& row : rows) {
        Expect(row);
    }
}

TEST_F(DeliveryEndToEnd, EscalationCyclesCallTheMembersAgainWhileSomeoneWasReached) {
    AddReceivers({"A", "B"}, "%");
    AddGroup("Cycles", {"A", "B"}, 2)->m_escalationCycles = 2;
    const struct {
        Row row;
        std::int32_t escalation;
    } cases[] = {
        // Reached but not acknowledged: the second cycle begins.
        {{"Cycles",
          {{"A", Step::NoAnswer},
           {"B", Step::NoAnswer},
           {"A", Step::NoAnswer},
           {"B", Step::Signed}},
          {{"A", kCallFailed}, {"B", kCallSigned}},
          1},
         3},
        // Two cycles without an acknowledgement end the group.
        {{"Cycles",
          {{"A", Step::NoAnswer},
           {"B", Step::NoAnswer},
           {"A", Step::NoAnswer},
           {"B", Step::NoAnswer}},
          {{"A", kCallFailed}, {"B", kCallFailed}},
          18},
         4},
        // A cycle in which nobody was reached is the last.
        {{"Cycles",
          {{"A", Step::NoLine}, {"B", Step::Retried}},
          {{"A", kCallFailed}, {"B", kCallFailed}},
          18},
         2},
    };
    for (const auto& c : cases) {
        Expect(c.row);
        EXPECT_EQ(job->m_escalationLevel, c.escalation);
    }
}

TEST_F(DeliveryEndToEnd, AParallelGroupWithMinimumSuccessTwo) {
    AddReceivers({"A", "B", "C"}, "%");
    CGroup* hall = AddGroup("Hall", {"A", "B", "C"}, 0);
    hall->m_minSuccess = 2;
    const struct {
        std::uint8_t revokeOnSuccess;
        Row row;
    } cases[] = {
        // Two acknowledgements: the third call is withdrawn.
        {1,
         {"Hall",
          {{"A", Step::Signed}, {"B", Step::Signed}},
          {{"A", kCallSigned}, {"B", kCallSigned}, {"C", kCallRevoked}},
          0}},
        // Without revoke on success the third call is not withdrawn: it
        // goes on until the job leaves the array two minutes after its end.
        {0,
         {"Hall",
          {{"A", Step::Signed}, {"B", Step::Signed}, {"C", Step::NoAnswer}},
          {{"A", kCallSigned}, {"B", kCallSigned}, {"C", kCallAborted}},
          0}},
        // Everyone reached, one acknowledgement: not enough.
        {1,
         {"Hall",
          {{"A", Step::Signed}, {"B", Step::Delivered}, {"C", Step::NoAnswer}},
          {{"A", kCallSigned}, {"B", kCallFailed}, {"C", kCallFailed}},
          57}},
        // C's send deadline passed while B waited for its answer: not everyone reached.
        {1,
         {"Hall",
          {{"A", Step::Signed}, {"B", Step::NoAnswer}},
          {{"A", kCallSigned}, {"B", kCallFailed}, {"C", kCallFailed}},
          70}},
    };
    for (const auto& c : cases) {
        hall->m_revokeOnSuccess = c.revokeOnSuccess;
        Expect(c.row);
    }
}

} // namespace

namespace {

// The per-minute rates count what the road did: the job, its call, each
// processed result and the failed ones among them.
TEST_F(DeliveryEndToEnd, TheRatesCountWhatTheRoadDid) {
    AddReceivers({"A"}, "");
    const std::string jobId = bench.Submit("A", "Fire in hall 2");
    job = bench.engine->GetJobArray().GetById(jobId);
    Turn();
    CCountedObjectPtr<CPageCall> call = OpenCallTo("A");
    ASSERT_TRUE(IsValidPageCall(call.Get()));
    const std::uint32_t before = bench.engine->GetProcessedResultCount();
    Attempt(*call, kRetryable); // class 5: a failed result
    ASSERT_EQ(call->m_state, kCallRetry);
    Wait(static_cast<int>(
        (call->m_nextActionTime - COleDateTime::GetCurrentTime()).GetTotalSeconds() + 1));
    Attempt(*call, 0);
    EXPECT_EQ(bench.engine->GetProcessedResultCount() - before, 2u);

    bench.clock.Advance(10000);
    (void)bench.engine->IdleStep();
    using Count = CPageEngine::EngineCount;
    EXPECT_GT(bench.engine->GetRatePerMinute(Count::JobSubmitted), 0);
    EXPECT_GT(bench.engine->GetRatePerMinute(Count::CallCreated), 0);
    EXPECT_GT(bench.engine->GetRatePerMinute(Count::CallError), 0);
}

} // namespace
