// Message submission end to end: a message becomes a job, the job's calls
// pass the limits, the barring and the target checks, messages for a
// collecting target merge into its waiting job, and a configured remote
// server receives the message as one escaped send2 command.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "server/engine/remote_command.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/job_array.h"

namespace {

using namespace engine_test;

// A second server of the same kind, reached over TCP. `work` runs as a
// client road's command of `local`; the local link and the remote's command
// queue take turns until the remote's answer is in the reply.
struct RemoteServer {
    // The queue is opened before the constructor returns, so that a local engine pointed at this
    // port finds a listener at its first try.
    RemoteServer() : bench() {
        port = static_cast<std::uint16_t>(bench.settings.GetInt("Settings", "SocketPort", 0));
        EXPECT_TRUE(bench.engine->Start());
        bench.engine->SetStartupComplete();
        (void)bench.engine->GetCommandQueue().DoCommandHandling(); // opens the queue
    }
    // Runs the work while an Awaiting scope is open on the local link. If a command was forwarded,
    // Finish hands back the pending reply, and both ends are served in turn until it is filled. If
    // Finish gives null, the reply that the work returned is already the final one.
    template <typename Work> std::string Awaited(CPageEngine& local, Work work) {
        std::string reply;
        std::shared_ptr<CAwaitedReply> awaited;
        {
            CRemoteLink::Awaiting scope(local.GetRemoteLink());
            reply = work();
            awaited = scope.Finish(reply);
        }
        if (awaited == nullptr) {
            return reply;
        }
        // Both servers are served from this one thread, so waiting for the answer without serving
        // them would get nowhere. The loop gives up after 10000 rounds of at least 1 ms each, and
        // the text is then returned as it stands.
        for (int i = 0; i < 10000 && !awaited->IsReady(); ++i) {
            (void)local.GetRemoteLink().Service();
            (void)bench.engine->GetCommandQueue().DoCommandHandling();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return awaited->Text();
    }
    SubmissionBench bench;
    std::uint16_t port = 0;
};

struct SubmissionCase {
    const char* name;
    std::vector<std::pair<const char*, int>> settings;
    int hour; // of the test clock
    int minute;
    const char* target;
    std::vector<std::string> texts; // submitted in turn
    bool remote;
    std::vector<std::int32_t> loggedCodes; // each found in the log list
    std::function<void(SubmissionBench&, const std::vector<std::string>&)> check;
};

// Holds what could end the send2 command early: quotes, a closing ")]" followed by a second
// command, and a line break. The last part is the four characters \x5D as plain text. They look
// like an escape for "]" and must come back unchanged, not as a bracket.
const std::string kHostileText =
    "He said \"stop\" [now] )][send2(\"Evil\",\"owned\")]\r\n[exit()]\\x5D";

TEST(MessageSubmission, CasesFromEveryRoad) {
    const SubmissionCase cases[] = {
        {"an unknown target leaves a logged result call",
         {},
         12,
         0,
         "Nobody",
         {"hello"},
         false,
         {40},
         [](SubmissionBench& bench, const std::vector<std::string>& replies) {
             EXPECT_EQ(replies[0].size(), 32U); // the job id
             EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 0);
         }},
        {"a target limit holds the second message back",
         {{"MsgLimitTargetActive", 1}, {"MsgLimitTargetTime", 60}},
         12,
         0,
         "Smith",
         {"first", "second"},
         false,
         {31},
         [](SubmissionBench& bench, const std::vector<std::string>&) {
             ASSERT_EQ(bench.engine->GetActiveCalls().GetCount(), 1);
             EXPECT_EQ(bench.engine->GetActiveCalls().GetAt(0)->m_messageText, "first");
         }},
        {"a barring window across midnight releases the call at its end",
         {{"NoCallsIntervalActive", 1},
          {"NoCallsIntervalFrom", 22 * 3600},
          {"NoCallsIntervalTo", 6 * 3600}},
         23,
         30,
         "Smith",
         {"at night"},
         false,
         {32},
         [](SubmissionBench& bench, const std::vector<std::string>&) {
             // The window runs from 22:00 to 06:00, so its end is a smaller number than its start,
             // 21600 against 79200. A message at 23:30 on 2 March is therefore released at 06:00
             // on the 3rd. Code 32 is logged, yet the call itself stays active and unfinished.
             ASSERT_EQ(bench.engine->GetActiveCalls().GetCount(), 1);
             CCountedObjectPtr<CPageCall> call = bench.engine->GetActiveCalls().GetAt(0);
             EXPECT_EQ(call->m_sendTime, At(3, 6, 0));
             EXPECT_EQ(call->m_nextActionTime, At(3, 6, 0));
             EXPECT_FALSE(call->IsFinished());
         }},
        {"a message for a collecting target merges into its waiting job",
         {},
         12,
         0,
         "Collect",
         {"first", "second"},
         false,
         {59},
         [](SubmissionBench& bench, const std::vector<std::string>& replies) {
             // The second message is answered with the id of the job it joined, so the caller sees
             // the same id twice.
             EXPECT_EQ(replies[1], replies[0]);
             ASSERT_EQ(bench.engine->GetJobArray().GetCount(), 1);
             EXPECT_EQ(bench.engine->GetJobArray().GetAt(0)->m_messageText, "first - second");
         }},
        {"a forwarded text with quotes and brackets stays one command",
         {},
         12,
         0,
         "Smith",
         {kHostileText},
         true,
         {},
         [](SubmissionBench& bench, const std::vector<std::string>&) {
             EXPECT_EQ(bench.engine->GetJobArray().GetCount(), 0); // nothing local
         }},
    };
    for (const SubmissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        SubmissionBench bench;
        bench.clock.SetLocalTime(2026, 3, 2, c.hour, c.minute, 0);
        for (const auto& [key, value] : c.settings) {
            (void)bench.settings.WriteInt("Settings", key, value);
        }
        bench.AddReceiver("Smith");
        // The delay keeps the job waiting while the turns after the first text run, so the second
        // text still finds it. The length of 200 leaves room for "first - second", which has 14
        // characters.
        CReceiver* collect = bench.AddReceiver("Collect");
        collect->m_combineDelay = 60;
        collect->m_combineLength = 200;

        std::unique_ptr<RemoteServer> remote;
        if (c.remote) {
            remote = std::make_unique<RemoteServer>();
            bench.engine->SetRemoteServer("127.0.0.1", remote->port);
        }
        std::vector<std::string> replies;
        for (const std::string& text : c.texts) {
            replies.push_back(remote ? remote->Awaited(*bench.engine,
                                                       [&] { return bench.Submit(c.target, text); })
                                     : bench.Submit(c.target, text));
            // Running the turns between the texts lets the first message take its effect, an
            // active call for the limit or a waiting job for the merge, before the second is
            // submitted.
            bench.RunTurns();
        }
        const std::vector<std::int32_t> codes = bench.LoggedCodes();
        for (const std::int32_t code : c.loggedCodes) {
            EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end())
                << "no call with result " << code << " in the log list";
        }
        c.check(bench, replies);
        if (remote) {
            CPageJobArray& jobs = remote->bench.engine->GetJobArray();
            ASSERT_EQ(jobs.GetCount(), 1); // nothing after the text ran as a command
            EXPECT_EQ(jobs.GetAt(0)->m_messageText, kHostileText);
            EXPECT_EQ(jobs.GetAt(0)->m_target, "Smith");
            // The reply that the local caller got is the id of the job on the remote server, not
            // one made locally.
            EXPECT_EQ(replies[0], jobs.GetAt(0)->m_jobId);
        }
    }
}

// The limits' settings are read once; a change of the file reaches them when
// the configuration's watch marks the settings stale.
TEST(MessageSubmission, ALimitSwitchedOffInTheFileEndsOnceTheSettingsAreStale) {
    SubmissionBench bench;
    bench.clock.SetLocalTime(2026, 3, 2, 12, 0, 0);
    (void)bench.settings.WriteInt("Settings", "MsgLimitTargetActive", 1);
    (void)bench.settings.WriteInt("Settings", "MsgLimitTargetTime", 60);
    bench.AddReceiver("Smith");
    for (const char* text : {"first", "second"}) {
        (void)bench.Submit("Smith", text);
        bench.RunTurns();
    }
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 1);
    (void)bench.settings.WriteInt("Settings", "MsgLimitTargetActive", 0);
    // Takes the part of the configuration's watch. Without it the limit as first read would still
    // hold "third" back, and the count below would stay at 1.
    bench.engine->InvalidateSettings();
    (void)bench.Submit("Smith", "third");
    bench.RunTurns();
    EXPECT_EQ(bench.engine->GetActiveCalls().GetCount(), 2);
}

TEST(MessageSubmission, TheForwardedCommandCarriesNoSpecialCharacterRaw) {
    const std::string command =
        BuildRemoteSendCommand("T\"1", kHostileText, "12", 3, "DDE", "client]", "");
    // The outer brackets belong to the command itself and are cut off, so a bracket found inside
    // would have come from an argument such as "client]".
    const std::string inner = command.substr(1, command.size() - 2);
    for (const char c : std::string("[]\r\n")) {
        EXPECT_EQ(inner.find(c), std::string::npos) << "raw character " << int(c);
    }
    for (std::size_t at = inner.find('\\'); at != std::string::npos;
         at = inner.find('\\', at + 1)) {
        EXPECT_EQ(inner.compare(at, 2, "\\x"), 0) << "a backslash that is no escape";
    }
    // Ten quotes are five pairs. The target holds one quote and the text six, so if those went in
    // raw the count would be 17.
    EXPECT_EQ(std::count(command.begin(), command.end(), '"'), 10);
    EXPECT_EQ(command.substr(command.size() - 3), ",)]"); // no send time: empty last argument
    // The text contains \x5D as plain characters, so the round trip works only if its backslash is
    // escaped too. Otherwise decoding would turn those four characters into "]".
    EXPECT_EQ(UnescapeRemoteArgument(EscapeRemoteArgument(kHostileText)), kHostileText);
    // A backslash before "t" starts no escape, and "\x4" has one hex digit where an escape has
    // two, so both pass through as they are.
    EXPECT_EQ(UnescapeRemoteArgument("C:\\temp\\x4"), "C:\\temp\\x4"); // no escape: kept
}

TEST(MessageSubmission, AnUnreachableRemoteServerGivesTheEmptyReplyAndCreatesNothing) {
    SubmissionBench bench;
    (void)bench.engine->Activate(false);
    bench.engine->SetRemoteServer("127.0.0.1", FreeTcpPort());
    EXPECT_EQ(bench.Submit("Smith", "hello"), "");
    EXPECT_EQ(bench.engine->GetJobArray().GetCount(), 0);
    EXPECT_EQ(bench.engine->GetDoneCalls().GetCount(), 0); // the copy has no node: not kept
}

TEST(MessageSubmission, PseudoTargetsAcknowledgeAndCreateNoJob) {
    SubmissionBench bench;
    (void)bench.settings.WriteInt("Settings", "Signing", 1);
    // Nothing active: no call to acknowledge, no job made.
    EXPECT_EQ(bench.Submit("$SIGNCALL$CODE", "4711"), "0");
    EXPECT_EQ(bench.Submit("$SIGNCALL$ID", "abc"), "0");
    EXPECT_EQ(bench.Submit("$SIGNCALL$CID", "c1"), "0");
    EXPECT_EQ(bench.engine->GetJobArray().GetCount(), 0);
    // The failed attempts by key are in the sign log with the key.
    std::vector<std::string> texts;
    CPageCallArray& done = bench.engine->GetDoneCalls();
    // The newest entry stands first in the list, so it is read from the end to get the attempts in
    // the order they were made. The exact comparison also shows that the attempt by code left no
    // entry.
    for (int i = done.GetCount() - 1; i >= 0; --i) {
        texts.push_back(done.GetAt(i)->m_messageText);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"ID=abc", "ID=c1"}));
    (void)bench.engine->Activate(false);
    EXPECT_EQ(bench.Submit("$SIGNCALL$ID", "abc"), ""); // deactivated: nothing at all
    EXPECT_EQ(bench.Submit("Smith", "hello"), "");
}

TEST(MessageSubmission, CollectingByLengthAndMergeSeparators) {
    struct MergeCase {
        // The type decides the separator: " - " for kOfflineType, "//" for 100, a line break for
        // 20. When both texts are HTML, the closing html tag of the first and the opening one of
        // the second are dropped, and a br tag stands between the two bodies.
        std::uint16_t type;
        // The merged text has to stay below this length, separator included: 100 + 3 + 97 is 200
        // and is not merged, 100 + 3 + 96 is 199 and is. With -1 even two short texts stay apart.
        std::int32_t length;
        std::string first;
        std::string second;
        bool merged;
        std::string text; // of the waiting job afterwards
    };
    const std::string hundred(100, 'a');
    const MergeCase cases[] = {
        {kOfflineType, 200, hundred, std::string(97, 'b'), false, hundred},
        {kOfflineType, 200, hundred, std::string(96, 'b'), true,
         hundred + " - " + std::string(96, 'b')},
        {100, 200, "one", "two", true, "one//two"},
        {20, 200, "one", "two", true, "one\r\ntwo"},
        {kOfflineType, 300, "<HTML><body>first</body></HTML>", "<html><body>second</body></html>",
         true, "<HTML><body>first</body>\r\n<br>\r\n<body>second</body></html>"},
        {kOfflineType, -1, "one", "two", false, "one"},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.second);
        SubmissionBench bench;
        CReceiver* target = bench.AddReceiver("Collect", c.type);
        target->m_combineDelay = 60;
        target->m_combineLength = c.length;
        // No turn runs between the two submissions, so the first job is still waiting when the
        // second text arrives.
        const std::string first = bench.Submit("Collect", c.first);
        const std::string second = bench.Submit("Collect", c.second);
        EXPECT_EQ(second == first, c.merged);
        CCountedObjectPtr<CPageJob> job = bench.engine->GetJobById(first);
        ASSERT_TRUE(IsValidPageJob(job.Get()));
        EXPECT_EQ(job->m_messageText, c.text);
        EXPECT_EQ(bench.engine->GetJobArray().GetCount(), c.merged ? 1 : 2);
        if (c.length == -1) {
            // Never merged: the waiting job waits its collect time once more.
            EXPECT_EQ(job->m_nextActionTime, job->m_sendTime + COleDateTimeSpan(0, 0, 1, 0));
        }
    }
}

TEST(MessageSubmission, TextsFromOutsideExpandOnlyWithoutSideEffects) {
    SubmissionBench bench;
    bench.AddReceiver("Smith");
    CDataValueStorage& store = bench.engine->GetValueStorage();
    // Values that hold expressions: the second pass may read them, never act.
    store.SetVariable("Reads", "{{$YEAR}}");
    store.SetVariable("Acts", "{{Flag := 'inner'}}");
    // "{{Reads}}" becomes "{{$YEAR}}" in the first pass and 2026 in the second. "{{Acts}}" becomes
    // an assignment, which is dropped and leaves "y"; the direct assignment in the second text
    // likewise leaves "x".
    const std::string texts[] = {"day {{$YEAR}}", "{{Flag := 'outer'}}x", "again {{Reads}}",
                                 "{{Acts}}y"};
    for (const std::string& text : texts) {
        (void)bench.Submit("Smith", text);
    }
    bench.RunTurns();
    std::vector<std::string> sent;
    for (int i = 0; i < bench.engine->GetActiveCalls().GetCount(); ++i) {
        sent.push_back(bench.engine->GetActiveCalls().GetAt(i)->m_messageText);
    }
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"again 2026", "day 2026", "x", "y"}));
    std::string flag;
    // Looks for a trace of either assignment; on failure the value printed, 'outer' or 'inner',
    // tells which of them got through.
    EXPECT_FALSE(store.GetValue("Flag", flag)) << flag;

    // The configured template keeps its own mode; the message it takes in
    // is expanded again only side-effect-free.
    (void)bench.settings.WriteString("Settings", "GenMsgHdlExpr", "<{{$MESSAGE}}>");
    bench.engine->GetActiveCalls().RemoveAll();
    (void)bench.Submit("Smith", "{{Flag := 'outer'}}x");
    bench.RunTurns();
    ASSERT_EQ(bench.engine->GetActiveCalls().GetCount(), 1);
    // The template puts the message between "<" and ">". The assignment that came with the message
    // vanishes without setting Flag, and its "x" stays.
    EXPECT_EQ(bench.engine->GetActiveCalls().GetAt(0)->m_messageText, "<x>");
    EXPECT_FALSE(store.GetValue("Flag", flag)) << flag;
}

} // namespace

namespace {

using namespace engine_test;

TEST(CallBarring, WindowsOnTheTestClock) {
    struct BarringCase {
        const char* name;
        bool fromOutside; // "BarringActive" rather than the no-calls interval
        // A call passes when its priority number is not above the level: at level 3 a 3 passes and
        // a 4 is barred. At level 0 even priority 0 is barred, as the last case shows.
        int level;
        // Counted from the engine's clock and not from the send time: 23:30 plus "+00:30" gives
        // 00:00, although that call was due at 23:45. When it is empty the call is marked for
        // discarding, with a release one minute on.
        const char* delay;
        // The start is fixed at 22:00 and is itself outside the window. An end of 6 * 3600 lies
        // before the start and so means the next morning for a call late in the evening, while
        // 86400 ends the window at 00:00 on the 3rd.
        int to; // "NoCallsIntervalTo", seconds after midnight
        bool discard;
        int priority;
        COleDateTime sendTime;
        int bits;
        COleDateTime release;
    };
    const int barred = CPageEngine::CallBarring::kBarred;
    const int discard = CPageEngine::CallBarring::kDiscard;
    // The clock stands at 2 March, 23:30.
    const BarringCase cases[] = {
        {"late evening: released next morning", false, 0, "", 6 * 3600, false, 5, At(2, 23, 30),
         barred, At(3, 6, 0)},
        {"early morning: released the same day", false, 0, "", 6 * 3600, false, 5, At(2, 5, 0),
         barred, At(2, 6, 0)},
        {"the window's start itself is not barred", false, 0, "", 6 * 3600, false, 5, At(2, 22, 0),
         0, COleDateTime()},
        {"with discard", false, 0, "", 6 * 3600, true, 5, At(2, 23, 30), barred | discard,
         At(3, 6, 0)},
        {"urgent enough to pass", false, 3, "", 6 * 3600, false, 3, At(2, 23, 30), 0,
         COleDateTime()},
        {"an interval to 24:00 ends at midnight", false, 0, "", 86400, false, 5, At(2, 23, 30),
         barred, At(3, 0, 0)},
        {"barred from outside, no delay: discarded", true, 3, "", 0, false, 4, At(2, 23, 30),
         barred | discard, At(2, 23, 31)},
        {"barred from outside, level 3 lets 3 pass", true, 3, "", 0, false, 3, At(2, 23, 30), 0,
         COleDateTime()},
        {"barred from outside for half an hour", true, 0, "+00:30", 0, false, 0, At(2, 23, 45),
         barred, At(3, 0, 0)},
    };
    for (const BarringCase& c : cases) {
        SCOPED_TRACE(c.name);
        SubmissionBench bench;
        bench.clock.SetLocalTime(2026, 3, 2, 23, 30, 0);
        if (c.fromOutside) {
            bench.engine->SetDdeItem("System", "BarringActive", "1");
            bench.engine->SetDdeItem("System", "BarringLevel", std::to_string(c.level));
            bench.engine->SetDdeItem("System", "BarringDelay", c.delay);
        } else {
            (void)bench.settings.WriteInt("Settings", "NoCallsIntervalActive", 1);
            (void)bench.settings.WriteInt("Settings", "NoCallsIntervalFrom", 22 * 3600);
            (void)bench.settings.WriteInt("Settings", "NoCallsIntervalTo", c.to);
            (void)bench.settings.WriteInt("Settings", "NoCallsIntervalDiscard", c.discard ? 1 : 0);
            (void)bench.settings.WriteInt("Settings", "NoCallsMinPriority", c.level);
        }
        const CPageEngine::CallBarring answer =
            bench.engine->CheckCallBarring(c.sendTime, c.priority);
        EXPECT_EQ(answer.bits, c.bits);
        if (c.bits != 0) {
            EXPECT_EQ(answer.release, c.release);
        }
    }
}

TEST(CallLookups, FindCallFindActiveCallByTextAndTheShift) {
    SubmissionBench bench;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    CPageCall* active = bench.AddActiveCall(kCallWaiting, 5, now);
    active->m_clientId = "client";
    active->m_messageText = std::string(85, 'm') + " tail";
    auto* logged = new CPageCall;
    logged->Copy(*active); // the same ids, as a finished copy carries them
    logged->m_state = kCallSent;
    bench.engine->GetDoneCalls().Add(logged, true);
    // Shares the client id with the first call. Its source marks it as gone, which is what the
    // last argument of FindCall leaves out or lets in.
    CPageCall* gone = bench.AddActiveCall(kCallWaiting, 5, now);
    gone->m_clientId = "client";
    gone->m_source = "<<Gone>>";

    CPageEngine& engine = *bench.engine;
    // The third argument counts through the matches, active calls before logged ones: 0 gives the
    // active call, 1 its finished copy, and 2 or -1 nothing. Blanks around the id do not matter.
    EXPECT_EQ(engine.FindCall(" " + active->GetCallId() + " ", 0, 0, false).Get(), active);
    EXPECT_EQ(engine.FindCall(active->GetCallId(), 0, 1, false).Get(), logged);
    EXPECT_FALSE(engine.FindCall(active->GetCallId(), 0, 2, false));
    EXPECT_FALSE(engine.FindCall(active->GetCallId(), 0, -1, false));
    EXPECT_EQ(engine.FindCall("anything." + active->GetCallId(), 3, 0, false).Get(), active);
    EXPECT_EQ(engine.FindCall("client", 1, 1, false).Get(), logged); // gone calls left out
    // With gone calls let in, the same search has another second match, because the gone call is
    // active and so comes before the logged copy.
    EXPECT_EQ(engine.FindCall("client", 1, 1, true).Get(), gone);
    EXPECT_EQ(engine.FindCall(active->GetShortCallId(), 5, 0, false).Get(), active);
    EXPECT_FALSE(engine.FindCall("", 1, 0, true));

    // In mode 1 the 85 leading characters find the call although its text goes on, while ten of
    // them do not. Mode 2 finds "tail" at the end and mode 0 does not. An empty text finds
    // nothing, even in mode 2.
    EXPECT_EQ(engine.FindActiveCallByText(std::string(85, 'm'), 1).Get(), active);
    EXPECT_FALSE(engine.FindActiveCallByText(std::string(10, 'm'), 1));
    EXPECT_EQ(engine.FindActiveCallByText("tail", 2).Get(), active);
    EXPECT_FALSE(engine.FindActiveCallByText("tail", 0));
    EXPECT_FALSE(engine.FindActiveCallByText("", 2));

    CReceiver* plain = bench.AddReceiver("Service");
    CReceiver* second = bench.AddReceiver("Service.2");
    EXPECT_EQ(engine.FindTarget(true, "Service"), plain);
    // In shift 2 the receiver "Service.2" takes the place of "Service". Shift 3 has no receiver of
    // its own here, so the plain one is found again. With false as the first argument the shift is
    // left out of account.
    EXPECT_TRUE(engine.SetCurrentShift(2));
    EXPECT_EQ(engine.FindTarget(true, "Service"), second);
    EXPECT_EQ(engine.FindTarget(false, "Service"), plain);
    EXPECT_TRUE(engine.SetCurrentShift(3));
    EXPECT_EQ(engine.FindTarget(true, "Service"), plain);
    EXPECT_EQ(engine.FindTarget(true, "Nobody"), nullptr);
}

} // namespace
