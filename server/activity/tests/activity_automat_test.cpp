// The line activity automaton against scripted providers on the test's
// clock: whole runs from the first call to an empty active list, with what
// the line asked of the providers, what became of the calls, and the line
// failures.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/activity/activity_automat.h"
#include "server/activity/tests/support/line_run.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace line_test {
namespace {

// --- whole runs -------------------------------------------------------------

struct RunCase {
    // Becomes the last part of the test's name through the generator below, so it must be unique
    // in the suite and made of characters that a test name may hold.
    const char* name;
    // One step per connect: delay in milliseconds, result code, text. A connect that finds no step
    // left succeeds, which is how a retry comes through.
    std::vector<ScriptStep> connect;
    std::vector<ScriptStep> send;
    std::uint16_t finalState;
    // The code the call carries into the log: 0 for a sent call, otherwise the code of the failure
    // that ended it.
    std::int32_t finalResult;
    // What the provider was asked, in exact order; one entry more or less fails the run.
    std::vector<std::string> journal;
};

// Each case scripts provider "a" alone and leaves the rest of the fixture as it is, so the runs
// differ in nothing but the script.
class ScriptedRuns : public LineRun, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ScriptedRuns, EndWithTheCallInItsStateAndNothingLeft) {
    const RunCase& run = GetParam();
    a->connect.assign(run.connect.begin(), run.connect.end());
    a->send.assign(run.send.begin(), run.send.end());
    engine.AddCall("A", kTypeA);

    // An assertion, since the checks below read the call from the log and mean nothing before the
    // run has come to rest.
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedState("A"), run.finalState);
    EXPECT_EQ(LoggedResult("A"), run.finalResult);
    EXPECT_THAT(a->journal, ElementsAreArray(run.journal));
    // The line must end with neither a provider nor a call in hand: live is 0 again, the call
    // pointer is empty and the status is back at ready.
    EXPECT_EQ(a->live, 0);
    EXPECT_FALSE(line->GetCall().IsAlive());
    EXPECT_EQ(line->GetStatus(), CActivityAutomat::kStatusReady);
}

// The codes decide how a run goes on: 11 and 18 lead to a second "create", 29 ends the call after
// the first "delete". A connect that failed has no "complete", as there was no connection to book.
// A failed send does have one, so SendFailureRetried shows "complete A" twice, once for each
// connection.
INSTANTIATE_TEST_SUITE_P(
    Line, ScriptedRuns,
    ::testing::Values(RunCase{"Success",
                              {},
                              {},
                              kCallSent,
                              0,
                              {"create", "connect", "send A", "after A", "disconnect", "complete A",
                               "delete"}},
                      // No connection (retried after the send retry interval), then sent.
                      RunCase{"ConnectFailureRetried",
                              {{500, 11, "no carrier"}},
                              {},
                              kCallSent,
                              0,
                              {"create", "connect", "release A", "delete", "create", "connect",
                               "send A", "after A", "disconnect", "complete A", "delete"}},
                      // A failure without retry ends the call.
                      RunCase{"ConnectFailureFinal",
                              {{500, 29, "unknown"}},
                              {},
                              kCallFailed,
                              29,
                              {"create", "connect", "release A", "delete"}},
                      // The send fails, the connection is dropped and booked; the retry sends.
                      RunCase{"SendFailureRetried",
                              {},
                              {{1000, 18, "transmission"}},
                              kCallSent,
                              0,
                              {"create", "connect", "send A", "release A", "disconnect", "abort",
                               "disconnect", "complete A", "delete", "create", "connect", "send A",
                               "after A", "disconnect", "complete A", "delete"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// The connect reports no error and yet there is no connection. The line must not go on to the send
// but end the call with a result of its own, 34.
TEST_F(LineRun, ConnectWithoutConnectionEndsTheCallWith34) {
    a->connectLeavesUnconnected = true;
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedResult("A"), 34);
    EXPECT_EQ(a->live, 0);
}

// All three calls are due before the first step, so the line finds B and C waiting when A is done.
// The limit of 3 lets them share one "connect" and one "disconnect", and the single "complete"
// names A, the call the connection was made for.
TEST_F(LineRun, SeveralCallsGoOnOneConnectionBookedToTheFirst) {
    a->maxCallsPerConnection = 3;
    engine.AddCall("A", kTypeA);
    engine.AddCall("B", kTypeA);
    engine.AddCall("C", kTypeA);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_THAT(a->journal,
                ElementsAre("create", "connect", "send A", "after A", "send B", "after B", "send C",
                            "after C", "disconnect", "complete A", "delete"));
    for (const char* text : {"A", "B", "C"}) {
        EXPECT_EQ(LoggedState(text), kCallSent) << text;
    }
    // Counted by calls, not by connections: one connection, three calls.
    EXPECT_EQ(engine.sentCalls, 3);
}

// The limit is left as the fixture sets it. The provider outlives the hang-up: one "create" and
// one "delete" enclose two connections, each booked to its own call.
TEST_F(LineRun, AProviderWithOneCallPerConnectionHangsUpAfterEach) {
    engine.AddCall("A", kTypeA);
    engine.AddCall("B", kTypeA);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_THAT(a->journal,
                ElementsAre("create", "connect", "send A", "after A", "disconnect", "complete A",
                            "connect", "send B", "after B", "disconnect", "complete B", "delete"));
}

// A limit of 5 leaves room for a second call, so it is the other type and not the count that ends
// the connection. Each provider keeps its own journal, so the order between the two is not checked
// here.
TEST_F(LineRun, AnotherTypeReleasesTheProviderAndBooksItsConnection) {
    a->maxCallsPerConnection = 5;
    engine.AddCall("A", kTypeA);
    engine.AddCall("B", kTypeB);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_THAT(a->journal, ElementsAre("create", "connect", "send A", "after A", "disconnect",
                                        "complete A", "delete"));
    EXPECT_THAT(b->journal, ElementsAre("create", "connect", "send B", "after B", "disconnect",
                                        "complete B", "delete"));
    EXPECT_EQ(LoggedState("A"), kCallSent);
    EXPECT_EQ(LoggedState("B"), kCallSent);
}

TEST_F(LineRun, ALostConnectionIsStillDisconnectedAndBooked) {
    // After the send the connection is gone, but not cleanly hung up.
    a->maxCallsPerConnection = 5;
    // The limit of 5 would allow B on the same connection; that B needs a second "connect" shows
    // that the line noticed the loss. The "disconnect" before "complete A" shows that a lost
    // connection still gets its hang-up.
    a->sendDropsConnection = true;
    engine.AddCall("A", kTypeA);
    engine.AddCall("B", kTypeA);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_THAT(a->journal,
                ElementsAre("create", "connect", "send A", "after A", "disconnect", "complete A",
                            "connect", "send B", "after B", "disconnect", "complete B", "delete"));
}

// Here the connection is already hung up when the send returns. The journal therefore has no
// "disconnect", unlike after a lost connection, but "complete A" must still come or the connection
// would go unbooked.
TEST_F(LineRun, AConnectionTheServiceEndedIsBookedToo) {
    a->sendHangsUp = true;
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_THAT(a->journal,
                ElementsAre("create", "connect", "send A", "after A", "complete A", "delete"));
}

TEST_F(LineRun, ACallNoAttemptCanBeginFromIsLeftToTheEngine) {
    // Between Idle and Activate the call went on to wait in process (as an
    // acknowledgement may do): the line lets go of it instead of stepping on.
    const auto call = engine.AddCall("A", kTypeA);
    // In this state the line has picked its call but made no provider yet, so the change of state
    // below comes before anything that would have to be undone.
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kActivate));
    call->m_state = kCallInProcess;
    Step();
    EXPECT_FALSE(line->GetCall().IsAlive());
    EXPECT_TRUE(line->IsInState(CActivityAutomat::kIdle));
    // Letting go must not write a state: the call stays as it was set, and the empty journal shows
    // that no provider was made for it.
    EXPECT_EQ(call->m_state, kCallInProcess);
    EXPECT_TRUE(a->journal.empty());
}

// Both factories return null, yet the results differ: type 77 ends with 29, while type 78 ends
// with 6 because ISDN is not available. A line that cannot make a provider must end the call, or
// it would stay in the active list and the run would not come to rest.
TEST_F(LineRun, ACallWithoutCreatableProviderEnds) {
    engine.providers.Register(77, {"Not creatable", 0, 2, [] { return nullptr; }});
    engine.AddCall("unknown", 77);
    engine.providers.Register(78, {"ISDN", 0, 4 | 2, [] { return nullptr; }});
    engine.isdnAvailable = false;
    engine.AddCall("isdn", 78);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedResult("unknown"), 29);
    EXPECT_EQ(LoggedResult("isdn"), 6);
}

// The provider is asked before the line connects, so a refusal costs no connection: no "connect",
// no "send" and nothing booked. Its code 23 reaches the log unchanged.
TEST_F(LineRun, ARefusedCallEndsWithTheProvidersReason) {
    a->refuseCheck = 23;
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedResult("A"), 23);
    EXPECT_THAT(a->journal, ElementsAre("create", "refuse A", "disconnect", "delete"));
}

TEST_F(LineRun, ADeliveryStateQueryReplacesTheSend) {
    const auto call = engine.AddCall("A", kTypeA);
    // Set before the first step, so the line meets the call in this state when it picks it. The
    // journal then has "query A" where "send A" and "after A" would stand, on a connection that is
    // booked as usual.
    call->m_state = kCallWaitingAfterLineFailure;
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedResult("A"), 0);
    EXPECT_THAT(a->journal,
                ElementsAre("create", "connect", "query A", "disconnect", "complete A", "delete"));
}

// --- time-outs ----------------------------------------------------------------

TEST_F(LineRun, AnEndlessSendIsEndedWithAResultAndTheCallRetried) {
    // A send retry period longer than the guard, so that the call is retried.
    EngineSettings timing;
    timing.callTiming[0] = 7200;
    engine.model.SetSettings(timing);
    // The scripted send would finish a minute after the guard, so the guard is what ends it. The
    // step is used up by the first attempt, and the second send succeeds.
    a->send.push_back({CActivityAutomat::kSendGuardMs + 60000, 0, ""});
    const auto call = engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kSend));
    // The limit lies only one second beyond the guard, far short of the scripted end of the send.
    ASSERT_TRUE(
        RunUntilInState(CActivityAutomat::kDisconnect, CActivityAutomat::kSendGuardMs + 1000));
    // The call is let go before the hang-up begins: it already waits for its retry, with code 18,
    // while the line still has the connection to close and book.
    EXPECT_FALSE(line->GetCall().IsAlive());
    EXPECT_EQ(call->m_state, kCallRetry);
    EXPECT_EQ(call->m_result.GetCode(), 18);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedState("A"), kCallSent);
    EXPECT_THAT(a->journal, ElementsAre("create", "connect", "send A", "release A", "disconnect",
                                        "complete A", "delete", "create", "connect", "send A",
                                        "after A", "disconnect", "complete A", "delete"));
}

TEST_F(LineRun, AProviderThatCannotHangUpIsDroppedAfterTheGuard) {
    // The hang-up would take ten times the guard, while the run below gets the guard and one
    // second more. It can only come to rest if the line stops waiting, and even then it must book
    // the connection and delete the provider.
    a->disconnect.push_back({CActivityAutomat::kDisconnectGuardMs * 10, 0, ""});
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kDisconnect));
    ASSERT_TRUE(RunUntilQuiet(CActivityAutomat::kDisconnectGuardMs + 1000));
    EXPECT_THAT(a->journal, ElementsAre("create", "connect", "send A", "after A", "disconnect",
                                        "complete A", "delete"));
    EXPECT_EQ(LoggedState("A"), kCallSent);
}

TEST_F(LineRun, TheCallDeadlinePassingWhileConnectingEndsTheCall) {
    // The connect would take an hour, longer than the call may live. The call ends with 14 instead
    // of being retried, and no provider is left over.
    a->connect.push_back({3600000, 0, ""});
    engine.AddCall("A", kTypeA);
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedResult("A"), 14);
    EXPECT_EQ(a->live, 0);
}

// The check would take an hour, so the guard has to end it. A check that gave no answer says
// nothing about the port, so no line failure may be set or cleared.
TEST_F(LineRun, AHangingPortCheckIsDroppedWithoutFailure) {
    engine.settings.checkPorts = true;
    check->delayMs = 3600000;
    ASSERT_TRUE(RunUntilInState(CActivityAutomat::kCheckPorts, 2000));
    // The first step in the state starts the check; the status shows it from then on.
    Step();
    EXPECT_EQ(line->GetStatus(), CActivityAutomat::kStatusCheckingPort);
    ASSERT_TRUE(
        RunUntilInState(CActivityAutomat::kIdle, CActivityAutomat::kCheckPortsGuardMs + 1000));
    EXPECT_FALSE(line->HasPortCheck());
    EXPECT_TRUE(engine.failureChanges.empty());
    // The next check comes a period later, not at once.
    check->delayMs = 0;
    // Brackets the period of 120 seconds: nothing in the first 110, then a check within the next
    // 20.
    EXPECT_FALSE(RunUntilInState(CActivityAutomat::kCheckPorts, 110000));
    EXPECT_TRUE(RunUntilInState(CActivityAutomat::kCheckPorts, 20000));
}

// --- abort in every state ---------------------------------------------------

struct AbortCase {
    const char* name;
    // Where the line stands when Abort is called; the test fails if the run does not get there.
    std::int32_t state;
    // Runs before the first step. It scripts delays long enough to keep the line in the wanted
    // state, and adds the calls.
    std::function<void(LineRun&)> setUp;
    // The state of call "A" at the end; -1: no call in the run.
    std::int32_t callState;
    // Abort only after the state's first step (its provider is at work).
    bool settled = false;
};

// One case per state, as each holds something else that an abort has to give back: a call, a
// provider, a connection, a sign wait or a port check.
class AbortRuns : public LineRun, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortRuns, LeaveNothingBehind) {
    const AbortCase& run = GetParam();
    run.setUp(*this);
    ASSERT_TRUE(RunUntilInState(run.state)) << run.name;
    // This step starts the state's work without ending it. WaitSign asks for it, so that there is
    // a wait under way to abort.
    if (run.settled) {
        Step();
        ASSERT_TRUE(line->IsInState(run.state));
    }
    line->Abort();
    // Cases without a call have no log entry to look at; for them the line has to find its way
    // back to Idle.
    if (run.callState < 0) {
        // Back to the line's idle work, the aborted helper gone, no failure.
        ASSERT_TRUE(RunUntilInState(CActivityAutomat::kIdle, 600000));
        EXPECT_FALSE(line->HasPortCheck());
        // The journal is empty when the case used no sign provider, as with CheckPorts. Otherwise
        // the provider must have been told to abort and then be gone.
        if (!sign->journal.empty()) {
            EXPECT_THAT(sign->journal, ::testing::Contains("abort"));
            EXPECT_THAT(sign->journal, ::testing::Contains("delete"));
        }
        // An abort says nothing about the line's health, so no failure may change.
        EXPECT_TRUE(engine.failureChanges.empty());
        return;
    }
    ASSERT_TRUE(RunUntilQuiet());
    EXPECT_EQ(LoggedState("A"), run.callState);
    EXPECT_EQ(a->live, 0);
    EXPECT_FALSE(line->GetCall().IsAlive());
}

// Adds one step to each script, so the delays hold for one attempt only. Steps that a case has put
// in before this call are used first.
void OneCall(LineRun& fixture, std::uint32_t connectMs, std::uint32_t sendMs,
             std::uint32_t disconnectMs) {
    auto& run = fixture;
    run.a->connect.push_back({connectMs, 0, ""});
    run.a->send.push_back({sendMs, 0, ""});
    run.a->disconnect.push_back({disconnectMs, 0, ""});
    run.engine.AddCall("A", kTypeA);
}

// Only an abort that meets an unsent call gives kCallAborted. In Disconnect and Connected call A
// has already gone out, and in Idle and Error the line carries none, so A still ends as sent.
INSTANTIATE_TEST_SUITE_P(
    Line, AbortRuns,
    ::testing::Values(
        // Nothing is carried in Idle: the call goes its way.
        AbortCase{"Idle", CActivityAutomat::kIdle, [](LineRun& run) { OneCall(run, 0, 0, 0); },
                  kCallSent},
        AbortCase{"Activate", CActivityAutomat::kActivate,
                  [](LineRun& run) { OneCall(run, 0, 0, 0); }, kCallAborted},
        AbortCase{"Connecting", CActivityAutomat::kConnecting,
                  [](LineRun& run) { OneCall(run, 5000, 0, 0); }, kCallAborted},
        AbortCase{"Send", CActivityAutomat::kSend, [](LineRun& run) { OneCall(run, 0, 5000, 0); },
                  kCallAborted},
        // The call was sent before the hang-up.
        AbortCase{"Disconnect", CActivityAutomat::kDisconnect,
                  [](LineRun& run) { OneCall(run, 0, 0, 5000); }, kCallSent},
        // The call deadline passed while connecting: the line aborts itself.
        AbortCase{"Abort", CActivityAutomat::kAbort,
                  [](LineRun& run) { OneCall(run, 3600000, 0, 0); }, kCallFailed},
        // After a failed connect the call waits for its retry.
        AbortCase{"Error", CActivityAutomat::kError,
                  [](LineRun& run) {
                      // Must come before OneCall: the first connect then fails with 11, and the
                      // step that OneCall adds lets the retry through.
                      run.a->connect.push_back({0, 11, ""});
                      OneCall(run, 0, 0, 0);
                  },
                  kCallSent},
        AbortCase{"GetStatus", CActivityAutomat::kGetStatus,
                  [](LineRun& run) {
                      auto& fixture = run;
                      fixture.a->query.push_back({5000, 0, ""});
                      OneCall(run, 0, 0, 0);
                      // Only possible after OneCall, which puts the call into the active list; A
                      // is the first entry.
                      fixture.engine.active.GetAt(0)->m_state = kCallWaitingAfterLineFailure;
                  },
                  kCallAborted},
        AbortCase{"Connected", CActivityAutomat::kConnected,
                  [](LineRun& run) {
                      auto& fixture = run;
                      // The limit of 2 and the second call keep the connection open after A; with
                      // one call per connection the line would hang up at once.
                      fixture.a->maxCallsPerConnection = 2;
                      OneCall(run, 0, 0, 0);
                      fixture.engine.AddCall("B", kTypeA);
                  },
                  kCallSent},
        AbortCase{"WaitSign", CActivityAutomat::kWaitSign,
                  [](LineRun& run) {
                      auto& fixture = run;
                      // Mode 2 makes an idle line wait for sign calls without a reason from any
                      // call, so the case needs none.
                      fixture.engine.settings.signModeLine = 2;
                      fixture.sign->waitSign.push_back({3600000, 0, ""});
                  },
                  -1, true},
        AbortCase{"ReceiveSign", CActivityAutomat::kReceiveSign,
                  [](LineRun& run) {
                      auto& fixture = run;
                      fixture.engine.settings.signModeLine = 2;
                      // The wait ends after one second with a caller, whose handling then takes an
                      // hour and holds the line in the state.
                      fixture.sign->waitSign.push_back({1000, 0, ""});
                      fixture.sign->callerMs = 3600000;
                  },
                  -1},
        AbortCase{"CheckPorts", CActivityAutomat::kCheckPorts,
                  [](LineRun& run) {
                      auto& fixture = run;
                      fixture.engine.settings.checkPorts = true;
                      // A minute is long enough to be still open when the abort comes.
                      fixture.check->delayMs = 60000;
                  },
                  -1}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace line_test
