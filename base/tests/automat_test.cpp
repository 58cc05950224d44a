/*
 * Drives an automaton step by step through handlers that the tests swap at run time, and checks
 * what each step reports and leaves behind. A step calls the current state's table function, which
 * records the call and then runs the test's script; the script asks for a move, a repeat or a
 * finish. Start has to come before steps can run a handler, and what a handler requests shows up
 * in the return value of that same step. The later tests cover the lifecycle flags, a state id
 * outside the table, a throwing handler and creation through the runtime class.
 */
#include "base/automat.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_trace_viewer.h"

namespace {

// The ids differ from the table positions (10 is at index 0, 20 at index 1), so a test that mixed
// up id and index would fail. kMissing must stay out of kConnectTable.
enum : std::int32_t { kDial = 10, kWait = 20, kHangUp = 30, kMissing = 99 };

// A test automaton: each state's handler runs what the test put in `onState`.
class TestAutomat : public CAutomat {
public:
    // May be empty: the handler then only records its call and asks for nothing, which is how a
    // test observes a step without steering it.
    std::function<void(TestAutomat&, std::int32_t)> onState;
    std::vector<std::int32_t> calls;
    // Runs parallel to calls: entry n tells whether call n was the first run since its state was
    // entered.
    std::vector<bool> firstRuns;
    int onStepCalls = 0;
    int resetCalls = 0;

    void OnStep() override { ++onStepCalls; }
    void Reset() override {
        ++resetCalls;
        CAutomat::Reset();
    }

    // Static, so that the table can hold them without an object. The downcast is valid only
    // because kConnectTable is started on a TestAutomat and on no other CAutomat.
    static void Dial(CAutomat& a) { static_cast<TestAutomat&>(a).Handle(kDial); }
    static void Wait(CAutomat& a) { static_cast<TestAutomat&>(a).Handle(kWait); }
    static void HangUp(CAutomat& a) { static_cast<TestAutomat&>(a).Handle(kHangUp); }

    void Start();

private:
    // The order matters. The call is recorded before the script runs, so a script that throws
    // still counts as a call. The first-run flag is also taken before the script, so a GoState
    // inside it marks the next run and not the present one.
    void Handle(std::int32_t id) {
        calls.push_back(id);
        firstRuns.push_back(TakeStateChanged());
        if (onState) {
            onState(*this, id);
        }
    }
};

// The position in this table is the state index: Dial 0, Wait 1, HangUp 2 and the end record 3.
// Tests below rely on these numbers, so a new record changes their expectations.
const AutomatStateRecord kConnectTable[] = {
    {kDial, &TestAutomat::Dial, "Dial"},
    {kWait, &TestAutomat::Wait, "Wait"},
    {kHangUp, &TestAutomat::HangUp, "HangUp"},
    kAutomatEndState,
};

// Defined outside the class because it needs kConnectTable, which in turn takes the addresses of
// the class's handlers.
void TestAutomat::Start() {
    StartSequence("Connect", kConnectTable);
}

} // namespace

TEST(AutomatTest, ASequenceStartsInItsFirstStateAndStepsMoveOnlyWhenAsked) {
    TestAutomat automat;
    EXPECT_FALSE(automat.IsActive());
    EXPECT_EQ(automat.GetStateName(0), "") << "no table yet";

    automat.Start();
    EXPECT_EQ(automat.resetCalls, 1) << "StartSequence resets through the virtual slot";
    EXPECT_TRUE(automat.IsActive());
    EXPECT_TRUE(automat.IsInState(kDial));
    EXPECT_EQ(automat.GetCurrentStateName(), "Dial");

    // The first step runs the first handler, which sees its first run.
    EXPECT_FALSE(automat.Step());
    EXPECT_EQ(automat.calls, std::vector<std::int32_t>{kDial});
    EXPECT_EQ(automat.firstRuns, std::vector<bool>{true});
    EXPECT_EQ(automat.onStepCalls, 1);

    // A transition is taken at the next step, not at once.
    automat.onState = [](TestAutomat& a, std::int32_t id) {
        // Only Dial asks for a move. The step that runs Dial returns true, and the one that then
        // runs Wait returns false because nothing was requested.
        if (id == kDial) {
            a.GoState(kWait);
        }
    };
    EXPECT_TRUE(automat.Step());
    EXPECT_TRUE(automat.IsInState(kWait));
    EXPECT_EQ(automat.calls.back(), kDial);
    EXPECT_FALSE(automat.Step());
    EXPECT_EQ(automat.calls.back(), kWait);
    EXPECT_TRUE(automat.firstRuns.back());

    // Going to the own state: no progress reported, but a new first run.
    automat.onState = [](TestAutomat& a, std::int32_t) { a.GoState(kWait); };
    EXPECT_FALSE(automat.Step());
    // With the script gone the next two steps only observe: the first still sees the new run
    // caused by GoState(kWait), the second no longer does.
    automat.onState = nullptr;
    EXPECT_FALSE(automat.Step());
    EXPECT_TRUE(automat.firstRuns.back());
    EXPECT_FALSE(automat.Step());
    EXPECT_FALSE(automat.firstRuns.back());

    // RepeatState reports progress; the flag is cleared before the next handler.
    automat.onState = [](TestAutomat& a, std::int32_t) { a.RepeatState(); };
    EXPECT_TRUE(automat.Step());
    automat.onState = nullptr;
    EXPECT_FALSE(automat.Step());
}

TEST(AutomatTest, FinishStopAndReset) {
    TestAutomat automat;
    automat.Start();
    automat.onState = [](TestAutomat& a, std::int32_t) { a.FinishWithError(5, "no carrier"); };
    EXPECT_TRUE(automat.Run());
    EXPECT_FALSE(automat.CanRun());
    EXPECT_EQ(automat.GetResult(), 5);
    EXPECT_EQ(automat.GetErrorText(), "no carrier");

    const auto callsBefore = automat.calls.size();
    EXPECT_TRUE(automat.Run()) << "finished: Run reports it";
    EXPECT_FALSE(automat.Step());
    EXPECT_EQ(automat.calls.size(), callsBefore) << "no handler after the finish";

    // Run returned true for the finished sequence; after Stop no sequence is active and it returns
    // false, although the result 5 is kept.
    automat.Stop();
    EXPECT_FALSE(automat.IsActive());
    EXPECT_FALSE(automat.Run());
    EXPECT_EQ(automat.GetResult(), 5) << "the result stays readable after Stop";
    EXPECT_EQ(automat.GetErrorText(), "no carrier");

    automat.Reset();
    EXPECT_EQ(automat.GetResult(), 0);
    EXPECT_EQ(automat.GetErrorText(), "no carrier") << "Reset leaves the error text";
    // CanRun does not imply an active sequence: it is true here although Stop has ended the
    // sequence.
    EXPECT_TRUE(automat.CanRun());
}

// The flags and what GoState, Step and Abort do in each state of the lifecycle.
TEST(AutomatTest, LifecycleTable) {
    struct Case {
        const char* name;
        std::function<void(TestAutomat&)> setup;
        bool active;
        bool finished;
        // Whether GoState(kHangUp) changes the state index, for a started sequence from 0 to 2.
        bool goStateMoves;
        // No setup calls Step, so a recorded call can only come from the one step made in the
        // loop.
        bool stepRunsHandler;
    };
    const Case cases[] = {
        {"idle after construction", [](TestAutomat&) {}, false, false, false, false},
        {"running", [](TestAutomat& a) { a.Start(); }, true, false, true, true},
        {"finished",
         [](TestAutomat& a) {
             a.Start();
             a.Finish(5);
         },
         true, true, false, false},
        {"finished with error",
         [](TestAutomat& a) {
             a.Start();
             a.FinishWithError(7, "x");
         },
         true, true, false, false},
        {"finished and stopped",
         [](TestAutomat& a) {
             a.Start();
             a.Finish(5);
             a.Stop();
         },
         false, false, false, false},
        {"stopped while running",
         [](TestAutomat& a) {
             a.Start();
             a.Stop();
         },
         false, false, false, false},
        {"abort requested: only the flag",
         [](TestAutomat& a) {
             a.Start();
             a.Abort();
         },
         true, false, true, true},
        {"restarted after an abort",
         [](TestAutomat& a) {
             a.Start();
             a.Abort();
             a.Start();
         },
         true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestAutomat automat;
        c.setup(automat);
        EXPECT_EQ(automat.IsActive(), c.active);
        // Finished is derived from two answers: the sequence is still active but may not run.
        // After Stop the first half is false, so a stopped automaton does not count as finished.
        EXPECT_EQ(automat.IsActive() && !automat.CanRun(), c.finished);

        const int before = automat.GetStateIndex();
        // The index is compared before Step, which shows that GoState selects the new state itself
        // and only the handler waits for the next step.
        automat.GoState(kHangUp);
        EXPECT_EQ(automat.GetStateIndex() != before, c.goStateMoves);
        automat.Step();
        EXPECT_EQ(!automat.calls.empty(), c.stepRunsHandler);
    }

    TestAutomat aborted;
    aborted.Start();
    aborted.Abort();
    EXPECT_TRUE(aborted.IsAbortRequested());
    aborted.Start();
    EXPECT_FALSE(aborted.IsAbortRequested()) << "a new sequence starts without the abort";
}

TEST(AutomatTest, AnUnknownStateSelectsTheEndRecord) {
    TestAutomat automat;
    automat.Start();
    EXPECT_FALSE(automat.IsInState(kMissing));
    automat.onState = [](TestAutomat& a, std::int32_t) { a.GoState(kMissing); };
    EXPECT_TRUE(automat.Step());
    EXPECT_TRUE(automat.IsInState(kMissing));
    EXPECT_EQ(automat.GetCurrentStateName(), "End");
    // Three states come first, so the end record has index 3, and 4 is the first index without a
    // name.
    EXPECT_EQ(automat.GetStateIndex(), 3);
    EXPECT_EQ(automat.GetStateName(4), "") << "beyond the table";

    // The end record has no handler: the step ends the sequence.
    const auto calls = automat.calls.size();
    EXPECT_FALSE(automat.Step());
    EXPECT_EQ(automat.calls.size(), calls);
    EXPECT_TRUE(automat.Run());
    EXPECT_EQ(automat.GetResult(), kAutomatResultNoState);
    EXPECT_FALSE(automat.GetErrorText().empty());
}

TEST(AutomatTest, AHandlersExceptionIsTracedAndPassedOn) {
    // Created before the automaton, so that it is in place when the exception is traced.
    ProcessTraceViewer trace;
    TestAutomat automat;
    automat.Start();
    automat.onState = [](TestAutomat& a, std::int32_t id) {
        if (id == kDial) {
            a.GoState(kWait);
        } else {
            throw std::runtime_error("line lost");
        }
    };
    automat.Step();
    try {
        automat.Step();
        // Reached only if Step returned normally.
        FAIL() << "the exception must reach the caller";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "line lost");
    }
    // The record has to have arrived before the texts are compared as a whole. State(1) in the
    // expected text is the table index of Wait, not its id 20.
    ASSERT_TRUE(trace.Viewer().WaitForRecords(1));
    EXPECT_EQ(trace.Texts(),
              std::vector<std::string>{
                  "Exception calling state function: Automat(Connect) State(1)=Wait\n"});

    // The automaton stays in the failing state: the next step runs it again.
    EXPECT_TRUE(automat.IsInState(kWait));
    EXPECT_THROW(automat.Step(), std::runtime_error);
    EXPECT_EQ(automat.calls, (std::vector<std::int32_t>{kDial, kWait, kWait}));
}

TEST(AutomatTest, IsCreatableFromItsRuntimeClass) {
    // The caller owns the created object. Deleting it through the base pointer works because
    // CObject has a virtual destructor.
    CObject* object = RUNTIME_CLASS(CAutomat)->CreateObject();
    ASSERT_NE(object, nullptr);
    EXPECT_STREQ(object->GetRuntimeClass()->m_lpszClassName, "CAutomat");
    EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CAutomat)));
    auto* automat = static_cast<CAutomat*>(object);
    EXPECT_FALSE(automat->Step()) << "no sequence: nothing runs";
    delete object;
}
