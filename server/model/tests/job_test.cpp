// Jobs through their states: preparation, start, waiting for their calls,
// results, commands and removal.
#include "server/model/page_job.h"

#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"
#include "server/model/processing_info.h"
#include "server/model/tests/support/job_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"
#include "server/model/tests/support/test_targets.h"

namespace {

class StoreEngine : public JobEngine {
public:
    CDataValueStorage& GetValueStorage() override { return constant; }
    ConstantValueStorage constant;
};

class JobTest : public ::testing::Test {
protected:
    JobTest() {
        CReceiver* miller = MakeReceiver("Miller", 1);
        miller->m_id = "{Miller}";
        engine.targets.Add(miller);
        CReceiver* smith = MakeReceiver("Smith", 1);
        smith->m_id = "{Smith}";
        engine.targets.Add(smith);
        CGroup* hall = MakeGroup("Hall", {"Miller", "Smith"}, 0, "{Hall}");
        engine.targets.Add(hall);
        engine.GetProviders().Register(1, DigitsProviderInfo(0));
    }
    CCountedObjectPtr<CPageJob> Submit(const std::string& target,
                                       const std::string& text = "Fire") {
        return engine.AddJob(target, text);
    }
    // The job's calls among the active calls.
    int OpenCalls(const CPageJob& job) {
        int count = 0;
        for (int i = 0; i < engine.active.GetCount(); ++i) {
            count += engine.active.GetAt(i)->GetJobId() == job.m_jobId ? 1 : 0;
        }
        return count;
    }

    ManualClock clock;
    TambrelFollowsClock tambrelClock;
    StoreEngine engine;
};

TEST_F(JobTest, AnUnknownTargetEndsTheJobWithALoggedResult) {
    CCountedObjectPtr<CPageJob> job = Submit("Nobody");
    EXPECT_TRUE(job->NeedsAction()); // a new job acts at once
    EXPECT_TRUE(job->DoAction());
    EXPECT_EQ(job->m_state, kJobFinished);
    EXPECT_EQ(job->m_result.GetCode(), 40);
    const auto logged = engine.Completed(job->m_jobId);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]->m_result.GetInfoText(), "Target name=Nobody");
    EXPECT_EQ(logged[0]->m_reference, "job");

    // Without a tree it is due at once and leaves the job array.
    ASSERT_TRUE(job->NeedsAction());
    EXPECT_FALSE(job->DoAction());
    EXPECT_EQ(job->m_state, kJobRemoved);
    EXPECT_EQ(engine.jobs.GetCount(), 0);
}

TEST_F(JobTest, ASendTimeThatHasComeStartsTheCallsInTheSameTurn) {
    CCountedObjectPtr<CPageJob> job = Submit("Miller");
    job->m_sendTime = COleDateTime::GetCurrentTime() - COleDateTimeSpan(0, 0, 5, 0);
    job->DoAction();
    EXPECT_EQ(job->m_state, kJobProcessing);
    ASSERT_EQ(engine.active.GetCount(), 1);
    CCountedObjectPtr<CPageCall> call = engine.active.GetAt(0);
    EXPECT_EQ(call->m_reference, job->m_rootNodeId);
    EXPECT_EQ(call->GetReceiverFullName(), "Miller");
    EXPECT_TRUE(call->m_groupName.empty()); // a receiver's job: no group path

    // A future send time waits in state start.
    CCountedObjectPtr<CPageJob> later = Submit("Miller");
    later->m_sendTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 1, 0, 0);
    later->DoAction();
    EXPECT_EQ(later->m_state, kJobStart);
    EXPECT_FALSE(later->NeedsAction());
    clock.Advance(3600000);
    EXPECT_TRUE(later->NeedsAction());
    later->DoAction();
    EXPECT_EQ(later->m_state, kJobProcessing);
}

TEST_F(JobTest, AJobWaitsForItsOwnCallsNotForOtherJobs) {
    CCountedObjectPtr<CPageJob> first = Submit("Miller");
    CCountedObjectPtr<CPageJob> second = Submit("Smith");
    first->DoAction();
    second->DoAction();
    ASSERT_EQ(OpenCalls(*first), 1);
    ASSERT_EQ(OpenCalls(*second), 1);
    // Ended without its node hearing of it: only the job's own wait can end the job.
    engine.EndCall(*engine.FindCall(first->m_jobId, 6, 0, true), CCallResult(0, ""), false);

    clock.Advance(60000);
    first->DoAction();
    EXPECT_EQ(first->m_state, kJobFinished) << "the other job's call kept it waiting";
    EXPECT_EQ(first->m_result.GetCode(), 4);
    EXPECT_EQ(first->m_result.GetInfoText(), "CPageJob::Process: No more calls.");
    second->DoAction();
    EXPECT_EQ(second->m_state, kJobProcessing);
    EXPECT_FALSE(second->NeedsAction()); // asks again in a minute
}

TEST_F(JobTest, AJobWhoseTreeVanishedEndsWithALoggedResult) {
    // Missing when it starts.
    CCountedObjectPtr<CPageJob> job = Submit("Miller");
    job->m_sendTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 1, 0, 0);
    job->DoAction();
    ASSERT_EQ(job->m_state, kJobStart);
    engine.nodes.RemoveAll();
    EXPECT_TRUE(job->NeedsAction()); // without its root it is due at once
    job->DoAction();
    EXPECT_EQ(job->m_state, kJobFinished);
    auto logged = engine.Completed(job->m_jobId);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]->m_result.GetCode(), 4);

    // Missing while its calls run.
    CCountedObjectPtr<CPageJob> running = Submit("Miller");
    running->DoAction();
    ASSERT_EQ(running->m_state, kJobProcessing);
    engine.EndCall(*engine.FindCall(running->m_jobId, 6, 0, true), CCallResult(0, ""), false);
    engine.nodes.RemoveAll();
    running->DoAction();
    EXPECT_EQ(running->m_state, kJobFinished);
    logged = engine.Completed(running->m_jobId);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]->m_result.GetInfoText(), "CPageJob::Process: No more calls.");
}

TEST_F(JobTest, ResultsMoveTheJobByItsState) {
    CCountedObjectPtr<CPageJob> job = Submit("Hall");
    job->DoAction();
    ASSERT_EQ(job->m_state, kJobProcessing);
    CCountedObjectPtr<CPageProcessingInfo> root = job->GetRootNode();
    ASSERT_TRUE(IsValidProcessingInfo(root.Get()));
    EXPECT_FALSE(root->m_done);

    // In process even while the tree works; other intermediate results change nothing.
    job->HandleResult(CCallResult(56, ""));
    EXPECT_EQ(job->m_state, kJobInProcess);
    job->HandleResult(CCallResult(0, ""));
    EXPECT_EQ(job->m_state, kJobInProcess);
    EXPECT_EQ(job->m_result.GetCode(), 0);

    // A done group with option bit 0x100 lingers in finishing; its overall
    // result is listed as a call of its own.
    root->m_done = true;
    root->m_optionPreset = 0x100;
    job->HandleResult(CCallResult(18, ""));
    EXPECT_EQ(job->m_state, kJobFinishing);
    EXPECT_TRUE(engine.Completed(job->m_jobId).empty());
    // Gone while finishing: 102, straight to finished.
    job->Gone(nullptr);
    EXPECT_EQ(job->m_state, kJobFinished);
    EXPECT_EQ(job->m_result.GetCode(), 102);
    auto logged = engine.Completed(job->m_jobId);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]->m_groupName, "Hall");

    // A finished job takes no further result.
    job->HandleResult(CCallResult(2, ""));
    EXPECT_EQ(job->m_result.GetCode(), 102);
    EXPECT_EQ(engine.Completed(job->m_jobId).size(), 1u);
}

TEST_F(JobTest, CommandsActOnTheTreesCalls) {
    CCountedObjectPtr<CPageJob> deleted = Submit("Hall");
    deleted->DoAction();
    ASSERT_EQ(OpenCalls(*deleted), 2);
    std::vector<std::string> aborted;
    deleted->Delete(&aborted);
    EXPECT_EQ(aborted.size(), 2u);
    EXPECT_EQ(deleted->m_state, kJobFinished);
    EXPECT_EQ(deleted->m_result.GetCode(), 2);

    CCountedObjectPtr<CPageJob> option = Submit("Hall");
    option->DoAction();
    std::vector<std::string> calls;
    option->OptionDone(1, 3, "chosen", &calls);
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(option->m_result.GetCode(), 101);
    EXPECT_EQ(option->m_result.GetInfoText(), "3: chosen");

    // A call refusing to finish keeps a gone job going.
    CCountedObjectPtr<CPageJob> gone = Submit("Hall");
    gone->DoAction();
    engine.refuseFinish = true;
    gone->Gone(nullptr);
    EXPECT_EQ(gone->m_state, kJobProcessing);
    engine.refuseFinish = false;
    gone->Gone(nullptr);
    EXPECT_EQ(gone->m_state, kJobFinished);
    EXPECT_EQ(gone->m_result.GetCode(), 100);
}

TEST_F(JobTest, AJobDeletedBeforeItsSendTimeLeavesInTheNextPass) {
    CCountedObjectPtr<CPageJob> job = Submit("Hall");
    job->m_sendTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 1, 0, 0);
    job->DoAction();
    ASSERT_EQ(job->m_state, kJobStart);
    ASSERT_EQ(engine.nodes.GetCount(), 3);
    job->Delete(nullptr);
    EXPECT_EQ(job->m_state, kJobFinished);
    EXPECT_EQ(engine.nodes.GetCount(), 0); // the tree is gone at once
    ASSERT_EQ(engine.Completed(job->m_jobId).size(), 1u);
    EXPECT_TRUE(job->NeedsAction());
    job->DoAction();
    EXPECT_EQ(engine.jobs.GetCount(), 0);
}

TEST_F(JobTest, MessagePrefixesBecomeAttributesAndValues) {
    const struct {
        const char* message;
        const char* rest;
        const char* attribute; // "KEY=value" or ""
        const char* values;    // "A=1;B=2"
    } cases[] = {
        {"[PRIO:3][VALUES:A=1;B=2]Fire in hall 2", "Fire in hall 2", "PRIO=3", "A=1;B=2"},
        {"[VALUES:$X=1; Y = 2 ]text", "text", "", "Y = 2"},
        {"[Prio:3]text", "[Prio:3]text", "", ""},
        {"[KEY:value]", "[KEY:value]", "", ""},
        {"[values:A=1]x", "[values:A=1]x", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CPageJob job;
        job.m_messageText = c.message;
        job.ParseMessagePrefixes();
        EXPECT_EQ(job.m_messageText, c.rest);
        std::string attributes;
        for (const auto& [key, value] : job.m_attributes) {
            attributes += key + "=" + value;
        }
        EXPECT_EQ(attributes, c.attribute);
        std::string values;
        for (const auto& [key, value] : job.m_values) {
            values += (values.empty() ? "" : ";") + key + "=" + value;
        }
        EXPECT_EQ(values, c.values);
    }
}

TEST_F(JobTest, NumericMessagesAreTheDigitRuns) {
    const std::pair<const char*, const char*> cases[] = {
        {"Alarm 12 at 3:45", "12 3 45"}, {"abc", ""}, {"a1b22", "1 22"}, {"07", "07"}};
    for (const auto& [text, numeric] : cases) {
        CPageJob job;
        job.m_messageText = text;
        job.DeriveNumericMessage();
        EXPECT_EQ(job.m_numericMessage, numeric) << text;
    }
}

TEST_F(JobTest, OnlyPlainVariablesReachTheValueStore) {
    CPageJob job;
    job.m_target = "Miller";
    for (const char* name :
         {"Area", "_x1", "$DATE", "DB1", "db22", "Plant.Tag", "OPC:Item", "1st"}) {
        job.m_values.SetAt(name, "written");
    }
    job.ParseMessagePrefixes();
    ConstantValueStorage variables;
    job.SetScriptVariables(variables);
    for (CDataValueStorage* store : {static_cast<CDataValueStorage*>(&engine.constant),
                                     static_cast<CDataValueStorage*>(&variables)}) {
        std::string value;
        for (const char* plain : {"Area", "_x1", "DB"}) {
            EXPECT_EQ(store->GetValue(plain, value), std::string(plain) != "DB") << plain;
        }
        for (const char* refused : {"DB1", "db22", "Plant.Tag", "OPC:Item", "1st"}) {
            EXPECT_FALSE(store->GetValue(refused, value)) << refused;
        }
    }
    std::string value;
    EXPECT_TRUE(variables.GetValue("$RECEIVER", value));
    EXPECT_EQ(value, "Miller");
    EXPECT_TRUE(variables.GetValue("$GROUP", value));
    EXPECT_TRUE(value.empty()); // a receiver's job
    EXPECT_FALSE(engine.constant.GetValue("$DATE", value) && value == "written");
}

TEST_F(JobTest, PrefixValuesFromOutsideExpandOnlyWithoutSideEffects) {
    engine.constant.SetVariable("Secret", "read");
    CPageJob job;
    job.m_messageText = "[NOTE:{{Secret}}][ACT:{{Secret := 'changed'}}x]text";
    job.ParseMessagePrefixes();
    std::string note;
    ASSERT_TRUE(job.m_attributes.Lookup("NOTE", note));
    EXPECT_EQ(note, "read");
    ASSERT_TRUE(job.m_attributes.Lookup("ACT", note));
    EXPECT_EQ(note, "x");
    std::string value;
    ASSERT_TRUE(engine.constant.GetValue("Secret", value));
    EXPECT_EQ(value, "read");
    EXPECT_EQ(job.m_messageText, "text");
}

TEST_F(JobTest, ACombinedTargetLogsItsWaitUntilTheSendTime) {
    engine.targets.FindByName("Miller", 1)->m_combineDelay = 30;
    CCountedObjectPtr<CPageJob> job = Submit("Miller");
    job->m_sendTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 0, 0, 30);
    job->DoAction();
    auto logged = engine.Completed(job->m_jobId);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]->m_result.GetCode(), 59);
    engine.targets.FindByName("Smith", 1)->m_combineDelay = 30;
    engine.targets.FindByName("Smith", 1)->m_combineLength = -1;
    CCountedObjectPtr<CPageJob> other = Submit("Smith");
    other->DoAction();
    logged = engine.Completed(other->m_jobId);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0]->m_result.GetCode(), 32);
}

} // namespace
