// The log list: finished calls leave the active list once, the list keeps
// the newest "LogCount" of them, calls whose result is switched off vanish,
// a failed call raises the send-error event once, a second mover gives up
// at once, and costs reach their writer only while they are booked.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "server/engine/tests/support/submission_bench.h"
#include "platform/odbc.h"
#include "server/model/call_log_database.h"

namespace {

using namespace engine_test;

CPageCall* Finish(CPageCall* call, std::int32_t code, std::uint16_t state) {
    call->m_result.Set(code, "");
    call->m_state = state;
    return call;
}

TEST(CallLogList, KeepsLogCountEntriesOldestLeaveFirstEachLoggedOnce) {
    SubmissionBench bench;
    (void)bench.settings.WriteInt("Settings", "LogCount", 2);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        CPageCall* call = Finish(bench.AddActiveCall(kCallWaiting, 5, now), 0, kCallSent);
        ids.push_back(call->GetCallId());
        EXPECT_TRUE(bench.engine->MoveDoneCallsToLog());
    }
    EXPECT_FALSE(bench.engine->MoveDoneCallsToLog()); // nothing left to move
    CPageCallArray& done = bench.engine->GetDoneCalls();
    ASSERT_EQ(done.GetCount(), 2);
    EXPECT_EQ(done.GetAt(0)->GetCallId(), ids[2]); // newest first
    EXPECT_EQ(done.GetAt(1)->GetCallId(), ids[1]);
    EXPECT_EQ(bench.Logged(), ids); // each once, in the order they finished
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0);

    // A smaller "LogCount" trims at the next move, oldest first.
    (void)bench.settings.WriteInt("Settings", "LogCount", 1);
    EXPECT_TRUE(bench.engine->MoveDoneCallsToLog());
    ASSERT_EQ(done.GetCount(), 1);
    EXPECT_EQ(done.GetAt(0)->GetCallId(), ids[2]);
    EXPECT_EQ(bench.Logged().size(), 3U);
}

TEST(CallLogList, ResultSwitchesNodesAndTheSendErrorEvent) {
    SubmissionBench bench;
    (void)bench.settings.WriteInt("Results", "10", 0);
    EngineSetup setup;
    setup.systemMessages = {{29, "Call", "Ops", 5, "failed: {{$LASTERROR}}"}};
    bench.engine->SetSetup(setup);
    bench.AddReceiver("Ops");
    const COleDateTime now = COleDateTime::GetCurrentTime();

    CPageCall* off = Finish(bench.AddActiveCall(kCallWaiting, 5, now), 10, kCallFailed);
    CPageCall* noNode = Finish(bench.AddActiveCall(kCallWaiting, 5, now), 0, kCallSent);
    noNode->m_reference.clear();
    CPageCall* failed = Finish(bench.AddActiveCall(kCallWaiting, 5, now), 12, kCallFailed);
    failed->m_jobId = "J1";
    const std::string failedId = failed->GetCallId();
    (void)off;
    EXPECT_TRUE(bench.engine->MoveDoneCallsToLog());

    // Only the failed call with an enabled result is kept and logged.
    EXPECT_EQ(bench.Logged(), std::vector<std::string>{failedId});
    ASSERT_EQ(bench.engine->GetDoneCalls().GetCount(), 1);
    EXPECT_EQ(bench.engine->GetDoneCalls().GetAt(0)->GetCallId(), failedId);
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0);
    // The send-error event: one system message, as one job.
    ASSERT_EQ(bench.engine->GetJobArray().GetCount(), 1);
    EXPECT_EQ(bench.engine->GetJobArray().GetAt(0)->m_messageText, "failed: 12");
    EXPECT_FALSE(bench.engine->MoveDoneCallsToLog());
    EXPECT_EQ(bench.engine->GetJobArray().GetCount(), 1);
}

TEST(CallLogList, ASecondMoverGivesUpAtOnce) {
    SubmissionBench bench;
    (void)Finish(bench.AddActiveCall(kCallWaiting, 5, COleDateTime::GetCurrentTime()), 0,
                 kCallSent);
    // The first mover waits inside for the log list, which this thread holds.
    CCriticalSection& doneLock = bench.engine->GetDoneCalls().GetLock();
    doneLock.Lock();
    std::thread mover([&] { EXPECT_TRUE(bench.engine->MoveDoneCallsToLog()); });
    CCriticalSection& activeLock = bench.engine->GetActiveCalls().GetLock();
    while (activeLock.OwnerThread() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(bench.engine->MoveDoneCallsToLog());
    doneLock.Unlock();
    mover.join();
    EXPECT_EQ(bench.engine->GetDoneCalls().GetCount(), 1);
}

TEST(CallLogList, CostsOnlyWhileBookedAndDatabaseRows) {
    SubmissionBench bench;
    std::vector<std::string> charged;
    bench.engine->SetCostLogHandler(
        [&](const CCountedObjectPtr<CPageCall>& call) { charged.push_back(call->GetCallId()); });
    CCountedObjectPtr<CPageCall> call(new CPageCall);
    call->Release();
    bench.engine->LogCosts(*call);
    ASSERT_TRUE(bench.engine->GetCallLogWriter().WaitUntilIdle(10000));
    EXPECT_TRUE(charged.empty()); // "Costs" off
    (void)bench.settings.WriteInt("Settings", "Costs", 1);
    bench.engine->LogCosts(*call);
    ASSERT_TRUE(bench.engine->GetCallLogWriter().WaitUntilIdle(10000));
    EXPECT_EQ(charged, std::vector<std::string>{call->GetCallId()});
    bench.engine->SetCostLogHandler({});
    bench.engine->LogCosts(*call); // no writer: no error either

    // An SQLite call-log database receives the base row once and one state
    // row per stage: started, and its end when it is done; logging the
    // done call adds none.
    const std::string connection = "Driver=SQLite3;Database=" + bench.folder.Path("calls.db");
    platform::OdbcConnection admin;
    if (!admin.Connect(connection).ok()) {
        GTEST_SKIP() << "no SQLite ODBC driver";
    }
    for (const std::string& sql : CCallLogDatabase::GetCreateTableStatements(false)) {
        ASSERT_TRUE(admin.Execute(sql).ok()) << sql;
    }
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(connection)) << database.GetLastError();
    bench.engine->SetCallLogDatabase(&database);
    CPageCall* logged = bench.AddActiveCall(kCallWaiting, 5, COleDateTime::GetCurrentTime());
    logged->Done(CCallResult(0, ""), false);
    ASSERT_TRUE(logged->IsFinished());
    EXPECT_TRUE(bench.engine->MoveDoneCallsToLog());
    EXPECT_TRUE(logged->m_logBase);
    ASSERT_TRUE(bench.engine->GetCallLogWriter().WaitUntilIdle(10000));
    EXPECT_EQ(bench.engine->GetCallLogWriter().GetPendingCount(), 0U) << database.GetLastError();
    const auto count = [&](const char* table) {
        auto rows = admin.Query(std::string("SELECT COUNT(*) FROM ") + table);
        return rows.ok() && !rows.value().empty() && rows.value()[0][0] ? *rows.value()[0][0]
                                                                        : std::string("?");
    };
    EXPECT_EQ(count("PageCallBase"), "1");
    EXPECT_EQ(count("PageCallState"), "2"); // its end, and started with the base row
    bench.engine->SetCallLogDatabase(nullptr);
}

} // namespace
