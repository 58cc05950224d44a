// What the line tells of itself (kind, state value), what its port checks
// and connects do to the line failures, and when it waits for sign calls or
// leaves calls to other lines.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"

#include "server/activity/activity_automat.h"
#include "server/activity/tests/support/line_run.h"

using ::testing::ElementsAre;

namespace line_test {
namespace {

struct KindCase {
    std::int32_t port;
    bool gsm;
    bool tetra;
    bool davedez;
    // The value GetLineKind must give for the setup above.
    int kind;
};

class LineKinds : public LineRun, public ::testing::WithParamInterface<KindCase> {};

TEST_P(LineKinds, FollowThePortAndTheModemFlags) {
    const KindCase& kind = GetParam();
    // The setup is changed after the fixture is built, and the line must answer from the values as
    // they now stand.
    CLineSetup& setup = engine.lines[0];
    setup.m_port = kind.port;
    setup.m_gsm = kind.gsm;
    setup.m_tetra = kind.tetra;
    setup.m_davedez = kind.davedez;
    EXPECT_EQ(line->GetLineKind(), kind.kind);
    // Kind 0 is what makes a line unusable; with the other kinds the condition stays 0, as no
    // failure is set.
    EXPECT_EQ(line->GetRunCondition(), kind.kind == 0 ? CActivityAutomat::kRunUnusable : 0);
}

// The port is looked at before the flags: 0, -1 and -2 give their kind even with m_gsm set. On
// port 3 the flags build on each other: 16 with m_gsm, 512 with m_tetra added, 1024 with m_davedez
// as well.
INSTANTIATE_TEST_SUITE_P(
    Line, LineKinds,
    ::testing::Values(KindCase{0, true, false, false, 0}, KindCase{-1, false, false, false, 4},
                      KindCase{-2, true, false, false, 4}, KindCase{3, false, false, false, 2},
                      KindCase{3, true, false, false, 16}, KindCase{3, true, true, false, 512},
                      KindCase{3, true, true, true, 1024},
                      // The network port is no serial port.
                      KindCase{-99, true, false, false, 2}));

// The failures are set from 2 down to 0 and none is cleared between. Each new value therefore
// shows that the lowest number set wins over the others.
TEST_F(LineRun, TheStateValueShowsTheFirstLineFailure) {
    CFailure& failures = *engine.failures.GetAt(0);
    EXPECT_EQ(line->GetRunCondition(), CActivityAutomat::kStatusReady);
    failures.SetFailure(2, 9, "");
    EXPECT_EQ(line->GetRunCondition(), CActivityAutomat::kRunFailure2);
    failures.SetFailure(1, 7, "");
    EXPECT_EQ(line->GetRunCondition(), CActivityAutomat::kRunFailure1);
    failures.SetFailure(0, 6, "");
    EXPECT_EQ(line->GetRunCondition(), CActivityAutomat::kRunFailure0);
    // A line beyond the failure sets shows its status.
    engine.lines.emplace_back(1);
    engine.lines[1].m_port = 2;
    CActivityAutomat second(engine);
    second.Start(1);
    EXPECT_EQ(second.GetRunCondition(), CActivityAutomat::kStatusReady);
}

TEST_F(LineRun, ALineWithoutPortDoesNothing) {
    engine.lines[0].m_port = 0;
    engine.AddCall("A", kTypeA);
    // A fixed number of steps, as the active list does not become empty here.
    for (int step = 0; step < 100; ++step) {
        Step();
    }
    EXPECT_TRUE(a->journal.empty());
    // The call is not failed for want of a port; it stays in the list, where another line could
    // take it.
    EXPECT_EQ(engine.active.GetCount(), 1);
    EXPECT_TRUE(line->IsInState(CActivityAutomat::kIdle));
}

// A call, a port check and a sign wait are all due at once, so each of the three empty journals
// shows one thing that the lock holds back.
TEST_F(LineRun, PortLockKeepsTheIdleLineFromCallsChecksAndSignWaits) {
    engine.portLock = 1;
    engine.settings.checkPorts = true;
    engine.settings.signModeLine = 2;
    engine.AddCall("A", kTypeA);
    for (int step = 0; step < 300; ++step) {
        Step();
    }
    EXPECT_TRUE(a->journal.empty());
    EXPECT_TRUE(check->journal.empty());
    EXPECT_TRUE(sign->journal.empty());
    // The line needs no restart: it asks for the lock again in its later steps and takes the
    // waiting call.
    engine.portLock = 0;
    engine.settings.checkPorts = false;
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedState("A"), kCallSent);
}

TEST_F(LineRun, IsActiveWhileTheLineWorks) {
    EXPECT_FALSE(line->IsActive());
    // Five seconds keep the line connecting while its status is looked at.
    a->connect.push_back({5000, 0, ""});
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kConnecting));
    // Entering the state does not yet start the connect; this step does, and the status follows.
    Step();
    EXPECT_EQ(line->GetStatus(), CActivityAutomat::kStatusConnecting);
    EXPECT_TRUE(line->IsActive());
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_FALSE(line->IsActive());
    // Every status went to the engine, in order, beginning at ready.
    ASSERT_FALSE(engine.statuses.empty());
    EXPECT_EQ(engine.statuses.front().second, CActivityAutomat::kStatusReady);
    // The line's own count must match the updates the engine received, so none was lost or counted
    // without being sent.
    EXPECT_EQ(line->GetStatusChanges(), static_cast<std::int32_t>(engine.statuses.size()));
}

// --- line failures ------------------------------------------------------------

struct CheckCase {
    // The code the scripted check ends with; it decides which failure is set.
    std::int32_t result;
    bool checkLines;
    bool lineCheck; // the line check is due at this check
    // Failures set before the check, to show which ones the result clears.
    std::vector<int> before;
    // The failures that must be set afterwards, in rising order, as the test collects them.
    std::vector<int> after;
};

class PortCheckResults : public LineRun, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(PortCheckResults, SetAndClearTheLineFailures) {
    const CheckCase& run = GetParam();
    CFailure& failures = *engine.failures.GetAt(0);
    for (const int id : run.before) {
        // The value 99 is not among the check results, so an old failure can be told from one that
        // the check has set.
        failures.SetFailure(id, 99, "before");
    }
    engine.settings.checkPorts = true;
    engine.settings.checkLines = run.checkLines;
    check->result = run.result;
    if (run.lineCheck) {
        // Moves the clock past the first line check's due time, so that the very first port check
        // already includes it.
        clock.Advance(CActivityAutomat::kFirstLineCheckMs + kStepMs);
    }
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kCheckPorts, 5000));
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kIdle, 5000));
    // Exactly one check, or the failures below could come from more than one result.
    ASSERT_EQ(check->journal.size(), 1U);
    EXPECT_EQ(check->journal[0], run.lineCheck ? "start 0 with line check" : "start 0");
    std::vector<int> after;
    for (int id = 0; id < 3; ++id) {
        if (failures.IsSet(id)) {
            after.push_back(id);
        }
    }
    EXPECT_EQ(after, run.after) << "result " << run.result;
    for (const int id : run.after) {
        // Only failures new since the check must carry its result. One that was set before may
        // keep its old value, as in the case with result 3, and is not compared.
        if (std::find(run.before.begin(), run.before.end(), id) == run.before.end()) {
            EXPECT_EQ(failures.GetValue(id), run.result);
        }
    }
}

// Results 0 and 134 clear, 28 sets nothing, and the others set one failure and clear the rest: 9
// turns {0, 1} into {2}. Result 4 depends on the line check: it sets failure 1 without one and
// failure 2 with one.
INSTANTIATE_TEST_SUITE_P(
    Line, PortCheckResults,
    ::testing::Values(CheckCase{0, false, false, {0, 1, 2}, {}},
                      // Failure 2 stays until a line check has run.
                      CheckCase{0, true, false, {0, 1, 2}, {2}},
                      CheckCase{0, true, true, {0, 1, 2}, {}},
                      CheckCase{134, false, false, {0, 1}, {}}, CheckCase{6, false, false, {}, {0}},
                      CheckCase{7, false, false, {0}, {1}}, CheckCase{35, false, false, {}, {1}},
                      CheckCase{9, false, false, {0, 1}, {2}}, CheckCase{28, true, false, {}, {}},
                      CheckCase{47, true, true, {}, {2}}, CheckCase{4, false, false, {}, {1}},
                      CheckCase{4, true, true, {}, {2}}, CheckCase{3, false, false, {0}, {0}}));

// A line check has no run of its own but goes along with a port check. It falls due after 10
// seconds, yet is made only with the second port check, about 120 seconds in, as the journal's
// second entry shows.
TEST_F(LineRun, TheFirstChecksComeEarlyThenAtTheirPeriods) {
    engine.settings.checkPorts = true;
    engine.settings.checkLines = true;
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kCheckPorts, 1200));
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kIdle, 1000));
    // The line check is due 10 s after the start; the port check at its period.
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kCheckPorts, 125000));
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kIdle, 1000));
    EXPECT_THAT(check->journal, ElementsAre("start 0", "start 0 with line check"));
}

TEST_F(LineRun, WithoutChecksThePortTimerOnlyEndsTheSignWaitHoldOff) {
    // A sign wait that fails starts the hold-off of one check period.
    // Past the first expiry of the port timer, which now only paces it.
    clock.Advance(2000);
    engine.settings.signModeLine = 2;
    // The wait fails at once with 13. As it ended by itself, the journal has "delete" without an
    // "abort" before it.
    sign->waitSign.push_back({0, 13, "no ring"});
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kWaitSign));
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kIdle));
    EXPECT_THAT(sign->journal, ElementsAre("create", "wait", "delete"));
    // No new wait within the hold-off, a new one after it, no check ever.
    EXPECT_FALSE(RunUntilInState(CActivityAutomat::kWaitSign, 110000));
    // The hold-off ends between 110 and 130 seconds, which fits the default period of 120.
    EXPECT_TRUE(RunUntilInState(CActivityAutomat::kWaitSign, 20000));
    EXPECT_TRUE(check->journal.empty());
}

TEST_F(LineRun, AFailedConnectSetsAndASuccessClearsTheLineFailures) {
    // A connect that ends with 6 sets failure 0, just as a port check with that result does. The
    // step is used up by it, so the retry succeeds.
    a->connect.push_back({0, 6, "no port"});
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kError));
    EXPECT_TRUE(engine.failures.GetAt(0)->IsSet(0));
    EXPECT_EQ(engine.failures.GetAt(0)->GetValue(0), 6);
    EXPECT_TRUE(engine.lines[0].GetFullInitRequest());
    // Reset by hand, so that the last look at it shows whether the successful retry has raised the
    // request again.
    engine.lines[0].SetFullInitRequest(false);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_FALSE(engine.failures.GetAt(0)->IsSet(0));
    EXPECT_FALSE(engine.lines[0].GetFullInitRequest());
    EXPECT_EQ(LoggedState("A"), kCallSent);
}

// A line can only leave a call to others when there are others, so this fixture is built for two
// lines. Only the first is stepped against the call here.
class TwoLines : public LineRun {
public:
    TwoLines() : LineRun(2) {}
};

TEST_F(TwoLines, ALineWithAFailureLeavesCallsToTheOthers) {
    engine.settings.checkPorts = true;
    check->result = 6;
    // Set before the first step; otherwise the line could take the call before its first port
    // check had found the failure.
    engine.failures.GetAt(0)->SetFailure(0, 6, "");
    engine.AddCall("A", kTypeA);
    for (int step = 0; step < 200; ++step) {
        Step();
    }
    EXPECT_TRUE(a->journal.empty());
    // The checks must go on while the failure stands, as a good result is what brings the line
    // back.
    EXPECT_FALSE(check->journal.empty());
    EXPECT_EQ(line->GetRunCondition(), CActivityAutomat::kRunFailure0);
    // With the port well again the line takes the call.
    check->result = 0;
    // Needs two things in turn: the next check ends with 0 and clears failure 0, then the line
    // takes the call.
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedState("A"), kCallSent);
}

// A call taken at ready reaches its connect without the engine pausing
// between the steps; an idle line with nothing to take asks for no haste.
TEST_F(LineRun, ALineThatTakesACallAtReadyWantsItsNextStepAtOnce) {
    engine.settings.checkPorts = false;
    // Several steps, so that the early steps after the start are covered as well as later ones.
    for (int step = 0; step < 5; ++step) {
        Step();
        EXPECT_FALSE(line->IsActive());
    }
    a->connect.push_back({5000, 0, ""});
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kActivate));
    // The status alone does not tell that a call was taken: it is still ready here, while IsActive
    // is already true. An engine going by the status would pause before the connect.
    EXPECT_EQ(line->GetStatus(), CActivityAutomat::kStatusReady);
    EXPECT_TRUE(line->IsActive());
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kConnecting));
    ASSERT_TRUE(RunUntilQuiet());
    Step();
    EXPECT_FALSE(line->IsActive());
}

// --- sign calls -----------------------------------------------------------------

TEST_F(LineRun, ASignOnlyLineTakesNoCallAndWaitsForSignCalls) {
    // With usage 1 the due call stays untouched, and mode 2 sends the line into the wait instead.
    // The scripted wait of an hour keeps it there for the whole loop.
    engine.lines[0].m_usage = 1;
    engine.settings.signModeLine = 2;
    sign->waitSign.push_back({3600000, 0, ""});
    engine.AddCall("A", kTypeA);
    for (int step = 0; step < 100; ++step) {
        Step();
    }
    EXPECT_TRUE(a->journal.empty());
    EXPECT_TRUE(line->IsInState(CActivityAutomat::kWaitSign));
    EXPECT_EQ(line->GetStatus(), CActivityAutomat::kStatusWaitingForSign);
    // Waiting for a ring is no work that needs quick steps, so the line does not count as active,
    // unlike while connecting.
    EXPECT_FALSE(line->IsActive());
}

// The line's usage goes before the engine's mode 2: not even a sign provider is created.
TEST_F(LineRun, ALineWithUsage2NeverWaitsForSignCalls) {
    engine.lines[0].m_usage = 2;
    engine.settings.signModeLine = 2;
    for (int step = 0; step < 100; ++step) {
        Step();
    }
    EXPECT_TRUE(sign->journal.empty());
}

TEST_F(LineRun, ACallerIsHandledAndTheLineWaitsAgain) {
    engine.settings.signModeLine = 2;
    // The ring comes after one second and the caller stays for five, so both states last long
    // enough to be seen.
    sign->waitSign.push_back({1000, 0, ""});
    sign->callerMs = 5000;
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kReceiveSign, 5000));
    Step();
    EXPECT_EQ(line->GetStatus(), CActivityAutomat::kStatusReceivingSign);
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kIdle, 10000));
    // No "abort" here, as the wait ended with a caller and was not broken off.
    EXPECT_THAT(sign->journal, ElementsAre("create", "wait", "delete"));
    // A handled caller starts no hold-off: the line waits again within a second, while after a
    // failed wait it takes a whole check period.
    EXPECT_TRUE(RunUntilInState(CActivityAutomat::kWaitSign, 1000));
}

TEST_F(LineRun, TheSignWaitGivesWayToACall) {
    engine.settings.signModeLine = 2;
    sign->waitSign.push_back({3600000, 0, ""});
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kWaitSign));
    // Gets the wait under way before the call arrives, so that there is something to break off.
    Step();
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kActivate, 5000));
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kSend, 5000));
    // Checked in Send: by then the sign provider has been aborted and deleted, and no new wait has
    // begun beside the call.
    EXPECT_THAT(sign->journal, ElementsAre("create", "wait", "abort", "delete"));
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedState("A"), kCallSent);
}

TEST_F(LineRun, AnIncomingCallWhileConnectingSwitchesToTheSignWait) {
    engine.settings.signModeLine = 2;
    // Code 19 is no ordinary connect failure: the line drops the provider, puts the call back for
    // a retry and turns to the sign wait so that the caller can be answered.
    a->connect.push_back({0, 19, "ring"});
    sign->waitSign.push_back({3600000, 0, ""});
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kConnecting, 5000));
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kWaitSign, 5000));
    EXPECT_EQ(a->live, 0);
    EXPECT_EQ(engine.active.GetAt(0)->m_state, kCallRetry);
    // The call due again takes the line back from the wait.
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedState("A"), kCallSent);
    // Guards the range below, which needs four entries. More may follow, as mode 2 lets the line
    // wait again after the call, so only the first wait is compared.
    ASSERT_GE(sign->journal.size(), 4U);
    EXPECT_THAT(std::vector<std::string>(sign->journal.begin(), sign->journal.begin() + 4),
                ElementsAre("create", "wait", "abort", "delete"));
}

// --- life cycle -------------------------------------------------------------

TEST_F(LineRun, RestartAndStopDropProvidersAndBookTheConnection) {
    a->send.push_back({5000, 0, ""});
    // A limit of 2 with B waiting keeps the connection open after A, so the restart meets a
    // provider with a connection not yet booked.
    a->maxCallsPerConnection = 2;
    engine.AddCall("A", kTypeA);
    engine.AddCall("B", kTypeA);
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kSend));
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kConnected));
    // No step follows before the checks: Restart itself must hang up, book the connection to A and
    // delete the provider. B was not begun and goes out in the next run.
    line->Restart();
    EXPECT_FALSE(line->HasProvider());
    EXPECT_EQ(a->live, 0);
    EXPECT_THAT(a->journal, ElementsAre("create", "connect", "send A", "after A", "disconnect",
                                        "complete A", "delete"));
    EXPECT_TRUE(line->IsInState(CActivityAutomat::kIdle));
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedState("B"), kCallSent);
}

TEST_F(LineRun, TheArrayDeletesAndRestartsInOrder) {
    CActivityAutomatArray lines;
    engine.lines.emplace_back(1);
    engine.lines[1].m_port = 2;
    // One failure set for each line; without it the second line would have none.
    engine.failures.SetSize(2);
    for (int index = 0; index < 2; ++index) {
        auto automat = std::make_unique<CActivityAutomat>(engine);
        automat->Start(index);
        // The array takes over the automaton, so DeleteAll can end its life.
        lines.Add(std::move(automat));
    }
    ASSERT_EQ(lines.GetCount(), 2);
    EXPECT_TRUE(CActivityAutomat::IsValid(lines.GetAt(1)));
    EXPECT_EQ(lines.GetAt(2), nullptr);
    // Kept only to ask IsValid about it after DeleteAll; the object is gone by then and must not
    // be used through this pointer.
    const CActivityAutomat* first = lines.GetAt(0);
    lines.RestartAll();
    EXPECT_TRUE(lines.GetAt(0)->IsInState(CActivityAutomat::kIdle));
    lines.DeleteAll();
    EXPECT_EQ(lines.GetCount(), 0);
    EXPECT_FALSE(CActivityAutomat::IsValid(first));
}

TEST(LineActivitySettingsTest, ReadFromTheSettingsSection) {
    TempFolder folder;
    // Nothing has been written to the profile yet, so the first read has to give the default of
    // every key.
    CProfile profile(folder.Path("moltrane.cfg"));
    LineActivitySettings defaults = ReadLineActivitySettings(profile);
    EXPECT_TRUE(defaults.checkPorts);
    EXPECT_EQ(defaults.checkPortsInterval, 120);
    EXPECT_FALSE(defaults.checkLines);
    EXPECT_EQ(defaults.checkLinesInterval, 1200);
    EXPECT_FALSE(defaults.controlRasService);
    EXPECT_EQ(defaults.signModeLine, 1);
    // Each value differs from its default, so a read that missed the key would show. The two flags
    // are turned in opposite directions, CheckPorts off and CheckLines on.
    ASSERT_TRUE(profile.WriteInt("Settings", "CheckPorts", 0));
    ASSERT_TRUE(profile.WriteInt("Settings", "CheckLines", 1));
    ASSERT_TRUE(profile.WriteInt("Settings", "CheckLinesInterval", 60));
    ASSERT_TRUE(profile.WriteInt("Settings", "SignModeLine", 2));
    const LineActivitySettings read = ReadLineActivitySettings(profile);
    EXPECT_FALSE(read.checkPorts);
    EXPECT_TRUE(read.checkLines);
    EXPECT_EQ(read.checkLinesInterval, 60);
    EXPECT_EQ(read.signModeLine, 2);
}

} // namespace
} // namespace line_test
