// The engine turn on the test clock: the order of its steps, the cycle
// program's catch-up, the minute's save, the line steps and their guard,
// the call checks under load and the throttled view refresh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/pager_doc.h"
#include "server/app/tests/support/document_under_test.h"
#include "server/app/tests/support/recording_turn_steps.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace {

using Steps = std::vector<std::string>;

class EngineTurnTest : public ::testing::Test {
protected:
    CPagerDoc& Make() {
        doc.emplace(lists, engine, host);
        return *doc;
    }
    // Turns until `ms` have passed, one every `stepMs`; what `step` was
    // asked for in them.
    int CountOver(std::int64_t ms, std::int64_t stepMs, const std::string& step) {
        engine.Clear();
        for (std::int64_t passed = 0; passed < ms; passed += stepMs) {
            clock.Advance(stepMs);
            doc->EngineTurn();
        }
        return engine.Count(step);
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    RecordingEngine services;
    TempFolder folder;
    CPageJobArray jobs;
    CPageProcessingInfoArray nodes;
    CPageCallArray active;
    CPageCallArray done;
    StatusFileLists lists{jobs, nodes, active, done};
    RecordingTurnSteps engine;
    RecordingDocHost host;
    std::optional<CPagerDoc> doc;
};

TEST_F(EngineTurnTest, ATurnRunsItsStepsInOrder) {
    engine.configuredLines = 2;
    engine.lines = {RecordingTurnSteps::MakeLine(0),
                    RecordingTurnSteps::MakeLine(-2)}; // the second line is not usable
    Make();

    EXPECT_FALSE(doc->EngineTurn());
    EXPECT_EQ(engine.steps, (Steps{"HandleMessageLink", "DoCommandHandling", "DoJobHandling",
                                   "PollProviders", "RunLine(0)", "RunLine(0)", "RunLine(1)",
                                   "CheckCallTimeouts", "MoveDoneCallsToLog", "RefreshStatus"}));
    // The first turn sees both lists as changed.
    EXPECT_EQ(host.viewUpdates, std::vector<std::uint32_t>{3});

    // Nothing changed: no refresh, the message limits' minute instead.
    engine.Clear();
    engine.lines[1].active = true;
    EXPECT_TRUE(doc->EngineTurn());
    EXPECT_EQ(engine.steps.back(), "CheckMessageLimitsTimer");
    EXPECT_EQ(engine.Count("CheckCallTimeouts"), 0); // a line is busy
    EXPECT_EQ(host.viewUpdates.size(), 1u);
}

TEST_F(EngineTurnTest, NothingRunsWhileTheQuickConfigurationRunsOrTheProgramEnds) {
    engine.configuredLines = 1;
    engine.lines = {RecordingTurnSteps::MakeLine(0, true)};
    Make();
    bool ending = false;
    host.isEnding = [&] { return ending; };
    const struct {
        const char* name;
        bool quickConfiguration;
        bool ending;
    } cases[] = {{"quick configuration", true, false}, {"ending", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.quickConfiguration = c.quickConfiguration;
        ending = c.ending;
        engine.Clear();
        EXPECT_FALSE(doc->EngineTurn());
        EXPECT_TRUE(engine.steps.empty());
    }
}

TEST_F(EngineTurnTest, TheCycleProgramRunsEveryPeriodFromItsFirstStartAndCatchesUp) {
    engine.cyclePeriod = 10;
    Make(); // the first deadline: 10 s (and Tambrel's 55 ms) from now
    const struct {
        std::int64_t advanceMs;
        int runs;
    } turns[] = {
        {9000, 0},
        {1100, 1},  // 10.1 s
        {10000, 1}, // 20.1 s: a late turn does not move the rhythm...
        {9900, 0},
        {200, 1}, // ...the next run is due at 30.055 s
        // Held from just after the expiry at 40.055 s until 35 s later: the
        // deadlines of 40, 50, 60 and 70 s run in the next four turns.
        {44856, 1},
        {0, 1},
        {0, 1},
        {0, 1},
        {0, 0},
        {4998, 0},
        {2, 1}, // then again at 80.055 s
    };
    std::int64_t now = 0;
    for (const auto& turn : turns) {
        now += turn.advanceMs;
        SCOPED_TRACE(now);
        clock.Advance(turn.advanceMs);
        engine.Clear();
        doc->EngineTurn();
        EXPECT_EQ(engine.Count("RunSystemProgram"), turn.runs);
    }
}

TEST_F(EngineTurnTest, ACyclePeriodOfZeroPausesTheProgramAndKeepsItsDeadline) {
    engine.cyclePeriod = 10;
    Make();
    clock.Advance(5000);
    doc->EngineTurn();
    engine.cyclePeriod = 0;
    EXPECT_EQ(CountOver(20000, 1000, "RunSystemProgram"), 0);
    // Set again: the old deadline, long expired, is used further.
    engine.cyclePeriod = 10;
    engine.Clear();
    doc->EngineTurn();
    EXPECT_EQ(engine.Count("RunSystemProgram"), 1);
}

TEST_F(EngineTurnTest, TheStatusFileIsWrittenEveryMinuteOnlyWhileAListChanged) {
    Make();
    const std::string path = folder.Path("Moltrane.sts");
    ASSERT_TRUE(doc->OpenStatusFile(path));
    const auto inode = [&] {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_ino; // every write replaces the file
    };
    const auto written = inode();
    clock.Advance(CPagerDoc::kSaveCheckMs + 100);
    doc->EngineTurn();
    doc->FinishBackgroundSave();
    EXPECT_EQ(inode(), written);

    DocumentUnderTest::AddCall(active, "submitted");
    clock.Advance(CPagerDoc::kSaveCheckMs - 1000);
    doc->EngineTurn();
    doc->FinishBackgroundSave();
    EXPECT_EQ(inode(), written);
    clock.Advance(1100);
    doc->EngineTurn();
    doc->FinishBackgroundSave(); // the worker writes it
    EXPECT_NE(inode(), written);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(EngineTurnTest, FewerConfiguredLinesRecreateTheAutomata) {
    engine.configuredLines = 2;
    engine.lines.resize(3);
    Make();
    doc->EngineTurn();
    EXPECT_EQ(engine.Count("CreateLines(2)"), 1);
    EXPECT_EQ(host.viewUpdates, std::vector<std::uint32_t>{1 | 2 | 4});
    engine.configuredLines = 4; // more lines are made by the start-up, not the turn
    engine.Clear();
    doc->EngineTurn();
    EXPECT_EQ(engine.Count("CreateLines(4)"), 0);
}

TEST_F(EngineTurnTest, ATurnNestedInALineStepLeavesTheLinesAlone) {
    engine.configuredLines = 1;
    engine.lines = {RecordingTurnSteps::MakeLine(0)};
    Make();
    bool nestedResult = true;
    engine.insideLineStep = [&] { nestedResult = doc->EngineTurn(); };
    doc->EngineTurn();
    EXPECT_FALSE(nestedResult);
    EXPECT_EQ(engine.Count("RunLine(0)"), 2);    // the outer turn's two steps only
    EXPECT_EQ(engine.Count("DoJobHandling"), 2); // the nested turn's other steps ran
    EXPECT_EQ(engine.Count("CheckCallTimeouts"), 1);
    // The guard is down again afterwards.
    engine.Clear();
    doc->EngineTurn();
    EXPECT_EQ(engine.Count("RunLine(0)"), 2);
}

TEST_F(EngineTurnTest, CallDeadlinesAndTheLogListRunAtLeastOnceASecondUnderContinuousActivity) {
    engine.configuredLines = 1;
    engine.lines = {RecordingTurnSteps::MakeLine(0, true)};
    Make();
    EXPECT_GE(CountOver(10000, 100, "CheckCallTimeouts"), 10);
    EXPECT_EQ(engine.Count("MoveDoneCallsToLog"), engine.Count("CheckCallTimeouts"));
    EXPECT_LE(engine.Count("CheckCallTimeouts"), 11);
    // Idle lines: every turn.
    engine.lines[0].active = false;
    EXPECT_EQ(CountOver(1000, 100, "CheckCallTimeouts"), 10);
}

TEST_F(EngineTurnTest, ViewsAreRefreshedAtMostEveryNPlusOneTurnsForNActiveCalls) {
    Make();
    const struct {
        int activeCalls;
        int turns;
        std::size_t refreshes;
    } cases[] = {
        {0, 10, 10},   // at the next turn
        {3, 12, 3},    // turns 1, 5, 9
        {250, 303, 3}, // turns 1, 102, 203: capped at 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.activeCalls);
        active.RemoveAll();
        for (int i = 0; i < c.activeCalls; ++i) {
            DocumentUnderTest::AddCall(active, "call");
        }
        // Wait out a countdown left by the case before.
        while (doc->GetPendingHints() != 0 || host.viewUpdates.empty()) {
            doc->EngineTurn();
        }
        host.viewUpdates.clear();
        for (int turn = 0; turn < c.turns; ++turn) {
            DocumentUnderTest::AddCall(done, "logged"); // a change every turn
            doc->EngineTurn();
        }
        EXPECT_EQ(host.viewUpdates.size(), c.refreshes);
        for (std::uint32_t hints : host.viewUpdates) {
            EXPECT_EQ(hints & CPagerDoc::kHintDoneCalls, CPagerDoc::kHintDoneCalls);
        }
    }
}

} // namespace
