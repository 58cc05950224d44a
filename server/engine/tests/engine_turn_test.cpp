// The engine's turn steps: the line steps and their bounds, the provider
// poll only while activated, the system program with the engine's values,
// the status refresh of the Job and Log items, the message-limit timer, the
// line activity report, and a turn driver in the application's order with
// its refresh countdown.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/system_values.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/engine/tests/support/turn_driver.h"
#include "server/model/page_call.h"
#include "server/model/page_job.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace {

using namespace engine_test;

struct TurnBench {
    explicit TurnBench(int lineCount = 2) : settings(folder.Path("moltrane.ini")) {
        (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        EngineSetup setup;
        for (int i = 0; i < lineCount; ++i) {
            setup.linePorts.push_back(i + 1);
        }
        engine->SetSetup(setup);
        engine->SetLineFactory([this] { return std::make_unique<TestLine>(&lines); });
        engine->SetLogWriter(&log);
        engine->SetCapiDetected(false, false);
    }
    ~TurnBench() {
        engine->Stop();
        engine.reset();
    }

    CPageCall* AddCall(std::uint16_t state, const std::string& receiver = std::string()) {
        auto* call = new CPageCall;
        call->m_state = state;
        if (!receiver.empty()) {
            call->GetReceiver().m_name = receiver;
        }
        engine->GetActiveCalls().Add(call, false);
        return call;
    }

    TempFolder folder;
    CProfile settings;
    std::vector<TestLine*> lines;
    RecordingLogWriter log;
    std::unique_ptr<CPageEngine> engine;
};

TEST(EngineTurnSteps, LineStepsStayInsideTheLineArray) {
    TurnBench bench;
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.Start());
    ASSERT_EQ(bench.lines.size(), 2U);
    EXPECT_FALSE(engine.RunLine(-1));
    EXPECT_FALSE(engine.RunLine(2));
    EXPECT_EQ(engine.GetLineRunState(2), -2);
    EXPECT_EQ(engine.GetLineRunState(-1), -2);
    EXPECT_FALSE(engine.IsLineActive(2));

    EXPECT_TRUE(engine.GetLineHealth()); // no line step yet: unhealthy
    EXPECT_TRUE(engine.RunLine(1));
    EXPECT_EQ(bench.lines[1]->steps, 1);
    EXPECT_EQ(bench.lines[0]->steps, 0);
    EXPECT_FALSE(engine.GetLineHealth()); // a line stepped just now

    bench.lines[0]->runCondition = 4;
    EXPECT_EQ(engine.GetLineRunState(0), 4);
    EXPECT_FALSE(engine.IsAnyLineBusy());
    bench.lines[1]->active = true;
    EXPECT_TRUE(engine.IsLineActive(1));
    EXPECT_TRUE(engine.IsAnyLineBusy());
}

TEST(EngineTurnSteps, TheSystemProgramSeesTheEnginesValues) {
    TurnBench bench;
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.Start());
    (void)bench.AddCall(kCallWaiting);
    (void)bench.AddCall(kCallWaiting);
    engine.SetDdeItem("System", "BarringActive", "1");
    engine.SetDdeItem("Job", "State", "40");
    (void)bench.settings.WriteString("Settings", "SystemProgram",
                                     "seen := $JOBCOUNT * 1000 + $BARRINGACTIVE * 100 + $JOBSTATE");
    engine.RunSystemProgram();
    std::string seen;
    ASSERT_TRUE(engine.GetValueStorage().GetValue("seen", seen));
    EXPECT_EQ(seen, "2140");

    // A failing program keeps what it set and reports only by the trace.
    (void)bench.settings.WriteString("Settings", "SystemProgram", "seen := (");
    engine.RunSystemProgram();
    ASSERT_TRUE(engine.GetValueStorage().GetValue("$JOBCOUNT", seen));
    EXPECT_EQ(seen, "2");
}

TEST(EngineTurnSteps, TheStatusRefreshWithoutCalls) {
    TurnBench bench;
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.Start());
    engine.SetDdeItem("Job", "Next", "stale");
    engine.SetDdeItem("Job", "CallIdList", "stale");
    engine.RefreshStatus();
    EXPECT_EQ(engine.GetDdeItem("Job", "Count"), "0");
    EXPECT_EQ(engine.GetDdeItem("Job", "Next"), "");
    EXPECT_EQ(engine.GetDdeItem("Job", "CallIdList"), "");
    EXPECT_EQ(engine.GetDdeItem("Log", "Count"), "0");
    EXPECT_EQ(engine.GetDdeItem("Log", "Last"), "");
    EXPECT_EQ(engine.GetDdeItem("Log", "SignedIdList"), "");
}

TEST(EngineTurnSteps, TheStatusRefreshListsTheOpenCallsAndTheSignedOnes) {
    TurnBench bench;
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.Start());
    ManualClock clock;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    CPageCall* later = bench.AddCall(kCallWaiting, "Later");
    later->m_nextActionTime = now + COleDateTimeSpan(0, 1, 0, 0);
    CPageCall* first = bench.AddCall(kCallWaiting, "First");
    first->m_nextActionTime = now + COleDateTimeSpan(0, 0, 5, 0);
    CPageCall* finished = bench.AddCall(kCallFailed, "Done");
    finished->m_nextActionTime = now + COleDateTimeSpan(0, 0, 1, 0);

    // Done calls: acknowledged at every step (one with its job done), one
    // short of its steps.
    const auto doneCall = [&](const char* name, const char* steps, int signed_, const char* job) {
        auto* call = new CPageCall;
        call->m_state = kCallSigned;
        call->GetReceiver().m_name = name;
        call->GetReceiver().m_signSteps = steps;
        call->m_signStep = signed_;
        call->m_jobId = job;
        engine.GetDoneCalls().Add(call, true);
        return call;
    };
    CPageCall* signedJobDone = doneCall("A", "1/2", 2, "J1");
    CPageCall* signedJobOpen = doneCall("B", "1", 1, "J2");
    (void)doneCall("C", "1/2", 1, "J3");
    CPageCall* newest = doneCall("D", "", 0, "J4");
    newest->m_doneTime = now;
    for (const auto& [id, state] : {std::pair{"J1", kJobFinished}, {"J2", kJobProcessing}}) {
        auto* job = new CPageJob;
        job->m_jobId = id;
        job->m_state = state;
        engine.GetJobArray().AddJob(job);
    }

    engine.RefreshStatus();
    EXPECT_EQ(engine.GetDdeItem("Job", "Count"), "3");
    // The order of sending: the finished call's time comes first, the open
    // calls follow; only these are listed.
    EXPECT_EQ(engine.GetDdeItem("Job", "CallIdList"),
              first->GetCallId() + "\t" + later->GetCallId());
    const std::string next = engine.GetDdeItem("Job", "Next");
    EXPECT_EQ(next.rfind("Done|", 0), 0U) << next;
    EXPECT_EQ(next.substr(next.size() - 11), "|fehlerhaft") << next;
    EXPECT_EQ(engine.GetDdeItem("Log", "Count"), "4");
    EXPECT_EQ(engine.GetDdeItem("Log", "Last").rfind("D|", 0), 0U);
    EXPECT_EQ(engine.GetDdeItem("Log", "SignedIdList"),
              signedJobOpen->GetCallId() + "\t" + signedJobDone->GetCallId() + "\tJ1");
    // English names for any other language.
    (void)bench.settings.WriteInt("Settings", "Language", 1);
    engine.RefreshStatus();
    const std::string english = engine.GetDdeItem("Job", "Next");
    EXPECT_EQ(english.substr(english.size() - 7), "|failed") << english;
}

TEST(EngineTurnSteps, TheCallIdListStopsAtAHundredCalls) {
    TurnBench bench;
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.Start());
    for (int i = 0; i < 150; ++i) {
        (void)bench.AddCall(kCallWaiting);
    }
    engine.RefreshStatus();
    const std::string ids = engine.GetDdeItem("Job", "CallIdList");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), '\t'), 99);
    EXPECT_EQ(engine.GetDdeItem("Job", "Count"), "150");
}

TEST(EngineTurnSteps, MessageLimitsExpireOnTheMinuteTimer) {
    ManualClock clock;
    TambrelFollowsClock tambrel; // the limits' windows are Tambrel deadlines
    TurnBench bench;
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.AddMessageLimit(2, 5, "Pumpe", "", 10));
    clock.Advance(20000);
    engine.CheckMessageLimitsTimer(); // the minute has not passed
    EXPECT_EQ(engine.GetMessageLimitCount(), 1);
    clock.Advance(40000);
    engine.CheckMessageLimitsTimer();
    EXPECT_EQ(engine.GetMessageLimitCount(), 0);
}

TEST(EngineTurnSteps, TheLineActivityReport) {
    TurnBench bench(3);
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.Start());
    std::vector<std::pair<int, int>> hooked;
    engine.SetLineActivityHook(
        [&](int line, int activity) { hooked.emplace_back(line, activity); });
    bench.lines[0]->runCondition = -2;
    bench.lines[1]->runCondition = 2;
    bench.lines[2]->runCondition = -4;
    engine.ReportLineActivity(1, 7);
    EXPECT_EQ(engine.GetDdeItem("System", "LineState"), "-2,2,-4");
    EXPECT_EQ(engine.GetSystemState(kLinesTotal), 2);
    EXPECT_EQ(engine.GetSystemState(kLinesActive), 1);
    EXPECT_EQ(engine.GetSystemState(kLinesFailed), 1);
    EXPECT_EQ(engine.GetDdeItem("Job", "State"), "40"); // as activity 2
    EXPECT_EQ(engine.GetDdeItem("Job", "StateText"), "Meldung senden...");
    (void)bench.settings.WriteInt("Settings", "Language", 1);
    engine.ReportLineActivity(1, 12); // no state of its own
    EXPECT_EQ(engine.GetDdeItem("Job", "State"), "40");
    engine.ReportLineActivity(1, 8);
    EXPECT_EQ(engine.GetDdeItem("Job", "StateText"), "Waiting For Sign...");
    EXPECT_EQ(hooked, (std::vector<std::pair<int, int>>{{1, 7}, {1, 12}, {1, 8}}));
}

TEST(EngineTurnDriver, EveryLineIsSteppedTwiceAndFinishedCallsLeaveOnlyWhenNoLineWorks) {
    TurnBench bench;
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(engine.Activate(true));
    TurnDriver driver(engine);
    bench.lines[1]->runCondition = -3; // a failed line only gets the second step
    bench.lines[0]->active = true;
    // A call of a delivery node: only those keep an entry in the log list.
    bench.AddCall(kCallSigned)->m_reference = "N1";
    EXPECT_TRUE(driver.Turn());
    EXPECT_EQ(bench.lines[0]->steps, 2);
    EXPECT_EQ(bench.lines[1]->steps, 1);
    EXPECT_EQ(engine.GetActiveCalls().GetCount(), 1); // a line works: no move
    bench.lines[0]->active = false;
    EXPECT_FALSE(driver.Turn());
    EXPECT_EQ(engine.GetActiveCalls().GetCount(), 0);
    EXPECT_EQ(engine.GetDoneCalls().GetCount(), 1);
}

TEST(EngineTurnDriver, WithThreeCallsChangingEveryTurnTheStatusIsRefreshedEveryFourthTurn) {
    TurnBench bench;
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.Start());
    TurnDriver driver(engine);
    std::vector<CPageCall*> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(bench.AddCall(kCallWaiting));
    }
    std::vector<int> refreshedIn;
    for (int turn = 1; turn <= 12; ++turn) {
        // A change of the active list in every turn.
        CPageCall* moved = calls[static_cast<std::size_t>(turn % 3)];
        (void)moved->AddRef();
        ASSERT_TRUE(engine.GetActiveCalls().Remove(moved));
        engine.GetActiveCalls().Add(moved, false);
        moved->Release();
        const int before = driver.GetRefreshCount();
        (void)driver.Turn();
        if (driver.GetRefreshCount() != before) {
            refreshedIn.push_back(turn);
        }
    }
    EXPECT_EQ(refreshedIn, (std::vector<int>{1, 5, 9}));
    // Without changes the pending one is still shown after the countdown.
    for (int turn = 0; turn < 4; ++turn) {
        (void)driver.Turn();
    }
    EXPECT_EQ(driver.GetRefreshCount(), 4);
}

} // namespace
