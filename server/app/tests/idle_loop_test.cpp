// The idle work on the test clock: when the engine step runs, how many
// turns a tick makes, the quick configuration, and the two ways to end.
#include "server/app/idle_loop.h"

#include <gtest/gtest.h>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/document_under_test.h"
#include "server/model/tests/support/recording_engine.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace {

using Events = std::vector<std::string>;

class IdleLoopTest : public ::testing::Test {
protected:
    IdleLoopTest() {
        under.host.isEnding = [this] { return idle.GetEndingMode() != IdleHandler::kRunning; };
        under.engine.configuredLines = 1;
        under.engine.lines = {RecordingTurnSteps::MakeLine(0)};
        IdleHandler::Hooks hooks;
        hooks.isQuickConfigurationRunning = [this] { return quickConfiguration; };
        hooks.idleStep = [this] { return under.engine.IdleStep(); };
        hooks.statusDocument = [this] { return &under.doc; };
        const auto note = [this](const char* name) {
            return [this, name] { events.push_back(name); };
        };
        hooks.deactivateEngine = note("deactivateEngine");
        hooks.stopEngine = note("stopEngine");
        hooks.clearStartingProgram = note("clearStartingProgram");
        hooks.leaveLoop = note("leaveLoop");
        hooks.exitProcess = [this](int code) {
            events.push_back("exit(" + std::to_string(code) + ")");
        };
        idle.SetHooks(std::move(hooks));
    }

    ManualClock clock;
    TambrelFollowsClock tambrel;
    RecordingEngine services;
    TempFolder folder;
    DocumentUnderTest under;
    bool quickConfiguration = false;
    Events events;
    IdleHandler idle;
};

TEST_F(IdleLoopTest, TheEngineStepWaitsForTheStartUpAndThenComesEvery100Ms) {
    idle.ServerTick();
    EXPECT_FALSE(idle.OnIdle());
    EXPECT_TRUE(under.engine.steps.empty());

    idle.StartEngineStep();
    clock.Advance(100);
    idle.OnIdle(); // 100 ms and Tambrel's resolution have not passed yet
    EXPECT_TRUE(under.engine.steps.empty());
    clock.Advance(100);
    under.engine.idleStepWantsMore = true;
    EXPECT_TRUE(idle.OnIdle());
    EXPECT_EQ(under.engine.Count("IdleStep"), 1);
    EXPECT_EQ(under.engine.Count("DoJobHandling"), 1); // one turn per idle call
    idle.OnIdle();
    EXPECT_EQ(under.engine.Count("IdleStep"), 1);
}

// Turns run back to back while work waits, within 20 ms on the one clock;
// a line's work alone takes at most ten in a row.
TEST_F(IdleLoopTest, AServerTickRunsTurnsBackToBackWhileWorkWaits) {
    idle.StartEngineStep();
    using Outcome = IdleHandler::TickOutcome;
    const struct {
        const char* name;
        bool lineActive;
        int workWaitingTurns;
        std::uint32_t msPerTurn;
        int turns;
        Outcome outcome;
    } cases[] = {
        {"idle", false, 0, 0, 1, Outcome::kIdle},
        {"a line only", true, 0, 0, 10, Outcome::kLineActive},
        {"50 commands", false, 50, 0, 51, Outcome::kIdle},
        {"50 commands, a line", true, 50, 0, 60, Outcome::kLineActive},
        {"a flood past the slice", false, 100000, 1, 20, Outcome::kWorkWaiting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        under.engine.lines[0].active = c.lineActive;
        under.engine.workWaitingTurns = c.workWaitingTurns;
        under.engine.onWorkWaiting = [&] { clock.Advance(c.msPerTurn); };
        under.engine.Clear();
        EXPECT_EQ(idle.ServerTick(), c.outcome);
        EXPECT_EQ(under.engine.Count("IdleStep"), 1);
        EXPECT_EQ(under.engine.Count("DoJobHandling"), c.turns);
        // One command per turn stays the rule.
        EXPECT_EQ(under.engine.Count("DoCommandHandling"), c.turns);
    }
}

TEST_F(IdleLoopTest, WhileTheQuickConfigurationRunsOnlyTheWatchGoesOn) {
    int reloads = 0;
    ConfigurationLoaders loaders;
    loaders.loadConfiguration = [&] { ++reloads; };
    idle.GetConfigurationWatch().SetLoaders(std::move(loaders));
    idle.StartEngineStep();
    quickConfiguration = true;
    idle.GetConfigurationWatch().ReloadConfiguration();
    for (int i = 0; i < 20; ++i) {
        clock.Advance(100);
        idle.OnIdle();
        idle.ServerTick();
    }
    EXPECT_EQ(reloads, 1);
    EXPECT_TRUE(under.engine.steps.empty());
    // The step stayed due: it runs on the next call, without another wait.
    quickConfiguration = false;
    idle.OnIdle();
    EXPECT_EQ(under.engine.Count("IdleStep"), 1);
}

TEST_F(IdleLoopTest, EndingModeOneLeavesTheLoopForTheNormalShutDown) {
    idle.StartEngineStep();
    EXPECT_TRUE(idle.SetEndingMode(IdleHandler::kEnd));
    EXPECT_FALSE(idle.SetEndingMode(IdleHandler::kEndAtOnce)); // the first request counts
    EXPECT_FALSE(idle.SetEndingMode(0));
    EXPECT_EQ(idle.GetEndingMode(), IdleHandler::kEnd);
    idle.ServerTick();
    EXPECT_EQ(events, (Events{"deactivateEngine", "clearStartingProgram", "leaveLoop"}));
    EXPECT_EQ(under.engine.Count("IdleStep"), 1);
    EXPECT_EQ(under.engine.Count("DoJobHandling"), 0); // the turn does nothing any more
}

// A regular end lets the lines finish the attempts they carry (no other
// step runs meanwhile), for at most 10 s, before the engine is deactivated.
TEST_F(IdleLoopTest, ARegularEndLetsTheLinesFinishTheirAttemptsFirst) {
    IdleHandler::Hooks hooks;
    bool carrying = true;
    hooks.statusDocument = [this] { return &under.doc; };
    hooks.beginEnding = [this] { events.push_back("beginEnding"); };
    hooks.linesCarryCalls = [&] { return carrying; };
    hooks.deactivateEngine = [this] { events.push_back("deactivateEngine"); };
    hooks.leaveLoop = [this] { events.push_back("leaveLoop"); };
    for (const bool finishes : {true, false}) {
        SCOPED_TRACE(finishes ? "the attempt ends" : "the attempt outlasts the bound");
        IdleHandler ending;
        ending.SetHooks(hooks);
        ending.StartEngineStep();
        events.clear();
        under.engine.Clear();
        carrying = true;
        ASSERT_TRUE(ending.SetEndingMode(IdleHandler::kEnd));
        for (int tick = 0; tick < 3; ++tick) {
            EXPECT_EQ(ending.ServerTick(), IdleHandler::TickOutcome::kLineActive);
        }
        EXPECT_EQ(events, Events{"beginEnding"});
        EXPECT_EQ(under.engine.Count("RunLine(0)"), 6); // both passes of the line step
        EXPECT_EQ(under.engine.Count("DoCommandHandling"), 0);
        if (finishes) {
            carrying = false;
        } else {
            clock.Advance(IdleHandler::kEndingLinesMs + 100);
        }
        (void)ending.ServerTick();
        EXPECT_EQ(events, (Events{"beginEnding", "beginEnding", "deactivateEngine", "leaveLoop"}));
    }
}

TEST_F(IdleLoopTest, EndingAtOnceStillStopsTheEngineAndWritesTheStatusFile) {
    const std::string path = folder.Path("Moltrane.sts");
    ASSERT_TRUE(under.doc.OpenStatusFile(path));
    DocumentUnderTest::AddCall(under.active, "pending");
    idle.StartEngineStep();
    ASSERT_TRUE(idle.SetEndingMode(IdleHandler::kEndAtOnce));
    idle.ServerTick();
    EXPECT_EQ(events, (Events{"deactivateEngine", "stopEngine", "clearStartingProgram", "leaveLoop",
                              "exit(0)"}));
    DocumentUnderTest restarted;
    ASSERT_TRUE(restarted.doc.OnOpenDocument(path));
    EXPECT_EQ(DocumentUnderTest::Texts(restarted.active), std::vector<std::string>{"pending"});
}

TEST_F(IdleLoopTest, EndingAtOnceEndsTheProcessWithExitCodeZero) {
    const std::string path = folder.Path("Moltrane.sts");
    ASSERT_TRUE(under.doc.OpenStatusFile(path));
    EXPECT_EXIT(
        {
            IdleHandler::Hooks hooks;
            hooks.statusDocument = [this] { return &under.doc; };
            idle.SetHooks(std::move(hooks)); // the process's own exit
            DocumentUnderTest::AddCall(under.active, "pending");
            idle.StartEngineStep();
            (void)idle.SetEndingMode(IdleHandler::kEndAtOnce);
            idle.ServerTick();
            std::_Exit(3); // not reached
        },
        ::testing::ExitedWithCode(0), "");
    DocumentUnderTest restarted;
    ASSERT_TRUE(restarted.doc.OnOpenDocument(path));
    EXPECT_EQ(DocumentUnderTest::Texts(restarted.active), std::vector<std::string>{"pending"});
}

} // namespace
