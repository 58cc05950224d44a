// The engine object: its life cycle with calls in every list (none lost from
// the call log, none left alive after destruction, threads that call into
// the engine ended by Stop), provider registration, notifications and the
// event queue, failures with their notifications and system messages,
// system values, the shift, message limits and line health.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/system_values.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/engine/tests/support/tcp_test_client.h"
#include "server/model/job_array.h"
#include "server/model/page_job.h"
#include "server/model/page_call.h"
#include "server/model/processing_info.h"
#include "server/model/receiver.h"
#include "server/model/status_file.h"
#include "server/model/tests/support/tambrel_follows_clock.h"

namespace {

using namespace engine_test;

// An engine with its neighbours, configured as the application would.
struct EngineBench {
    // The settings path comes from folder and port is a free one written to the ini before the
    // engine exists, so the engine and the test clients agree on the address. No test here depends
    // on a fixed port being free.
    explicit EngineBench(int lineCount = 2) : settings(folder.Path("moltrane.ini")) {
        port = FreeTcpPort();
        (void)settings.WriteInt("Settings", "SocketPort", port);
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        EngineSetup setup;
        for (int i = 0; i < lineCount; ++i) {
            setup.linePorts.push_back(i + 1);
        }
        setup.primaryNodeName = "primary";
        engine->SetSetup(setup);
        // The factory hands the address of lines to each TestLine, and the tests reach the lines
        // through that vector. Engine callbacks and lines therefore point back into the bench,
        // which must stay at one address while the engine lives.
        engine->SetLineFactory([this] { return std::make_unique<TestLine>(&lines); });
        engine->SetLogWriter(&log);
        engine->SetCallLogHandler(
            [this](const CCountedObjectPtr<CPageCall>& call) { log.LogCall(*call); });
        engine->SetCapiDetected(false, false);
    }
    // The engine goes first, while the log, the settings and the line vector it points to still
    // exist. Where a test has already reset it, the second reset does nothing.
    ~EngineBench() { engine.reset(); }

    // The returned pointer is borrowed: the list holds the one reference from new. Once the engine
    // drops the call the pointer dangles, so a test that needs the id after a deactivation must
    // copy it beforehand.
    CPageCall* AddActiveCall(std::uint16_t state) {
        auto* call = new CPageCall;
        call->m_state = state;
        call->m_reference = "node";                // logged calls belong to a delivery-tree node
        engine->GetActiveCalls().Add(call, false); // the list owns the creator's reference
        made.push_back(call);
        return call;
    }
    // Drains the queue: an event with an empty Text marks its end. Each use thus returns just the
    // notifications since the last one, and comparing with a one-element vector also proves that
    // nothing else was sent.
    std::vector<std::string> Events() {
        std::vector<std::string> texts;
        for (CPageEngineEvent e = engine->GetEventQueue().Pop(); !e.Text.empty();
             e = engine->GetEventQueue().Pop()) {
            texts.push_back(e.Text);
        }
        return texts;
    }
    // The calls the writer thread has handed to the call log so far.
    std::vector<LoggedCall> LoggedCalls() {
        // Logging happens on the writer thread, so without this wait a test could read the list
        // before the last calls have arrived. The lock is taken only after the wait, because the
        // writer needs the same mutex to record a call.
        EXPECT_TRUE(engine->GetCallLogWriter().WaitUntilIdle(10000));
        std::lock_guard lock(log.mutex);
        return log.calls;
    }
    std::map<std::string, LoggedCall> LoggedById() {
        std::map<std::string, LoggedCall> byId;
        for (const LoggedCall& call : LoggedCalls()) {
            // emplace refuses a key that is already there, so a call logged twice fails the test
            // here instead of being hidden by the map.
            EXPECT_TRUE(byId.emplace(call.callId, call).second) << "logged twice: " << call.callId;
        }
        return byId;
    }

    // Members are built in this order and destroyed in reverse: settings needs the path from
    // folder, and engine, which points to most of the others, stands last.
    TempFolder folder;
    CProfile settings;
    std::uint16_t port = 0;
    RecordingLogWriter log;
    std::vector<TestLine*> lines;
    // May hold dangling pointers after a deactivation or destruction. They may be handed to
    // IsValidPageCall but not dereferenced.
    std::vector<CPageCall*> made; // for the liveness check only
    std::unique_ptr<CPageEngine> engine;
};

// The application's end deactivates too, but keeps every call for the next
// start: none is logged as ended, and no line takes another or drops one.
TEST(PageEngineLifeCycle, TheEndsDeactivationKeepsTheCallsUnlogged) {
    EngineBench bench;
    CPageEngine& engine = *bench.engine;
    PublishPageEngine(&engine);
    ASSERT_TRUE(engine.Start());
    EXPECT_TRUE(engine.Activate(true));
    (void)bench.Events();
    CPageCall* ready = bench.AddActiveCall(kCallReady);
    CPageCall* onLine = bench.AddActiveCall(kCallOnLine);
    // The state alone does not make a line busy. The test also puts the call on the line by hand,
    // which is what IsAnyLineCarryingCall reports on.
    bench.lines[0]->current = CCountedObjectPtr<CPageCall>(onLine);
    EXPECT_TRUE(engine.IsAnyLineCarryingCall());

    // Must come before the deactivation. Without it Activate(false) aborts and logs the waiting
    // and carried calls and empties both lists, as the next test shows.
    engine.BeginEnding();
    // The engine is still activated and a ready call is in the list, so it is the ending alone
    // that keeps the call from being handed out.
    EXPECT_FALSE(engine.GetNextCallForLine(false, 0));
    EXPECT_TRUE(engine.Activate(false));
    EXPECT_EQ(bench.Events(), std::vector<std::string>{"[SystemState(A,,,2,Deactivated)]"});
    EXPECT_FALSE(bench.lines[0]->current);
    EXPECT_FALSE(engine.IsAnyLineCarryingCall());
    EXPECT_FALSE(engine.GetNextCallForLine(false, 0)); // deactivated, and nothing removed
    EXPECT_EQ(engine.GetActiveCalls().GetCount(), 2);
    EXPECT_EQ(ready->m_state, kCallReady);
    EXPECT_EQ(onLine->m_state, kCallOnLine); // read back as ready: the attempt is repeated
    EXPECT_TRUE(bench.LoggedCalls().empty());
    engine.Stop();
    // The bench destroys the engine at the end of the test, so the published pointer is withdrawn
    // while it is still valid.
    PublishPageEngine(nullptr);
}

TEST(PageEngineLifeCycle, NoCallVanishesAcrossDeactivationReactivationAndStop) {
    EngineBench bench;
    CPageEngine& engine = *bench.engine;
    PublishPageEngine(&engine);
    ASSERT_TRUE(engine.Start());
    ASSERT_EQ(bench.lines.size(), 2U);
    // Lines are counted from 0 inside the engine, while the ports in the setup start at 1: the
    // second line has index 1 and port 2.
    EXPECT_EQ(bench.lines[1]->line, 1);
    EXPECT_EQ(engine.GetSystemVariable(kJobsTotal), "0");

    EXPECT_TRUE(engine.Activate(true));
    // A repeated activation is refused and stays silent. The check after it expects a single
    // notification for both attempts.
    EXPECT_FALSE(engine.Activate(true));
    EXPECT_EQ(bench.Events(), std::vector<std::string>{"[SystemState(A,,,0,Activated)]"});

    // One call of each kind: waiting, finished and moved to the log list,
    // finished but not yet moved, and one a line is carrying.
    const std::string waiting = bench.AddActiveCall(kCallWaiting)->GetCallId();
    // Signed counts as finished, so the move below takes this call and leaves the waiting one. The
    // failed call is added only after the move and so remains in the active list although it is
    // finished too.
    const std::string moved = bench.AddActiveCall(kCallSigned)->GetCallId();
    ASSERT_TRUE(engine.MoveDoneCallsToLog());
    EXPECT_EQ(engine.GetDoneCalls().GetCount(), 1);
    CPageCall* failed = bench.AddActiveCall(kCallFailed);
    failed->m_result.Set(10, "no answer");
    // Ids are copied as strings because the deactivation destroys the calls, and the log entries
    // are looked up by id afterwards.
    const std::string failedId = failed->GetCallId();
    CPageCall* onLine = bench.AddActiveCall(kCallOnLine);
    const std::string onLineId = onLine->GetCallId();
    bench.lines[0]->current = CCountedObjectPtr<CPageCall>(onLine);

    EXPECT_TRUE(engine.Activate(false));
    EXPECT_FALSE(engine.Activate(false));
    EXPECT_EQ(bench.Events(), std::vector<std::string>{"[SystemState(A,,,2,Deactivated)]"});
    EXPECT_EQ(engine.GetActiveCalls().GetCount(), 0);
    EXPECT_EQ(engine.GetDoneCalls().GetCount(), 0);
    EXPECT_FALSE(bench.lines[0]->current);
    {
        // Four calls went in and four entries must come out. The waiting and the carried call had
        // no outcome and get the aborted state and result, while the signed and the failed call
        // keep their own, such as result code 10.
        auto logged = bench.LoggedById();
        ASSERT_EQ(logged.size(), 4U);
        for (const std::string& aborted : {waiting, onLineId}) {
            const LoggedCall& entry = logged.at(aborted);
            EXPECT_EQ(entry.state, kCallAborted);
            EXPECT_EQ(entry.resultCode, CPageEngine::kAbortedResult);
        }
        EXPECT_EQ(logged.at(moved).state, kCallSigned);
        EXPECT_EQ(logged.at(failedId).resultCode, 10);
    }
    // The engine has let go of its references and the line's current call was cleared, so nothing
    // should keep a call alive. One still valid here would mean a reference that was never
    // released.
    for (CPageCall* call : bench.made) {
        EXPECT_FALSE(IsValidPageCall(call)) << "a discarded call is still alive";
    }
    EXPECT_FALSE(engine.DoJobHandling()); // deactivated: no job pass

    // Reactivated: calls in both lists again, then stop with them.
    EXPECT_TRUE(engine.Activate(true));
    EXPECT_FALSE(engine.DoJobHandling()); // no job
    // From here on the vector covers only the calls of the second round, which are checked after
    // the engine's destruction.
    bench.made.clear();
    CPageCall* kept = bench.AddActiveCall(kCallWaiting);
    (void)bench.AddActiveCall(kCallSigned);
    ASSERT_TRUE(engine.MoveDoneCallsToLog());
    const std::string keptId = kept->GetCallId();
    // Taken after the writer has gone idle, so an entry that shows up later can only come from
    // Stop. The same count is compared after the status file is written.
    const std::size_t loggedBeforeStop = bench.LoggedCalls().size();
    engine.Stop();

    // Stop keeps the calls for the status file, which carries them over.
    std::string error;
    const std::string status = bench.folder.Path("status.dat");
    CPageJobArray noJobs;
    CPageProcessingInfoArray noNodes;
    // The lists belong to the engine, so they have to be stored between Stop, which leaves them
    // filled, and the reset that destroys them.
    ASSERT_TRUE(StoreStatusFile(
        status, {noJobs, noNodes, engine.GetActiveCalls(), engine.GetDoneCalls()}, error))
        << error;
    EXPECT_EQ(bench.LoggedCalls().size(), loggedBeforeStop);
    bench.engine.reset();
    // Nobody called PublishPageEngine(nullptr) in this test: the engine withdraws its own
    // publication when it is destroyed.
    EXPECT_EQ(GetPageEngine(), nullptr);
    for (CPageCall* call : bench.made) {
        EXPECT_FALSE(IsValidPageCall(call)) << "destruction left a call alive";
    }
    // Fresh arrays, so what they hold afterwards comes from the file alone. The waiting call
    // returns to the active list and the signed one to the done list.
    CPageCallArray active;
    CPageCallArray done;
    ASSERT_TRUE(LoadStatusFile(status, {noJobs, noNodes, active, done}, error)) << error;
    ASSERT_EQ(active.GetCount(), 1);
    EXPECT_EQ(active.GetAt(0)->GetCallId(), keptId);
    EXPECT_EQ(done.GetCount(), 1);
}

TEST(PageEngineLifeCycle, StopEndsEveryThreadThatCallsIntoTheEngine) {
    EngineBench bench;
    // Both objects are declared outside the engine and outlive the reset further down, so their
    // stopped flags can still be read and the engine never holds a pointer to a dead one.
    CommandThread pipe(*bench.engine);
    CommandThread link(*bench.engine);
    bench.engine->SetCommandPipe(&pipe);
    bench.engine->SetMessageLink(&link);
    ASSERT_TRUE(bench.engine->Start());
    ASSERT_TRUE(bench.engine->Activate(true));
    bench.engine->SetStartupComplete();
    (void)bench.engine->GetCommandQueue().DoCommandHandling(); // the first turn opens the queue

    TcpTestClient client;
    ASSERT_TRUE(client.Connect(bench.port));
    // The greeting check is queued by the connection thread.
    for (int i = 0; i < 1000 && bench.engine->GetCommandQueue().GetPendingCount() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(bench.engine->GetCommandQueue().DoCommandHandling());
    ASSERT_TRUE(client.ReadLine().has_value());
    // Stop is only a real test when both threads have already been calling into the engine, so the
    // test waits for at least one executed command from each.
    while (pipe.executed.load() == 0 || link.executed.load() == 0) {
        std::this_thread::yield();
    }
    std::atomic<bool> sending{true};
    // Keeps sending without reading replies until the connection is closed or the flag is cleared.
    // This puts traffic on the socket during Stop and during the destruction.
    std::thread sender([&] {
        while (sending.load() && client.Send("[check()]\r\n")) {
            std::this_thread::yield();
        }
    });
    // This client connects before the stop but says nothing until after it, which covers a
    // connection that is still silent when the engine ends.
    TcpTestClient late;
    ASSERT_TRUE(late.Connect(bench.port));
    bench.engine->Stop();
    EXPECT_TRUE(pipe.stopped.load());
    EXPECT_TRUE(link.stopped.load());
    // Nothing the client sends after the stop reaches the engine.
    const std::uint32_t pending = bench.engine->GetCommandQueue().GetPendingCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(bench.engine->GetCommandQueue().GetPendingCount(), pending);
    bench.engine.reset(); // with the client still sending: no thread touches it
    EXPECT_TRUE(client.WaitClosed());
    sending.store(false);
    sender.join();
    // A connection that speaks after the stop is closed, not served.
    if (late.Send("[check()]\r\n")) {
        EXPECT_TRUE(late.WaitClosed());
    }
}

TEST(PageEngineLifeCycle, StartAsksTheCapiDriverUnlessIsdnIsDisabled) {
    // Built without the bench, which would set the CAPI detection itself. Here Start has to find
    // it out.
    CPageEngine withoutDriver; // the test machine has no controller
    withoutDriver.SetSetup({});
    ASSERT_TRUE(withoutDriver.Start());
    EXPECT_FALSE(withoutDriver.HasCapi());
    EXPECT_FALSE(withoutDriver.HasCapiFax());
    EXPECT_FALSE(withoutDriver.GetComputerName().empty());
    EXPECT_LE(withoutDriver.GetComputerName().size(), 15U);
    withoutDriver.Stop();
}

TEST(PageEngineLifeCycle, ActivationRenewsTheRedundancyFailureSilently) {
    EngineBench bench(0);
    ASSERT_TRUE(bench.engine->Start());
    EXPECT_EQ(bench.engine->GetLineCount(), 0);
    // With no lines configured, index 0 is already out of range, and SetFailure reports an error
    // instead of storing anything.
    EXPECT_FALSE(bench.engine->SetFailure(0, 1, 1, "", true).ok()); // no line failure set
    // Set without notification. Activation then replaces the text \"old\" with the setup's primary
    // node name and keeps the value 51, and the event list at the end shows only the activation.
    ASSERT_TRUE(bench.engine->SetFailure(-1, 6, 51, "old", false).ok());
    ASSERT_TRUE(bench.engine->Activate(true));
    std::int32_t value = 0;
    std::string text;
    ASSERT_TRUE(bench.engine->GetFailure(-1, 6, value, text).ok());
    EXPECT_EQ(value, 51);
    EXPECT_EQ(text, "primary");
    EXPECT_EQ(bench.Events(), std::vector<std::string>{"[SystemState(A,,,0,Activated)]"});
}

TEST(PageEngineLifeCycle, JobHandlingSetsTheNodeNameOnceAndRetriesTheCallLog) {
    EngineBench bench;
    EngineSetup setup;
    setup.callLogConnection = "DSN=calls";
    bench.engine->SetSetup(setup);
    ASSERT_TRUE(bench.engine->Start());
    EXPECT_FALSE(bench.engine->DoJobHandling());
    // The log is opened on the writer thread. Waiting after each pass makes sure the first attempt
    // is over before the second begins, so the counts below are exact.
    ASSERT_TRUE(bench.engine->GetCallLogWriter().WaitUntilIdle(10000)); // it opens there
    EXPECT_EQ(bench.engine->GetOwnNodeName(), bench.engine->GetComputerName());
    EXPECT_FALSE(bench.engine->DoJobHandling());
    ASSERT_TRUE(bench.engine->GetCallLogWriter().WaitUntilIdle(10000));
    EXPECT_EQ(bench.log.opens, 2); // a failed opening is retried each step
    EXPECT_EQ(bench.log.closes, 2);
}

// The provider registration: provider_registration_test.cpp.

// --- notifications ---------------------------------------------------------

TEST(PageEngineEvents, QueueKeepsOrderAndAnEmptyPopChangesNothing) {
    CPageEngineEventQueue queue;
    // Popping an empty queue yields an event with both texts empty rather than an error. The loops
    // that drain the queue rely on this to find its end.
    CPageEngineEvent empty = queue.Pop();
    EXPECT_TRUE(empty.Text.empty() && empty.XmlText.empty());
    queue.Push("[A()]", "<a/>");
    queue.Push("not a notification", "");
    EXPECT_EQ(queue.GetCount(), 2U);
    EXPECT_EQ(queue.Pop().XmlText, "<a/>");
    EXPECT_EQ(queue.Pop().Text, "not a notification");
    EXPECT_EQ(queue.GetCount(), 0U);
}

TEST(PageEngineEvents, NotificationsReachTheQueueAndTheSubscribedClients) {
    EngineBench bench;
    ASSERT_TRUE(bench.engine->Start());
    ASSERT_TRUE(bench.engine->Activate(true));
    (void)bench.engine->GetEventQueue().Pop();
    bench.engine->SetStartupComplete();
    (void)bench.engine->GetCommandQueue().DoCommandHandling();
    TcpTestClient client;
    ASSERT_TRUE(client.Connect(bench.port));
    // A client receives only what is sent once its handler exists. Notifying right after Connect
    // could come before the server has accepted the connection, and the text would be missed.
    for (int i = 0; i < 1000 && bench.engine->GetSocketServer().GetHandlerCount() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    bench.engine->Notify("free text");
    EXPECT_EQ(client.ReadLine(), std::optional<std::string>("free text"));
    const CPageEngineEvent event = bench.engine->GetEventQueue().Pop();
    EXPECT_EQ(event.Text, "free text");
    EXPECT_EQ(event.XmlText, "");
}

// --- failures ----------------------------------------------------------------

TEST(PageEngineFailures, NotificationsOnlyWhenTheStateChanges) {
    EngineBench bench;
    CPageEngine& engine = *bench.engine;
    ASSERT_TRUE(engine.Start());
    // The steps build on each other, so their order matters. In the expected text the scope is
    // followed by the id and then the line counted from 1: line index 1 with id 2 and value 7
    // becomes L,2,2,7. Line -1 is the system, with scope S and an empty line field. Value 0 clears
    // a failure, and a null text is sent as an empty string.
    const struct {
        int line;
        int id;
        std::int32_t value;
        const char* text;
        const char* notification; // null: none
    } steps[] = {
        {0, 1, 21, "busy", "[SystemState(L,1,1,21,\"busy\")]"},
        {0, 1, 22, "other", nullptr}, // already set
        {-1, 5, 63, nullptr, "[SystemState(S,5,,63,\"\")]"},
        {-1, 5, 0, nullptr, "[SystemState(S,5,,0,\"\")]"},
        {-1, 5, 0, nullptr, nullptr}, // already clear
        {1, 2, 7, "x", "[SystemState(L,2,2,7,\"x\")]"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(engine.SetFailure(step.line, step.id, step.value, step.text, true).ok());
        const std::vector<std::string> events = bench.Events();
        if (step.notification == nullptr) {
            EXPECT_TRUE(events.empty()) << step.id;
        } else {
            EXPECT_EQ(events, std::vector<std::string>{step.notification});
        }
    }
    EXPECT_EQ(engine.GetDdeItem("System", "DeviceState"), std::to_string((1 << 1) | (1 << 2)));
    // A line failure refreshes the item even when nothing changed.
    engine.SetDdeItem("System", "DeviceState", "stale");
    ASSERT_TRUE(engine.SetFailure(0, 1, 21, "busy", true).ok());
    EXPECT_EQ(engine.GetDdeItem("System", "DeviceState"), "6");
    EXPECT_FALSE(engine.SetFailure(2, 1, 1, "", true).ok());
    std::int32_t value = 0;
    std::string text;
    EXPECT_FALSE(engine.GetFailure(7, 1, value, text).ok());
    EXPECT_FALSE(engine.IsFailureSet(-2, 1));
    EXPECT_FALSE(engine.IsFailureSet(2, 1));
    EXPECT_TRUE(engine.IsFailureSet(0, 1));
    // An index outside the lines falls back to the system's entry, by reference. A caller that
    // passes a wrong index therefore works on the system's failures.
    EXPECT_EQ(&engine.GetFailureEntry(9), &engine.GetFailureEntry(-1));
    engine.ClearFailureEntry(0);
    EXPECT_FALSE(engine.IsFailureSet(0, 1));
}

TEST(PageEngineFailures, FailureTextTheSystemsBeforeTheLines) {
    EngineBench bench;
    CPageEngine& engine = *bench.engine;
    // The code texts of the build's catalogue.
    engine.SetProgramFolder(MOLTRANE_BINARY_DIR);
    ASSERT_TRUE(engine.Start());
    EXPECT_FALSE(engine.HasFailure());
    EXPECT_EQ(engine.GetFailureText(), "");
    // Lines only: the lowest id set on any line.
    ASSERT_TRUE(engine.SetFailure(1, 4, 1, "", false).ok());
    ASSERT_TRUE(engine.SetFailure(0, 2, 1, "", false).ok());
    EXPECT_TRUE(engine.HasFailure());
    const std::string lineText = engine.GetFailureText();
    EXPECT_EQ(lineText, "Line failure");
    // With a system failure as well the system's goes first, also when its
    // id is higher.
    ASSERT_TRUE(engine.SetFailure(-1, 5, 1, "", false).ok());
    EXPECT_EQ(engine.GetFailureText(), "System overload");
    // The system's alone.
    engine.ClearFailureEntry(0);
    engine.ClearFailureEntry(1);
    EXPECT_TRUE(engine.HasFailure());
    EXPECT_EQ(engine.GetFailureText(), "System overload");
    engine.ClearFailureEntry(-1);
    EXPECT_FALSE(engine.HasFailure());
}

TEST(PageEngineFailures, SystemMessagesGoToTheirTargetsOnlyWhileActivated) {
    EngineBench bench;
    CPageEngine& engine = *bench.engine;
    auto* receiver = new CReceiver;
    receiver->m_name = "Smith";
    receiver->m_id = "R1";
    ASSERT_TRUE(engine.GetTargetList().Add(receiver));
    EngineSetup setup;
    setup.linePorts = {1};
    // The target ids are separated by semicolons. Unknown and empty ones are skipped, but repeated
    // ones are not merged: \"R1;unknown;;R1\" yields two jobs for the same receiver.
    setup.systemMessages = {
        {3, "IO", "R1;unknown;;R1", 2, "{{$ITEMNAME}}: {{$ITEMVALUE}}"},
        {29, "Call", "R1", 5, "{{$FULLTARGETNAME}} {{$LASTERROR}} {{$ITEMVALUE}}"},
    };
    engine.SetSetup(setup);
    ASSERT_TRUE(engine.Start());

    ASSERT_TRUE(engine.SetFailure(-1, 3, 36, "not ready", true).ok());
    CPageJobArray& jobs = engine.GetJobArray();
    EXPECT_EQ(jobs.GetCount(), 0); // deactivated: notified only
    // The failure has to be cleared before it is set again. Messages follow a change of state, and
    // a failure that is still set would produce none after the activation.
    ASSERT_TRUE(engine.SetFailure(-1, 3, 0, nullptr, true).ok());
    ASSERT_TRUE(engine.Activate(true));
    ASSERT_TRUE(engine.SetFailure(-1, 3, 36, "not ready", true).ok());
    ASSERT_EQ(jobs.GetCount(), 2);                          // unknown ids skipped
    const CCountedObjectPtr<CPageJob> sent = jobs.GetAt(1); // the first, now the oldest
    EXPECT_EQ(sent->m_source, "<<System>>");
    EXPECT_EQ(sent->m_target, receiver->GetFullName());
    EXPECT_EQ(sent->m_priority, 2);
    EXPECT_EQ(sent->m_messageText, "IO: not ready");

    jobs.RemoveAll();
    CCountedObjectPtr<CPageCall> call(new CPageCall);
    // A new call starts with one reference and the smart pointer adds its own. Without this
    // release the call would never be destroyed.
    call->Release(); // the pointer holds the only reference
    call->m_result.Set(10, "no answer");
    engine.SysEventSndError(*call); // no job id: nothing
    EXPECT_EQ(jobs.GetCount(), 0);
    call->m_jobId = "J1";
    call->SetReceiver(receiver);
    engine.SysEventSndError(*call);
    ASSERT_EQ(jobs.GetCount(), 1);
    // $LASTERROR is filled with the result code 10 and $ITEMVALUE with its text, while for the
    // failure above $ITEMVALUE was the failure text.
    EXPECT_EQ(jobs.GetAt(0)->m_messageText, receiver->GetFullName() + " 10 no answer");
}

// --- system values, shift, limits, health ------------------------------------

TEST(PageEngineValues, SystemValuesByTheirNames) {
    // The numbering has gaps: ids 4 and 14 have no value behind them and give an empty name and
    // type 0 instead of an error.
    const struct {
        int id;
        const char* name;
        int type;
    } table[] = {{0, "LinesTotal", 18},      {3, "JobsTotal", 18},    {4, "", 0},
                 {9, "StartupTimeStamp", 7}, {13, "ErrorsPerMin", 4}, {14, "", 0}};
    for (const auto& row : table) {
        EXPECT_EQ(GetSystemValueName(row.id), row.name);
        EXPECT_EQ(GetSystemValueType(row.id), row.type);
    }
    CPageEngine engine;
    engine.SetSystemState(kPendingCommands, 1234);
    EXPECT_EQ(engine.GetSystemVariable(kPendingCommands), "1234");
    EXPECT_EQ(engine.GetSystemState(kPendingCommands), 1234);
    // Values can be written as text and read as a number. The fraction is lost on the way: \"2.5\"
    // reads as 2.
    engine.SetSystemVariable(kInJobsPerMin, "2.5");
    EXPECT_EQ(engine.GetSystemState(kInJobsPerMin), 2);
    EXPECT_EQ(engine.GetSystemState(kLinesActive), 0);
}

TEST(PageEngineValues, StartupCompleteStampsTheTimeFirst) {
    CPageEngine engine;
    EXPECT_FALSE(engine.IsStartupComplete());
    engine.MarkStartupComplete();
    EXPECT_TRUE(engine.IsStartupComplete());
    const std::string stamp = engine.GetSystemVariable(kStartupTimeStamp);
    ASSERT_EQ(stamp.size(), 19U) << stamp; // "%04d-%02d-%02d %02d:%02d:%02d"
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], ' ');
    EXPECT_EQ(stamp[16], ':');
}

TEST(PageEngineValues, ShiftChangesOnlyUnderManualControl) {
    EngineBench bench;
    CPageEngine& engine = *bench.engine;
    EXPECT_FALSE(engine.SetCurrentShift(-1));
    // Setting the shift that is already current succeeds without touching the settings. The
    // unusual default -7 in the next check shows that the key does not exist at all.
    EXPECT_TRUE(engine.SetCurrentShift(0));
    EXPECT_EQ(bench.settings.GetInt("Settings", "CurrentShift", -7), -7); // nothing written
    EXPECT_TRUE(engine.SetCurrentShift(2));
    EXPECT_EQ(engine.GetCurrentShift(), 2);
    EXPECT_EQ(engine.GetSettings().currentShift, 2);
    // A second profile on the same file reads what was really written, not what the first object
    // may hold in memory.
    EXPECT_EQ(CProfile(bench.settings.GetFileName()).GetInt("Settings", "CurrentShift", 0), 2);
    EXPECT_EQ(engine.GetDdeItem("System", "Shift"), "2");
    std::string variable;
    EXPECT_TRUE(engine.GetValueStorage().GetValue("$CURRENTSHIFT", variable));
    EXPECT_EQ(variable, "2");
    (void)bench.settings.WriteInt("Settings", "ShiftControlMode", 1);
    // The mode was changed in the settings after the last call and the engine was not told, so it
    // looks the mode up when the shift is set. A refused change leaves the old shift in force.
    EXPECT_FALSE(engine.SetCurrentShift(3));
    EXPECT_EQ(engine.GetCurrentShift(), 2);
}

TEST(PageEngineValues, MessageLimitsOfKind2And3ExpireOnTheClock) {
    ManualClock clock;
    TambrelFollowsClock tambrel;
    CPageEngine engine;
    // Only kinds 2 and 3 are accepted here. Their two limits end up in lists 3 and 4, one in each,
    // so the list number is not the kind.
    EXPECT_FALSE(engine.AddMessageLimit(1, 5, "v", "f", 10));
    EXPECT_TRUE(engine.AddMessageLimit(2, -1, "v", "f", 10));
    EXPECT_TRUE(engine.AddMessageLimit(3, 5, "v", "f", 60));
    EXPECT_EQ(engine.GetMessageLimitList(3).GetCount(), 1);
    EXPECT_EQ(engine.GetMessageLimitList(4).GetCount(), 1);
    EXPECT_EQ(engine.GetMessageLimitCount(), 2);
    clock.Advance(10100); // a limit lasts its full time and a timer tick
    engine.RemoveExpiredMessageLimits();
    EXPECT_EQ(engine.GetMessageLimitCount(), 1);
    // The clock now stands at 60.1 seconds, just past the second limit of 60.
    clock.Advance(50000);
    engine.RemoveExpiredMessageLimits();
    EXPECT_EQ(engine.GetMessageLimitCount(), 0);
}

TEST(PageEngineValues, LineHealthFromTheLinesStepped) {
    ManualClock clock;
    clock.SetLocalTime(2026, 3, 1, 12, 0, 0);
    CPageEngine engine;
    // True means that the lines are overdue, not that they are well: it is returned before the
    // first step and when the last one is too long ago, and it turns false once a step has been
    // recorded.
    EXPECT_TRUE(engine.GetLineHealth()); // never stepped
    engine.SetLastLineStep(COleDateTime::GetCurrentTime());
    engine.SetSystemState(kLinesTotal, 4);
    engine.SetSystemState(kLinesFailed, 1);
    EXPECT_FALSE(engine.GetLineHealth());
    // The share of lines that have not failed, in percent: 3 of 4 gives 75. A set system failure
    // 4, no lines at all or an overdue step each bring it to 0.
    EXPECT_EQ(engine.GetHealthValue(), 75);
    ASSERT_TRUE(engine.SetFailure(-1, 4, 1, "", false).ok());
    EXPECT_EQ(engine.GetHealthValue(), 0);
    ASSERT_TRUE(engine.SetFailure(-1, 4, 0, "", false).ok());
    engine.SetSystemState(kLinesTotal, 0);
    EXPECT_FALSE(engine.GetLineHealth());
    EXPECT_EQ(engine.GetHealthValue(), 0);
    engine.SetSystemState(kLinesTotal, 4);
    clock.Advance(140 * 1000); // rounds to 2 minutes: still in time
    EXPECT_FALSE(engine.GetLineHealth());
    EXPECT_EQ(engine.GetHealthValue(), 75);
    // Three minutes since the last step in total, which is past the limit. The value drops to 0
    // although the line counts are unchanged.
    clock.Advance(40 * 1000);
    EXPECT_TRUE(engine.GetLineHealth());
    EXPECT_EQ(engine.GetHealthValue(), 0);
}

// --- the command queue through the engine -----------------------------------

class CountingRouter : public ICommandReplyRouter {
public:
    // Keeps only the client id, which is enough to tell whether a command was answered twice or
    // not at all. The lock is needed because replies come from the thread that runs the turn.
    void RouteReply(const CMoltraneMessage& reply) override {
        std::lock_guard lock(mutex);
        ids.push_back(reply.ClientId);
    }
    void SetRefuseConnections(bool on) override { refusing.store(on); }
    std::mutex mutex;
    std::vector<std::uint32_t> ids;
    std::atomic<bool> refusing{false};
};

TEST(PageEngineCommandQueue, OverloadWithManyProducersSetsAndClearsFailure5) {
    CPageEngine engine;
    CountingRouter router;
    engine.GetCommandQueue().SetReplyRouter(&router);
    CMoltraneMessage command(1, "NET:test");
    command.Text = "[nothing()]";
    // The queue takes nothing until start-up is complete and a first turn has run, so a refusal
    // here is not an overload.
    EXPECT_FALSE(engine.GetCommandQueue().InsertCommand(command)); // before start-up
    engine.SetStartupComplete();
    (void)engine.GetCommandQueue().DoCommandHandling();

    // 8 times 500 gives 4000 commands, twice the 2000 pending at which the failure is raised. The
    // client ids run from 1 to 4000 without a repeat.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    std::atomic<bool> producing{true};
    std::atomic<int> refusals{0};
    std::atomic<bool> sawFailure{false};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                CMoltraneMessage message(static_cast<std::uint32_t>(t * kPerThread + i + 1), "N");
                message.Text = "[nothing()]";
                // A refused command is offered again until it is taken, so every refusal is
                // counted and no command is lost.
                while (!engine.GetCommandQueue().InsertCommand(message)) {
                    ++refusals;
                    std::this_thread::yield();
                }
            }
        });
    }
    // Holds back until the queue has closed, so the producers surely reach the overload before
    // anything is taken out. Only then does it drain, and the queue can open and close several
    // times on the way.
    std::thread turn([&] {
        while (engine.GetCommandQueue().IsOpen() && producing.load()) {
            std::this_thread::yield();
        }
        while (producing.load() || engine.GetCommandQueue().GetPendingCount() > 0) {
            if (engine.GetSystemFailureValue(5) == 65) {
                sawFailure.store(true);
            }
            if (!engine.GetCommandQueue().DoCommandHandling()) {
                std::this_thread::yield();
            }
        }
    });
    for (auto& producer : producers) {
        producer.join();
    }
    // Cleared only after the producers have been joined. Otherwise the turn thread could see an
    // empty queue and leave while commands were still to come.
    producing.store(false);
    turn.join();
    // The router is declared after the engine and is destroyed before it, so the queue must let go
    // of it first.
    engine.GetCommandQueue().SetReplyRouter(nullptr);

    // As many replies as commands and as many different ids as replies: together this means
    // exactly one answer for each command.
    std::set<std::uint32_t> ids(router.ids.begin(), router.ids.end());
    EXPECT_EQ(router.ids.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(ids.size(), router.ids.size());
    EXPECT_GT(refusals.load(), 0);
    EXPECT_TRUE(sawFailure.load());
    EXPECT_FALSE(engine.IsFailureSet(-1, 5));
    EXPECT_EQ(engine.GetSystemState(kPendingCommands), 0);
    std::vector<std::string> failureEvents;
    for (CPageEngineEvent e = engine.GetEventQueue().Pop(); !e.Text.empty();
         e = engine.GetEventQueue().Pop()) {
        if (e.Text.rfind("[SystemState(S,5,", 0) == 0) {
            failureEvents.push_back(e.Text);
        }
    }
    // The number of failure events depends on timing, as the overload may come and go more than
    // once. Only the first, which sets it, and the last, which clears it, are fixed.
    ASSERT_GE(failureEvents.size(), 2U);
    EXPECT_EQ(failureEvents.front(), "[SystemState(S,5,,65,\"2000 commands pending\")]");
    EXPECT_EQ(failureEvents.back(), "[SystemState(S,5,,0,\"\")]");
}

TEST(PageEngineCommandQueue, ClientIdsOfEachKindAndImmediateCommands) {
    CPageEngine engine;
    const std::uint32_t pipe = engine.NewClientId(ClientKind::Pipe);
    const std::uint32_t script = engine.NewClientId(ClientKind::Script);
    // The kind sits in the top byte and the running number in the lower 24 bits. The numbers
    // differ between the kinds as well, so both parts can be checked separately.
    EXPECT_EQ(pipe >> 24, 4U);
    EXPECT_EQ(script >> 24, 5U);
    EXPECT_NE(pipe & 0xFFFFFF, script & 0xFFFFFF);
    EXPECT_EQ(CClientIds::GetClientName(pipe, "x"), "Pipe:x");
    // Answered directly in the call, on an engine that was never started and whose queue would
    // still refuse the command.
    EXPECT_FALSE(engine.ExecuteCommand(pipe, "Pipe:x", "[check()]").empty());
    engine.ReleaseClientId(pipe);
    engine.ReleaseClientId(script);
}

} // namespace
