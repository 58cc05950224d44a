// The engine's call and job operations on an activated engine: the
// acknowledgement cases with their sign-log entries, abort, gone and
// option-done runs with their handled-call lists, the log list's deletions
// with lines still holding calls, and the engine's own log entries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <algorithm>

#include "base/scoped_lock.h"
#include "base/text.h"
#include "server/engine/tests/support/submission_bench.h"

using namespace engine_test;

namespace {

// Shared bench for the tests below: it switches the sign log on in the settings, so each
// acknowledgement attempt can be checked by its log entry as well as by its effect on the call. A
// test of the switches themselves has to turn "Signing" off again first. By default there are no
// lines; tests that need a call carried by a line ask for them.
struct OperationsBench : SubmissionBench {
    explicit OperationsBench(int lines = 0) : SubmissionBench(lines) {
        (void)settings.WriteInt("Settings", "Signing", 1);
    }

    // A delivered call with one acknowledgement step: the answer "1"
    // followed by its sign code acknowledges it.
    CPageCall* AddSignCall(std::uint16_t state, const std::string& signCode,
                           const std::string& callId = "") {
        // The result is a plain pointer without a reference of its own. A test that looks at the
        // call after an engine operation may have ended it must wrap it in a CCountedObjectPtr
        // first.
        CPageCall* call = AddActiveCall(state, 1, COleDateTime::GetCurrentTime());
        CReceiver receiver;
        receiver.m_name = "Anna";
        receiver.m_id = "Anna";
        receiver.m_providerType = kOfflineType;
        receiver.m_signSteps = "%";
        call->SetReceiver(&receiver);
        call->m_signCode = signCode;
        call->m_successSent = 1;
        // These two ids come back in the client notifications, as in [CallDone("J.#","C",1)], so
        // the expected texts depend on them.
        call->m_jobId = "J";
        call->m_clientId = "C";
        // Without a given id the call keeps the one it already has, which differs from run to run.
        if (!callId.empty()) {
            call->m_callId = callId;
        }
        return call;
    }

    // The engine log entries of the log list, oldest first, as "tag code text".
    std::vector<std::string> LogEntries() {
        std::vector<std::string> entries;
        CPageCallArray& done = engine->GetDoneCalls();
        // The list keeps its newest entry at index 0, so walking from the end down gives the order
        // in which the entries were written.
        for (int i = done.GetCount() - 1; i >= 0; --i) {
            const CCountedObjectPtr<CPageCall> call = done.GetAt(i);
            // The log list also holds calls that have ended. Only the engine's own entries carry
            // group type 0xFFFF, and the others are left out here.
            if (call->m_groupType == 0xFFFF) {
                // An entry with service id "<SignLog>", result code 62 and message text "199"
                // becomes "<SignLog> 62 199".
                entries.push_back(call->m_serviceCallId + " " +
                                  std::to_string(call->m_result.GetCode()) + " " +
                                  call->m_messageText);
            }
        }
        return entries;
    }
};

// Every case gets a fresh bench and is checked in four ways: the return value, the clients'
// notifications, the calls left in the active list and the log entries.
TEST(Acknowledgement, SignByCodeCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint16_t, const char*>> calls; // state, sign code
        const char* code;
        bool taken;
        std::vector<std::uint16_t> statesAfter; // of the active calls left
        std::vector<std::string> logged;
        std::vector<std::string> notified; // the clients' notifications
    };
    // The sign codes lack the leading answer digit, so code "123" matches a call with "23". In the
    // last case two calls have "23": the one on a line comes first but is passed over, the waiting
    // one is taken, and the one with "77" stays. A failed code is logged with result 62 only if
    // there was a call to try it on.
    const Case cases[] = {
        {"empty list: no entry", {}, "123", false, {}, {}, {}},
        {"no match",
         {{kCallWaitingForSign, "23"}},
         "199",
         false,
         {kCallWaitingForSign},
         {"<SignLog> 62 199"},
         {}},
        {"calls on a line and aborted ones are passed over",
         {{kCallOnLine, "23"}, {kCallOnLine2, "23"}, {kCallAbortedOld, "23"}},
         "123",
         false,
         {kCallOnLine, kCallOnLine2, kCallAbortedOld},
         {"<SignLog> 62 123"},
         {}},
        {"the waiting call takes it and leaves for the log list",
         {{kCallOnLine, "23"}, {kCallWaitingForSign, "23"}, {kCallWaitingForSign, "77"}},
         "123",
         true,
         {kCallOnLine, kCallWaitingForSign},
         {"<SignLog> 1 123"}, // the call's own entry
         {"[CallDone(\"J.#\",\"C\",1)]", "[CallSigned(\"123\",\"J.#\",\"C\")]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationsBench bench;
        for (const auto& [state, signCode] : c.calls) {
            bench.AddSignCall(state, signCode);
        }
        // Adding the calls may already have queued events. Emptying the queue first means that
        // what is read afterwards comes from SignByCode alone.
        while (bench.engine->GetEventQueue().GetCount() > 0) {
            (void)bench.engine->GetEventQueue().Pop();
        }
        EXPECT_EQ(bench.engine->SignByCode("Pipe:op", c.code, ""), c.taken);
        std::vector<std::string> notified;
        while (bench.engine->GetEventQueue().GetCount() > 0) {
            notified.push_back(bench.engine->GetEventQueue().Pop().Text);
        }
        // The id starts three characters after the match, behind the quote, the J and the dot, and
        // runs to the next quote. "J.abc" becomes "J.#". A text without a job id gives npos for
        // both positions and stays as it is.
        for (std::string& text : notified) { // the call id, new each run
            const std::size_t at = text.find("\"J.");
            const std::size_t end = at == std::string::npos ? at : text.find('"', at + 3);
            if (end != std::string::npos) {
                text.replace(at + 3, end - at - 3, "#");
            }
        }
        EXPECT_EQ(notified, c.notified);
        std::vector<std::uint16_t> states;
        // States are collected in list order and compared in that order, so a case must list them
        // as the calls were added.
        for (int i = 0; i < bench.engine->GetActiveCalls().GetCount(); ++i) {
            states.push_back(bench.engine->GetActiveCalls().GetAt(i)->m_state);
        }
        EXPECT_EQ(states, c.statesAfter);
        EXPECT_EQ(bench.LogEntries(), c.logged);
        if (c.taken) {
            // ASSERT rather than EXPECT, because the next line reads entry 0 and must not run on
            // an empty list.
            ASSERT_GE(bench.engine->GetDoneCalls().GetCount(), 1);
            EXPECT_EQ(bench.engine->GetDoneCalls().GetAt(0)->m_state, kCallSigned);
        }
    }
}

TEST(Acknowledgement, SignByIdTrimsTheKeyAndPassesNoStateOver) {
    OperationsBench bench;
    // The call is on a line, a state that SignByCode passes over. Signing by id accepts it all the
    // same.
    bench.AddSignCall(kCallOnLine, "23", "ID7");
    // Spaces and the tab around the key are trimmed before the compare. The log entry still shows
    // the full code, "1" plus "23", and not the id that was used to find the call.
    EXPECT_TRUE(bench.engine->SignById("Pipe:op", "  ID7\t", 0, "", 1));
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0);
    // The active list is empty by now, yet this failure is logged, unlike a failed SignByCode on
    // an empty list. The entry holds the trimmed key after "ID=" and then the extra text after a
    // colon.
    EXPECT_FALSE(bench.engine->SignById("Pipe:op", " nope ", 0, "late", 1));
    EXPECT_EQ(bench.LogEntries(),
              (std::vector<std::string>{"<SignLog> 1 123", "<SignLog> 62 ID=nope: late"}));
}

TEST(Acknowledgement, RemoteCodesWithStars) {
    OperationsBench bench;
    bench.AddSignCall(kCallWaitingForSign, "23");
    // A code that opens with a star is not tried until a second star closes it, so "*123" leaves
    // both the call and the log untouched.
    EXPECT_FALSE(bench.engine->ExecuteRemoteControl("Voice", "*123"));
    EXPECT_TRUE(bench.LogEntries().empty()); // nothing tried, nothing written
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 1);
    // The closing star makes 123 the code, which matches the call's "23" behind the answer "1".
    EXPECT_TRUE(bench.engine->ExecuteRemoteControl("Voice", "*123*99"));
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0);
    EXPECT_FALSE(bench.engine->ExecuteRemoteControl("Voice", ""));
}

TEST(Acknowledgement, NewSignCodeStepsAndSkipsHeldCodes) {
    OperationsBench bench;
    std::string previous = bench.engine->NewSignCode();
    for (int i = 0; i < 200; ++i) {
        // The bench's clock moves only when told to, so the time between two codes is the same on
        // every pass.
        bench.clock.Advance(7);
        const std::string code = bench.engine->NewSignCode();
        ASSERT_EQ(code.size(), 3U);
        // Codes run from 000 to 999 and wrap around. Adding 1000 before the modulo keeps the
        // distance positive: from 995 to 008 it is (8 - 995 + 1000) % 1000 = 13, within the limit
        // of 19.
        const int step = (std::stoi(code) - std::stoi(previous) + 1000) % 1000;
        EXPECT_LE(step, 19) << previous << " -> " << code;
        previous = code;
    }
    // Every code but one held by waiting calls: that one comes out.
    for (int code = 0; code < 1000; ++code) {
        // This leaves 999 codes held and one free. The number is padded to three digits to match
        // what NewSignCode returns, so 7 is held as "007".
        if (code != 456) {
            bench.AddSignCall(kCallWaitingForSign, FormatText("%03d", code));
        }
    }
    // With a single free code the search has to go past the usual small step and, if needed,
    // around the wrap until it finds 456.
    EXPECT_EQ(bench.engine->NewSignCode(), "456");
    EXPECT_TRUE(bench.engine->HasSignPendingCall());
}

TEST(Acknowledgement, HasSignPendingCallOnlyForWaitingAcknowledgements) {
    OperationsBench bench;
    EXPECT_FALSE(bench.engine->HasSignPendingCall());
    // A call that is already signed still carries its sign code, but it no longer waits for
    // anything and so must not count.
    bench.AddSignCall(kCallSigned, "23");
    EXPECT_FALSE(bench.engine->HasSignPendingCall());
    bench.AddSignCall(kCallWaitingForSign, "24");
    EXPECT_TRUE(bench.engine->HasSignPendingCall());
}

// Jobs of two clients, their calls queued in the active list.
struct JobBench : OperationsBench {
    // Three messages give three jobs with one call each: c1 to Smith, c1 to Jones and c2 to Smith.
    // Client c1 has two jobs so that a test can change one of them and see that the other is still
    // handled.
    JobBench() {
        AddReceiver("Smith");
        AddReceiver("Jones");
        for (const auto& [target, client] :
             {std::pair{"Smith", "c1"}, std::pair{"Jones", "c1"}, std::pair{"Smith", "c2"}}) {
            MessageSubmission message;
            message.target = target;
            message.text = "boiler";
            message.clientId = client;
            message.sendTime = COleDateTime::GetCurrentTime();
            // Both the result and the id inside it are checked, since a submission could succeed
            // and still return an empty id.
            const platform::Result<std::string> id = engine->SubmitMessage(message);
            EXPECT_TRUE(id && !id.value().empty());
        }
        // The calls reach the active list only through the engine's turns. Without them the tests
        // would start with nothing to abort.
        RunTurns();
    }
    // Walks from the highest index down and returns the nth job of the client, counting from 0.
    // The counter drops only on a matching client, because the && stops before nth-- for the
    // others. With no match the result is an empty pointer, so a caller that uses it directly must
    // name a client that has such a job.
    CCountedObjectPtr<CPageJob> Job(const std::string& client, int nth = 0) {
        CPageJobArray& jobs = engine->GetJobArray();
        for (int i = jobs.GetCount() - 1; i >= 0; --i) {
            CCountedObjectPtr<CPageJob> job = jobs.GetAt(i);
            if (job->m_clientId == client && nth-- == 0) {
                return job;
            }
        }
        return {};
    }
    // The active calls' client ids, sorted.
    std::vector<std::string> ActiveClients() {
        std::vector<std::string> clients;
        for (int i = 0; i < engine->GetActiveCalls().GetCount(); ++i) {
            clients.push_back(engine->GetActiveCalls().GetAt(i)->m_clientId);
        }
        // Sorting frees the expected values from the order in which the engine queued the calls.
        std::sort(clients.begin(), clients.end());
        return clients;
    }
};

// Names the operation a table row runs; RunJobOperation turns it into the engine call.
enum class Op { Abort, Gone, OptionDone, EndByKey, AbortById };

// Brings the five engine calls to one signature, so that the tables need only a key and a kind.
// OptionDone passes fixed option values, since the tests look only at which jobs are reached.
bool RunJobOperation(CPageEngine& engine, Op op, const std::string& key, int kind,
                     std::vector<std::string>* handled) {
    switch (op) {
    case Op::Abort:
        return engine.AbortCallsByClientId(key, kind, handled);
    case Op::Gone:
        return engine.GoneCallsByClientId(key, kind, handled);
    case Op::OptionDone:
        return engine.OptionDoneForJobs(1, 0, "done", key, kind, handled);
    case Op::EndByKey:
        return engine.EndCallsByKey(key, kind, handled);
    case Op::AbortById:
        return engine.AbortCallById(key, kind, handled);
    }
    // Reached only by a value outside the enumerators, as each case above returns.
    return false;
}

TEST(JobOperations, AbortGoneAndOptionDoneRuns) {
    struct Case {
        const char* name;
        Op op;
        const char* key;
        int kind;
        int finishedState; // given to the first job of `stateClient`; -1 none
        const char* stateClient;
        bool result;
        std::vector<std::string> clientsLeft;
        std::size_t handled;
    };
    // In every row the calls left and the calls handled add up to the three that JobBench queues.
    // The key " c1 " also shows that blanks around a client id are ignored. The result is true as
    // soon as one call was handled, even if other jobs were passed over.
    const Case cases[] = {
        {"abort by client id", Op::Abort, " c1 ", 1, -1, "", true, {"c2"}, 2},
        {"abort all jobs", Op::Abort, "*", 1, -1, "", true, {}, 3},
        {"abort: a kind beyond 0 and 1 selects nothing",
         Op::Abort,
         "*",
         2,
         -1,
         "",
         false,
         {"c1", "c1", "c2"},
         0},
        {"abort: a job in state 5 is passed over",
         Op::Abort,
         "c1",
         1,
         kJobFinished,
         "c1",
         true,
         {"c1", "c2"},
         1},
        {"gone by client id", Op::Gone, "c2", 1, -1, "", true, {"c1", "c1"}, 1},
        {"gone: a job in state 6 is passed over",
         Op::Gone,
         "*",
         1,
         kJobRemoved,
         "c1",
         true,
         {"c1"},
         2},
        {"option done ends the client's call",
         Op::OptionDone,
         "c2",
         1,
         -1,
         "",
         true,
         {"c1", "c1"},
         1},
        {"option done: the client's only job in state 5",
         Op::OptionDone,
         "c2",
         1,
         kJobFinished,
         "c2",
         false,
         {"c1", "c1", "c2"},
         0},
        {"end by key: all", Op::EndByKey, "*", 0, -1, "", true, {}, 3},
        {"end by key: no such client", Op::EndByKey, "c9", 1, -1, "", false, {"c1", "c1", "c2"}, 0},
        {"abort by id: all", Op::AbortById, "*", 0, -1, "", true, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobBench bench;
        // Each row counts on this starting point; a setup that went wrong stops here and not in a
        // misleading count later.
        ASSERT_EQ(bench.ActiveClients(), (std::vector<std::string>{"c1", "c1", "c2"}));
        if (c.finishedState >= 0) {
            // Only one job changes. For client c1 the second job stays open, which is why aborting
            // c1 in that row handles one call and leaves one c1 call next to the c2 call.
            bench.Job(c.stateClient)->m_state = c.finishedState;
        }
        std::vector<std::string> handled;
        const bool result = RunJobOperation(*bench.engine, c.op, c.key, c.kind, &handled);
        // An ended call may stay in the active list until it is moved to the log list, so the
        // turns run before the list is read.
        bench.RunTurns();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(bench.ActiveClients(), c.clientsLeft);
        ASSERT_EQ(handled.size(), c.handled);
        for (const std::string& text : handled) {
            // A handled call is reported as three parts joined by two dots, with the client id
            // first. The rfind with position 0 is a plain test for the start of the text.
            EXPECT_EQ(std::count(text.begin(), text.end(), '.'), 2) << text;
            EXPECT_TRUE(text.rfind("c1.", 0) == 0 || text.rfind("c2.", 0) == 0) << text;
        }
    }
}

// A job destroyed behind the job array's back (a fault elsewhere) stays
// there as a dead entry: the walks pass over it and step the jobs on both
// sides of it.
TEST(JobOperations, ADeadJobMidArrayIsPassedOver) {
    struct Case {
        const char* name;
        Op op;
        const char* key;
        bool result;
        std::vector<std::string> handledClients;
    };
    const Case cases[] = {
        {"abort all", Op::Abort, "*", true, {"c1", "c2"}},
        {"abort by client id", Op::Abort, "c1", true, {"c1"}},
        {"gone all", Op::Gone, "*", true, {"c1", "c2"}},
        {"option done by client id", Op::OptionDone, "c1", true, {"c1"}},
        {"option done for the dead job's client alone", Op::OptionDone, "c3", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JobBench bench;
        CPageJobArray& jobs = bench.engine->GetJobArray();
        // The test relies on index 1 having a live neighbour on each side, one of client c1 and
        // one of c2.
        ASSERT_EQ(jobs.GetCount(), 3);
        CPageJob* middle = jobs.GetAt(1).Get();
        // The id must be changed while the job still exists. Afterwards c1 and c2 have one live
        // job each, and c3 has none but the dead one, so asking for c3 must handle nothing.
        middle->m_clientId = "c3";
        // Deleting through the plain pointer goes around the reference count. The array keeps its
        // entry, and that entry then reads as an empty pointer, which the next line confirms.
        delete middle;
        ASSERT_FALSE(jobs.GetAt(1));
        std::vector<std::string> handled;
        EXPECT_EQ(RunJobOperation(*bench.engine, c.op, c.key, 1, &handled), c.result);
        bench.RunTurns();
        std::vector<std::string> clients;
        for (const std::string& text : handled) {
            // The client id is the part before the first dot; the rest of the handled text does
            // not matter here.
            clients.push_back(text.substr(0, text.find('.')));
        }
        std::sort(clients.begin(), clients.end());
        EXPECT_EQ(clients, c.handledClients);
        EXPECT_EQ(jobs.GetCount(), 3); // the dead entry is not the walk's to remove
    }
}

TEST(JobOperations, EndByKeyGivesResult100AndLeavesFinishedCallsAlone) {
    JobBench bench;
    // Holding a reference keeps the call readable after the engine has ended it.
    CCountedObjectPtr<CPageCall> first = bench.engine->GetActiveCalls().GetAt(0);
    const std::string jobId = first->GetJobId();
    std::vector<std::string> handled;
    // Kind 6 takes the key as a job id, where kind 1 in the table above takes it as a client id.
    // The handled list then names exactly the one call of that job.
    EXPECT_TRUE(bench.engine->EndCallsByKey(jobId, 6, &handled));
    EXPECT_EQ(handled, std::vector<std::string>{first->GetJobCallCid()});
    EXPECT_EQ(first->m_result.GetCode(), 100);
    handled.clear();
    EXPECT_FALSE(bench.engine->EndCallsByKey(jobId, 6, &handled)); // already finished
    EXPECT_TRUE(handled.empty());
}

TEST(CallOperations, AbortFirstCallThroughItsLineOrAtOnce) {
    OperationsBench bench(1);
    CPageCall* waiting = bench.AddActiveCall(kCallWaitingAfterLineFailure, 1, At(2, 11, 0));
    // The engine may drop its own reference when it aborts the call, so the state is read through
    // this one.
    CCountedObjectPtr<CPageCall> keep(waiting);
    EXPECT_TRUE(bench.engine->AbortFirstCall());
    EXPECT_EQ(keep->m_state, kCallAborted);
    // No line carries this call, so it is ended directly and the line must not be asked to abort.
    EXPECT_EQ(bench.lines[0]->aborts, 0);

    CPageCall* sending = bench.AddActiveCall(kCallOnLine, 1, At(2, 11, 0));
    keep = CCountedObjectPtr<CPageCall>(sending);
    // The abort goes through a line only if that line has the call as its current one, so the test
    // sets this link by hand.
    bench.lines[0]->current = keep;
    EXPECT_TRUE(bench.engine->AbortFirstCall());
    EXPECT_EQ(bench.lines[0]->aborts, 1);
    EXPECT_EQ(keep->m_state, kCallAborted);
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0);
    EXPECT_FALSE(bench.engine->AbortFirstCall()); // empty list
}

// Five calls cover the choices: waiting, gone, carried by a line, already signed, and one that is
// not Anna's. The flag decides only about the gone call.
TEST(CallOperations, EndCallsOfALoggedOutTarget) {
    for (const bool includeGoneAndOption : {false, true}) {
        SCOPED_TRACE(includeGoneAndOption ? "gone and option calls too" : "plain calls");
        OperationsBench bench(1);
        CCountedObjectPtr<CPageCall> waiting(bench.AddSignCall(kCallWaiting, "11"));
        CCountedObjectPtr<CPageCall> gone(bench.AddSignCall(kCallWaiting, "12"));
        // The source text marks the call as a gone message; otherwise it is the same as the
        // waiting one.
        gone->m_source = "<<Gone>>";
        CCountedObjectPtr<CPageCall> carried(bench.AddSignCall(kCallOnLine, "13"));
        bench.lines[0]->current = carried;
        CCountedObjectPtr<CPageCall> done(bench.AddSignCall(kCallSigned, "14"));
        // This call is added without the receiver "Anna" and shows that the calls of others are
        // left alone.
        CCountedObjectPtr<CPageCall> other(
            bench.AddActiveCall(kCallWaiting, 1, COleDateTime::GetCurrentTime()));
        std::vector<std::string> ended;
        bench.engine->EndCallsOfTarget(includeGoneAndOption, "Anna", "logged out", &ended);
        // Without the flag the waiting and the carried call are ended, which makes 2; with it the
        // gone call makes 3. The signed call had ended before and is never counted.
        EXPECT_EQ(ended.size(), includeGoneAndOption ? 3U : 2U);
        EXPECT_EQ(waiting->m_state, kCallAborted); // ended at once, with the reason
        EXPECT_EQ(waiting->m_result.GetInfoText(), "logged out");
        EXPECT_EQ(bench.lines[0]->aborts, 1); // the carried call ends through its line
        EXPECT_TRUE(carried->IsFinished());
        EXPECT_EQ(gone->IsFinished(), includeGoneAndOption);
        EXPECT_EQ(done->m_state, kCallSigned);
        EXPECT_FALSE(other->IsFinished());
    }
}

TEST(CallOperations, LineKindsOfTheUsableLines) {
    // The offline kind, 32, is added only if the engine has a line, so without lines the result is
    // 0 and not 32.
    EXPECT_EQ(OperationsBench().engine->GetLineKinds(), 0U); // no lines at all
    OperationsBench bench(3);
    bench.lines[0]->kind = 2;
    bench.lines[1]->kind = 4;
    bench.lines[2]->kind = 8;
    // An unusable line adds nothing, so its 8 is missing from the result: 32 + 2 + 4 = 38.
    bench.lines[2]->usable = false;
    EXPECT_EQ(bench.engine->GetLineKinds(), 32U | 2U | 4U); // offline always with a line
}

// A finished call of its own in the log list, the list owning it.
CCountedObjectPtr<CPageCall> LogFinishedCall(CPageEngine& engine, const std::string& id) {
    CCountedObjectPtr<CPageCall> call(new CPageCall);
    // A new call starts with one reference and the pointer above adds a second. Releasing the
    // first leaves the pointer as sole owner, so after LogCall the references are the list's and
    // the returned pointer's. Without this the call would never be freed, and the reference count
    // checked below would be one too high.
    call->Release();
    call->m_callId = id;
    call->m_reference = "node";
    call->m_state = kCallSent;
    engine.LogCall(*call, false);
    return call;
}

TEST(LogList, DeletionsReleaseOneReferenceEvenWithLinesHoldingCalls) {
    OperationsBench bench(2);
    EXPECT_FALSE(bench.engine->DeleteLastLog());
    // The returned pointer ends with this statement, so from here on the list alone keeps the call
    // alive.
    CPageCall* first = LogFinishedCall(*bench.engine, "first").Get();
    (void)LogFinishedCall(*bench.engine, "second");
    CCountedObjectPtr<CPageCall> third = LogFinishedCall(*bench.engine, "third");
    EXPECT_TRUE(bench.engine->DeleteLastLog()); // the one logged first
    (void)first;                                // gone with it: ASan reports any later use
    ASSERT_EQ(bench.engine->GetDoneCalls().GetCount(), 2);
    // Index -1 reads the last entry, which is the oldest one, as new entries go in at the front.
    EXPECT_EQ(bench.engine->GetDoneCalls().GetAt(-1)->GetCallId(), "second");

    // The oldest goes even while a line holds it: the line keeps its own
    // reference, and the call lives on with it alone.
    bench.lines[0]->current = CCountedObjectPtr<CPageCall>(bench.engine->GetDoneCalls().GetAt(-1));
    EXPECT_TRUE(bench.engine->DeleteLastLog());
    ASSERT_EQ(bench.engine->GetDoneCalls().GetCount(), 1);
    EXPECT_EQ(bench.lines[0]->current->GetCallId(), "second");
    // Exactly one reference is left, the line's. A higher count would mean that the deletion had
    // not released the list's, a lower one that it had released too much.
    EXPECT_EQ(bench.lines[0]->current->GetRefCount(), 1);
    bench.lines[0]->current = CCountedObjectPtr<CPageCall>();

    // A line still holds the newest: deleting it clears the line's reference.
    bench.lines[1]->current = third;
    // Unlike DeleteLastLog, which leaves a line's reference standing, deleting a given entry also
    // clears it from the line that holds it.
    bench.engine->DeleteLogEntry(third.Get());
    EXPECT_FALSE(bench.lines[1]->current);
    EXPECT_EQ(third->GetCallId(), "third");    // the test's own reference keeps it
    bench.engine->DeleteLogEntry(third.Get()); // no longer listed: nothing
    third = CCountedObjectPtr<CPageCall>();

    // Each pass replaces the line's current call, so at the end the line holds the newest of the
    // five, and deleting all entries must clear that reference too.
    for (int i = 0; i < 5; ++i) {
        bench.lines[0]->current = LogFinishedCall(*bench.engine, "more" + std::to_string(i));
    }
    bench.engine->DeleteAllLogEntries();
    EXPECT_EQ(bench.engine->GetDoneCalls().GetCount(), 0);
    EXPECT_FALSE(bench.lines[0]->current);

    // Clearing with calls in both lists and on a line.
    bench.lines[0]->current = LogFinishedCall(*bench.engine, "logged");
    bench.lines[1]->current = CCountedObjectPtr<CPageCall>(
        bench.AddActiveCall(kCallOnLine, 1, COleDateTime::GetCurrentTime()));
    bench.engine->ClearCalls();
    EXPECT_EQ(bench.engine->GetDoneCalls().GetCount(), 0);
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0);
    EXPECT_EQ(bench.lines[1]->current->m_state, kCallOnLine); // the line's reference stands
}

TEST(EngineLogs, WritersTagsSourcesAndSwitches) {
    OperationsBench bench;
    (void)bench.settings.WriteInt("Settings", "Signing", 0);
    bench.engine->WriteSignLog(CCallResult(62, ""), "Pipe", "123", "");
    bench.engine->WriteLogInOutLog("Pipe", "Anna", true);
    bench.engine->WriteCommandLog(0, "", "Pipe", "secret@[check()]");
    EXPECT_TRUE(bench.LogEntries().empty()); // every switch off

    for (const char* key : {"Signing", "LogInOut", "LogCommands"}) {
        (void)bench.settings.WriteInt("Settings", key, 1);
    }
    bench.engine->WriteLog(CCallResult(0, ""), "info");
    // The result's class chooses the tag: code 63 is written as a warning, code 0 above as
    // information.
    bench.engine->WriteLog(CCallResult(63, ""), "load"); // class 3
    bench.engine->WriteSignLog(CCallResult(62, ""), "Pipe", "123", "extra");
    bench.engine->WriteLogInOutLog("Pipe", "Anna", true);
    bench.engine->WriteLogInOutLog("Pipe", "Anna", false);
    // Of the command text only the part after the "@" is logged, so "secret" never shows up in the
    // entry. The result's own text, "empty", is not part of the message either.
    bench.engine->WriteCommandLog(4, "empty", "Pipe", "secret@[check()]");
    const std::vector<std::string> expected = {
        "<InfoLog> 0 info",
        "<WarningLog> 63 load",
        "<SignLog> 62 123: extra",
        "<LogInOutLog> 0 login: Anna",
        "<LogInOutLog> 0 logout: Anna",
        "<CommandLog> 4 [check()]",
    };
    EXPECT_EQ(bench.LogEntries(), expected);
    CPageCallArray& done = bench.engine->GetDoneCalls();
    // Read from index 0, so newest first: the reverse of the order in the expected entries above.
    // The last two belong to the two WriteLog calls.
    const std::vector<std::string> sources = {"<<Command>>", "<<LogOut>>", "<<LogIn>>",
                                              "<<Sign>>",    "<<System>>", "<<System>>"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(done.GetAt(i)->m_source, sources[static_cast<std::size_t>(i)]);
        EXPECT_EQ(done.GetAt(i)->m_reference, "log");
        EXPECT_EQ(done.GetAt(i)->m_priority, 1);
    }
    EXPECT_EQ(done.GetAt(0)->m_groupName, "Pipe");
}

// The thread sanitizer runs this one thread's walk many times slower; a
// fifth of the calls still shows the passes bounded under contention.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerSlowdown = 5;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

// Runs AbortAllCalls twice: once alone, where the ended calls also leave the active list, and once
// while another thread is busy with the move to the log list. In both runs every call must be
// finished when it returns.
TEST(AbortAll, TenThousandCallsEndAlsoWhileAnotherThreadHoldsTheMove) {
    for (const bool contended : {false, true}) {
        SCOPED_TRACE(contended ? "move held by another thread" : "alone");
        OperationsBench bench;
        // The calls go through these seven states in turn, so waiting calls and calls in progress
        // are mixed all along the list.
        const std::uint16_t states[] = {kCallWaiting,        kCallWaitingAfterLineFailure,
                                        kCallWaitingForSign, kCallOnLine,
                                        kCallRetry,          kCallReady,
                                        kCallInProcess};
        // Alone, every call also moves to the log list, one removal at a
        // time; held off, the passes alone run over the full number.
        const int count = (contended ? 10000 : 1000) / kSanitizerSlowdown;
        for (int i = 0; i < count; ++i) {
            bench.AddActiveCall(states[i % 7], 1, COleDateTime::GetCurrentTime());
        }
        std::thread mover;
        std::thread holder;
        std::atomic<bool> moving{false};
        std::atomic<bool> holding{false};
        std::atomic<bool> release{false};
        if (contended) {
            // A third thread holds the log list, which keeps the mover inside
            // its move (it waits there for the list) once it has the move
            // lock; this thread holds nothing while it aborts.
            holder = std::thread([&] {
                ScopedLock holdLog(bench.engine->GetDoneCalls().GetLock());
                // Set only after the lock is taken, so the mover cannot start before the log list
                // is really held.
                holding.store(true);
                while (!release.load()) {
                    std::this_thread::yield();
                }
            });
            while (!holding.load()) {
                std::this_thread::yield();
            }
            mover = std::thread([&] {
                // Set before the move is called, so it shows that the thread runs but not that it
                // has the move lock yet. The short sleep further down gives it time to get there.
                moving.store(true);
                (void)bench.engine->MoveDoneCallsToLog();
            });
            while (!moving.load()) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        bench.engine->AbortAllCalls();
        // The list is let go only after AbortAllCalls has returned, so the contention lasts for
        // the whole run. Both threads use the bench by reference and must be joined before it is
        // destroyed.
        release.store(true);
        if (holder.joinable()) {
            holder.join();
        }
        if (mover.joinable()) {
            mover.join();
        }
        CPageCallArray& active = bench.engine->GetActiveCalls();
        // Held off, the move left every call in the list, finished.
        EXPECT_EQ(active.GetCount(), contended ? count : 0);
        for (int i = 0; i < active.GetCount(); ++i) {
            ASSERT_TRUE(active.GetAt(i)->IsFinished()) << i;
        }
    }
}

TEST(Acknowledgement, ForwardedToTheRemoteServerWhoseReplyDecides) {
    // Two engines in one process: this one serves commands on its socket, the local one below
    // forwards sign codes to it. The test thread drives both sides in turn.
    OperationsBench remote;
    const auto port =
        static_cast<std::uint16_t>(remote.settings.GetInt("Settings", "SocketPort", 0));
    // The remote's command log counts what its TCP server received.
    (void)remote.settings.WriteInt("Settings", "LogCommands", 1);
    remote.engine->GetCommandHandler().SetLogCommands(true);
    ASSERT_TRUE(remote.engine->Start());
    remote.engine->SetStartupComplete();
    (void)remote.engine->GetCommandQueue().DoCommandHandling(); // opens the queue
    CCountedObjectPtr<CPageCall> waiting(remote.AddSignCall(kCallWaitingForSign, "23"));
    CCountedObjectPtr<CPageCall> other(remote.AddSignCall(kCallWaiting, "77"));
    // Picks the command texts out of the remote's log. The tag with its blank is 13 characters
    // long, so the next blank after that ends the result code, and "<CommandLog> 0 [check()]"
    // gives "[check()]".
    const auto received = [&remote] {
        std::vector<std::string> commands;
        for (const std::string& entry : remote.LogEntries()) {
            if (entry.rfind("<CommandLog> ", 0) == 0) {
                commands.push_back(entry.substr(entry.find(' ', 13) + 1));
            }
        }
        return commands;
    };

    OperationsBench local;
    local.engine->SetRemoteServer("127.0.0.1", port);
    // Has the same sign code as the remote's waiting call. If the local engine tried the code
    // itself, this call would be signed, so it shows that the code is only forwarded.
    CCountedObjectPtr<CPageCall> mine(local.AddSignCall(kCallWaitingForSign, "23"));
    // As a client road's command: the reply waits for the remote's answer
    // while the local link and the remote's queue take turns.
    const auto serving = [&](const std::string& code) {
        std::shared_ptr<CAwaitedReply> awaited;
        {
            // The scope must be open while SignByCode runs, so that the forwarded sign can be tied
            // to a reply that is still to come. Finish hands that reply out, and the scope closes
            // before the waiting starts.
            CRemoteLink::Awaiting scope(local.engine->GetRemoteLink());
            EXPECT_FALSE(local.engine->SignByCode("Pipe:op", code, "")); // nothing local
            awaited = scope.Finish(local.engine->AwaitForwardedSign("1", ""));
        }
        EXPECT_NE(awaited, nullptr);
        // Both sides need a turn on each pass: the local link to send and receive, the remote's
        // queue to carry out the command. The count bounds the wait, so a reply that never comes
        // fails the test and does not hang it.
        for (int i = 0; i < 10000 && awaited != nullptr && !awaited->IsReady(); ++i) {
            (void)local.engine->GetRemoteLink().Service();
            (void)remote.engine->GetCommandQueue().DoCommandHandling();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A reply that is ready is not enough; only the text "1" means that the remote took the
        // code.
        return awaited != nullptr && awaited->Text() == "1";
    };
    // Quotes and brackets stay inside the one argument: no abort runs there.
    EXPECT_FALSE(serving("9\")][abort(*)][sign(\"123"));
    // Per connection the server's own greeting check, then the one command.
    EXPECT_EQ(received(),
              (std::vector<std::string>{
                  "[check()]", "[sign(\"9\\x22)\\x5D\\x5Babort(*)\\x5D\\x5Bsign(\\x22123\")]"}));
    // Had the text been split into three commands, abort(*) would have finished both calls. The
    // quotes and square brackets arrive as \x22, \x5D and \x5B, so the remote sees one code that
    // matches nothing.
    EXPECT_FALSE(other->IsFinished());
    EXPECT_FALSE(waiting->IsFinished());
    EXPECT_TRUE(serving("123"));
    // Two runs with two commands each, the greeting check and the sign command, make four.
    EXPECT_EQ(received().size(), 4U);
    EXPECT_EQ(received().back(), "[sign(\"123\")]");
    EXPECT_EQ(waiting->m_state, kCallSigned);
    EXPECT_FALSE(other->IsFinished());
    EXPECT_EQ(mine->m_state, kCallWaitingForSign); // no local call touched
    remote.engine->Stop();
}

} // namespace
