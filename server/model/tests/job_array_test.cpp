// The job array's scheduling pass and its placeholder calls.
#include "server/model/job_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/support/manual_clock.h"
#include "server/model/page_job.h"
#include "server/model/tests/support/job_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"
#include "server/model/tests/support/test_targets.h"

namespace {

// A provider that needs no line (a network gateway, say).
class LinelessProvider final : public ServiceProvider {
public:
    [[nodiscard]] std::string GetName() const override { return "GATEWAY"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return 0; }
};

class JobArrayTest : public ::testing::Test {
protected:
    JobArrayTest() {
        engine.GetProviders().Register(1, DigitsProviderInfo(0));
        engine.GetProviders().Register(
            2, {"Gateway", 0, 0,
                [] { return std::unique_ptr<ServiceProvider>(new LinelessProvider); }});
        for (const auto& [name, type] : {std::pair{"Modem", 1}, std::pair{"Gateway", 2}}) {
            CReceiver* receiver = MakeReceiver(name, static_cast<std::uint16_t>(type));
            receiver->m_id = std::string("{") + name + "}";
            engine.targets.Add(receiver);
        }
    }
    // A job that waits an hour for its send time once prepared.
    CCountedObjectPtr<CPageJob> Later(const std::string& target) {
        auto* job = new CPageJob;
        job->m_target = target;
        job->m_messageText = "text";
        job->m_sendTime = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 1, 0, 0);
        engine.jobs.AddJob(job);
        return job;
    }

    ManualClock clock;
    TambrelFollowsClock tambrelClock;
    JobEngine engine;
};

TEST_F(JobArrayTest, APassActsOnAtMostAsManyJobsAsLinesAndResumesBehindTheLastVisited) {
    CCountedObjectPtr<CPageJob> a = Later("Modem");
    CCountedObjectPtr<CPageJob> b = Later("Modem");
    CCountedObjectPtr<CPageJob> c = Later("Modem");
    EXPECT_EQ(engine.jobsTotal, 3);
    // The newest job is first in the array.
    const CPageJob* expected[] = {c.Get(), b.Get(), a.Get()};
    for (int pass = 0; pass < 3; ++pass) {
        engine.jobs.HandleJobs();
        EXPECT_EQ(expected[pass]->m_state, kJobStart);
        int started = 0;
        for (const auto& job : {a, b, c}) {
            started += job->m_state == kJobStart ? 1 : 0;
        }
        EXPECT_EQ(started, pass + 1);
    }
}

TEST_F(JobArrayTest, PassiveJobsAreVisitedWithoutUsingUpTheLines) {
    engine.lines = 2;
    CCountedObjectPtr<CPageJob> oldest = Later("Modem");
    std::vector<CCountedObjectPtr<CPageJob>> waiting;
    for (int i = 0; i < 20; ++i) {
        waiting.push_back(Later("Modem"));
        waiting.back()->m_state = kJobWaiting;
    }
    engine.jobs.HandleJobs();
    EXPECT_EQ(oldest->m_state, kJobStart); // behind twenty jobs that are never due
    for (const auto& job : waiting) {
        EXPECT_EQ(job->m_state, kJobWaiting);
    }
}

TEST_F(JobArrayTest, WithoutLinesOnlyJobsThatNeedNoLineAreHandled) {
    engine.lines = 0;
    CCountedObjectPtr<CPageJob> modem = Later("Modem");
    CCountedObjectPtr<CPageJob> gateway = Later("Gateway");
    CCountedObjectPtr<CPageJob> unknown = Later("Nobody");
    engine.jobs.HandleJobs();
    EXPECT_EQ(modem->m_state, kJobNew);
    EXPECT_EQ(gateway->m_state, kJobStart);
    EXPECT_EQ(unknown->m_state, kJobFinished); // ended with "target not found", not kept
    // Jobs that need no line do not use up a line either.
    engine.lines = 1;
    CCountedObjectPtr<CPageJob> second = Later("Gateway");
    engine.jobs.HandleJobs();
    engine.jobs.HandleJobs();
    EXPECT_EQ(second->m_state, kJobStart);
    EXPECT_EQ(modem->m_state, kJobStart);
}

TEST_F(JobArrayTest, AWaitingJobShowsAPlaceholderCallUntilItsStart) {
    CCountedObjectPtr<CPageJob> job = Later("Modem");
    ASSERT_EQ(engine.active.GetCount(), 1);
    CCountedObjectPtr<CPageCall> placeholder = engine.active.GetAt(0);
    EXPECT_EQ(placeholder->m_result.GetCode(), 32);
    EXPECT_EQ(placeholder->m_jobId, job->m_jobId);
    EXPECT_EQ(placeholder->GetReceiver().GetId(), "{Modem}");
    EXPECT_TRUE(placeholder->m_reference.empty());

    engine.jobs.HandleJobs();
    ASSERT_EQ(job->m_state, kJobStart);
    clock.Advance(3600000);
    engine.jobs.HandleJobs();
    EXPECT_EQ(job->m_state, kJobProcessing);
    EXPECT_EQ(placeholder->m_result.GetCode(), 2); // closed at the start
    EXPECT_EQ(engine.active.GetCount(), 2);        // and the real call beside it

    // A send time that has come shows none.
    const int calls = engine.active.GetCount();
    auto* now = new CPageJob;
    now->m_target = "Modem";
    now->m_sendTime = COleDateTime::GetCurrentTime();
    engine.jobs.AddJob(now);
    EXPECT_EQ(engine.active.GetCount(), calls);
}

TEST_F(JobArrayTest, LookupsAndRemoval) {
    CCountedObjectPtr<CPageJob> job = Later("Modem");
    job->m_clientId = "client";
    engine.jobs.HandleJobs();
    EXPECT_EQ(engine.jobs.GetById(job->m_jobId).Get(), job.Get());
    EXPECT_EQ(engine.jobs.GetByClientId("client").Get(), job.Get());
    EXPECT_EQ(engine.jobs.GetWaitingJobByTargetName("Modem").Get(), job.Get());
    EXPECT_EQ(engine.jobs.GetById("").Get(), nullptr);
    job->m_state = kJobWaiting;
    EXPECT_EQ(engine.jobs.GetWaitingJobByTargetName("Modem").Get(), nullptr);

    engine.jobsTotal = -1;
    engine.jobs.DeleteById("no such job");
    EXPECT_EQ(engine.jobsTotal, 1); // refreshed all the same
    ASSERT_GT(engine.nodes.GetCount(), 0);
    engine.jobs.DeleteById(job->m_jobId);
    EXPECT_EQ(engine.jobs.GetCount(), 0);
    EXPECT_EQ(engine.nodes.GetCount(), 0); // with its tree
    EXPECT_EQ(engine.jobsTotal, 0);
}

// A job that died while the array still lists it (references too many
// released elsewhere) is passed over by every walk and lookup, also once a
// newer job lives at its address, as a release build's allocator gives it
// out again at once.
TEST_F(JobArrayTest, ADeadEntryMidArrayIsPassedOver) {
    CCountedObjectPtr<CPageJob> first = Later("Modem");
    auto* dead = new CPageJob;
    dead->m_target = "Modem";
    engine.jobs.AddJob(dead);
    const std::string deadId = dead->m_jobId;
    CCountedObjectPtr<CPageJob> last = Later("Gateway");
    last->m_clientId = "client";
    while (IsValidPageJob(dead)) {
        dead->Release(); // gone, its entry stays behind
    }
    std::vector<CCountedObjectPtr<CPageJob>> newer;
    for (int i = 0; i < 100 && (newer.empty() || newer.back().Get() != dead); ++i) {
        newer.emplace_back(new CPageJob);
        newer.back()->Release(); // held by `newer` alone
        newer.back()->m_target = "Modem";
    }
    ASSERT_EQ(engine.jobs.GetCount(), 3);
    EXPECT_EQ(engine.jobs.GetAt(1).Get(), nullptr);
    EXPECT_EQ(engine.jobs.GetById(deadId).Get(), nullptr);
    EXPECT_EQ(engine.jobs.GetById(newer.back()->m_jobId).Get(), nullptr); // never added

    // One line: each pass acts on one job; the newest is first in the array,
    // and the second pass passes the dead entry over to reach the oldest.
    engine.jobs.HandleJobs();
    EXPECT_EQ(last->m_state, kJobStart);
    engine.jobs.HandleJobs();
    EXPECT_EQ(first->m_state, kJobStart);
    EXPECT_EQ(engine.jobs.GetByClientId("client").Get(), last.Get());
    EXPECT_EQ(engine.jobs.GetWaitingJobByTargetName("Gateway").Get(), last.Get());
    engine.jobs.DeleteById(last->m_jobId);
    EXPECT_EQ(engine.jobs.GetById(last->m_jobId).Get(), nullptr);
    EXPECT_EQ(engine.jobs.GetById(first->m_jobId).Get(), first.Get());
    for (const auto& job : newer) {
        EXPECT_EQ(job->m_state, kJobNew); // no pass took it for the dead one
    }
}

} // namespace
