// The bracket command words that operate the server, each over the real TCP
// command server in front of a running engine: the row's arguments and its
// reply, the engine's state afterwards and the notification a second text
// client sees; then the same row without its right, with an id that names
// nothing, and while the engine is deactivated. A refused row changes
// nothing and tells nobody.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "server/engine/tests/support/recording_application.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/engine/tests/support/tcp_test_client.h"
#include "server/model/call_result.h"
#include "server/model/job_array.h"

namespace {

using namespace engine_test;

// Grants everything, or, when refusing, only what needs no right.
class SwitchRights : public ICommandRights {
public:
    bool MayRun(const CommandCaller&, const std::string&, CommandRight right) override {
        return !refuse || right == CommandRight::None;
    }
    bool refuse = false;
};

// What a command may change, taken whole before and after it.
struct Snapshot {
    std::vector<std::pair<std::string, int>> calls; // call id and state, both lists
    int logCount = 0;
    std::int32_t shift = 0;
    std::int32_t limits = 0;
    int reloads = 0;
    std::vector<int> endings;
    std::vector<int> languages;
    std::vector<std::string> setupTargets;
    std::vector<std::string> setups;
    std::vector<std::int32_t> savedShifts;
    bool operator==(const Snapshot&) const = default;
};

void PrintTo(const Snapshot& s, std::ostream* out) {
    *out << "calls";
    for (const auto& [id, state] : s.calls) {
        *out << " " << id << ":" << state;
    }
    *out << "; log " << s.logCount << "; shift " << s.shift << "; limits " << s.limits
         << "; reloads " << s.reloads << "; endings " << s.endings.size() << "; languages "
         << s.languages.size() << "; setup targets " << s.setupTargets.size() << "; setups "
         << s.setups.size() << "; saved shifts " << s.savedShifts.size();
}

enum class Needs { Nothing, Activation, ReplyOnly };

class Bench;

struct Row {
    const char* name;
    // Makes the state the row acts on; the argument of the case.
    std::function<std::string(Bench&)> prepare;
    // The command with "{}" for the argument.
    const char* command;
    const char* reply;
    // The engine's state afterwards.
    std::function<void(Bench&, const std::string& argument)> check;
    // What the second client must see; empty: nothing in particular.
    const char* notification;
    // A command that names nothing (a wrong id or argument) and its reply;
    // none when the row takes any argument.
    const char* wrong = nullptr;
    const char* wrongReply = "";
    bool needsRight = true;
    Needs activation = Needs::Activation;
    // The reply of a refusal (rights, activation).
    const char* refused = "";
    // Reply only: the command while deactivated (it acts, answers nothing)
    // and what it did.
    const char* whileDeactivated = nullptr;
    std::function<void(Bench&)> deactivatedCheck = nullptr;
};

// The row's name, not its bytes, in the test's name and messages.
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

class Bench {
public:
    Bench() {
        engine().SetApplication(&application);
        engine().SetCommandRights(&rights);
        for (const char* name : {"Anna", "Ben"}) {
            bench.AddReceiver(name)->m_signSteps = "%";
        }
        EXPECT_TRUE(engine().Start());
        engine().SetStartupComplete();
        const auto port =
            static_cast<std::uint16_t>(bench.settings.GetInt("Settings", "SocketPort", 0));
        for (TcpTestClient* client : {&console, &watcher}) {
            EXPECT_TRUE(client->Connect(port));
            const std::optional<std::string> greeting = Answer(*client);
            EXPECT_TRUE(greeting && greeting->rfind("Moltrane ", 0) == 0);
        }
    }
    ~Bench() { engine().Stop(); }

    CPageEngine& engine() { return *bench.engine; }

    // The command's reply line on the console, the engine turning meanwhile;
    // notifications on the way are passed over.
    std::optional<std::string> Ask(const std::string& command) {
        EXPECT_TRUE(console.Send(command + "\r\n"));
        return Answer(console);
    }
    std::optional<std::string> Answer(TcpTestClient& client) {
        for (int i = 0; i < 6000; ++i) {
            (void)engine().GetCommandQueue().DoCommandHandling();
            if (std::optional<std::string> line = client.ReadLine(5)) {
                if (line->rfind("[", 0) != 0) {
                    Turn();
                    return line;
                }
            }
        }
        return std::nullopt;
    }
    // While the engine is deactivated a reply waits for the client's next
    // command, which sends it on its way.
    std::optional<std::string> AskDeactivated(const std::string& command) {
        EXPECT_TRUE(console.Send(command + "\r\n"));
        for (int i = 0; i < 6000 && !engine().GetCommandQueue().DoCommandHandling(); ++i) {
            (void)console.ReadLine(5);
        }
        EXPECT_TRUE(console.Send("[check()]\r\n"));
        return Answer(console);
    }
    // The engine's turn as far as calls go: job passes, the call check that
    // begins due calls, the move to the log list.
    void Turn() {
        for (int i = 0; i < 3; ++i) {
            (void)engine().DoJobHandling();
            engine().CheckCallTimeouts();
        }
        (void)engine().MoveDoneCallsToLog();
    }
    // Whether the watcher sees a line beginning with `prefix`.
    bool Sees(const std::string& prefix) {
        for (int i = 0; i < 200; ++i) {
            if (std::optional<std::string> line = watcher.ReadLine(10)) {
                if (line->rfind(prefix, 0) == 0) {
                    return true;
                }
            }
        }
        return false;
    }
    // Everything that reached the watcher so far, until it is quiet.
    std::vector<std::string> Drain() {
        std::vector<std::string> lines;
        while (std::optional<std::string> line = watcher.ReadLine(100)) {
            lines.push_back(*line);
        }
        return lines;
    }

    // A message to `target` with its call made; the job id.
    std::string Submit(const std::string& target, const std::string& clientId = "") {
        MessageSubmission message;
        message.target = target;
        message.text = "Pressure low";
        message.clientId = clientId;
        message.sendTime = COleDateTime::GetCurrentTime();
        platform::Result<std::string> submitted = engine().SubmitMessage(message);
        EXPECT_TRUE(submitted.ok());
        Turn();
        job = submitted ? submitted.value() : std::string();
        return job;
    }
    // The job's call to its receiver, in either list.
    CCountedObjectPtr<CPageCall> CallOf(const std::string& jobId) {
        for (CPageCallArray* list : {&engine().GetActiveCalls(), &engine().GetDoneCalls()}) {
            for (int i = 0; i < list->GetCount(); ++i) {
                CCountedObjectPtr<CPageCall> call = list->GetAt(i);
                if (IsValidPageCall(call.Get()) && call->GetJobId() == jobId &&
                    call->m_reference != "job") {
                    return call;
                }
            }
        }
        return {};
    }
    // As a line does: it takes the call and the provider sent it; the call
    // then waits for its acknowledgement.
    void Deliver(const std::string& jobId) {
        CCountedObjectPtr<CPageCall> call = CallOf(jobId);
        ASSERT_TRUE(IsValidPageCall(call.Get()));
        ASSERT_TRUE(IsValidPageCall(engine().GetNextCallForLine(false, 0).Get()));
        ASSERT_TRUE(call->BeginAttempt());
        call->Done(CCallResult(0, ""), true);
        ASSERT_EQ(call->m_state, kCallWaitingForSign);
    }
    void AddLogEntries(int count) {
        for (int i = 0; i < count; ++i) {
            engine().WriteLog(CCallResult(0, ""), "entry " + std::to_string(i));
        }
    }

    Snapshot Take() {
        Snapshot s;
        for (CPageCallArray* list : {&engine().GetActiveCalls(), &engine().GetDoneCalls()}) {
            for (int i = 0; i < list->GetCount(); ++i) {
                CCountedObjectPtr<CPageCall> call = list->GetAt(i);
                s.calls.emplace_back(call->GetCallId(), call->m_state);
            }
        }
        s.logCount = engine().GetDoneCalls().GetCount();
        s.shift = engine().GetCurrentShift();
        s.limits = engine().GetMessageLimitCount();
        std::lock_guard lock(application.mutex);
        s.reloads = application.reloads;
        s.endings = application.endings;
        s.languages = application.languages;
        s.setupTargets = application.setupTargets;
        s.setups = application.setups;
        s.savedShifts = application.savedShifts;
        return s;
    }

    SubmissionBench bench;
    // The last job submitted.
    std::string job;
    RecordingApplication application;
    SwitchRights rights;
    TcpTestClient console;
    TcpTestClient watcher;
};

std::string With(const char* command, const std::string& argument) {
    std::string text = command;
    if (const std::size_t at = text.find("{}"); at != std::string::npos) {
        text.replace(at, 2, argument);
    }
    return text;
}

// The call's state once the command ended it.
void ExpectCallState(Bench& f, const std::string& jobId, int state) {
    CCountedObjectPtr<CPageCall> call = f.CallOf(jobId);
    ASSERT_TRUE(IsValidPageCall(call.Get()));
    EXPECT_EQ(call->m_state, state);
    EXPECT_TRUE(call->IsFinished());
}

void ExpectJobEnded(Bench& f, const std::string& jobId) {
    CCountedObjectPtr<CPageJob> job = f.engine().GetJobArray().GetById(jobId);
    EXPECT_TRUE(!IsValidPageJob(job.Get()) || job->m_state >= kJobFinished);
    EXPECT_FALSE(f.engine().HasOpenCallOfJob(jobId));
}

std::string DeliveredJob(Bench& f, const std::string& clientId = "") {
    const std::string job = f.Submit("Anna", clientId);
    f.Deliver(job);
    return job;
}

std::string WaitingJob(Bench& f) {
    return f.Submit("Anna", "C-7");
}

const Row kRows[] = {
    {"signid", [](Bench& f) { return DeliveredJob(f); }, "[signid({})]", "1",
     [](Bench& f, const std::string& job) { ExpectCallState(f, job, kCallSigned); }, "[CallSigned(",
     "[signid(999999)]"},
    {"signid_call", [](Bench& f) { return f.CallOf(DeliveredJob(f))->GetCallId(); }, "[signid({})]",
     "1", [](Bench& f, const std::string&) { ExpectCallState(f, f.job, kCallSigned); },
     "[CallSigned(", "[signid( )]"},
    {"signcid",
     [](Bench& f) {
         (void)DeliveredJob(f, "C-7");
         return std::string("C-7");
     },
     "[signcid({})]", "1",
     [](Bench& f, const std::string&) { ExpectCallState(f, f.job, kCallSigned); }, "[CallSigned(",
     "[signcid(C-8)]"},
    {"setshift", [](Bench&) { return std::string("3"); }, "[setshift({})]", "1",
     [](Bench& f, const std::string&) {
         EXPECT_EQ(f.engine().GetCurrentShift(), 3);
         EXPECT_EQ(f.engine().GetDdeItem("System", "Shift"), "3");
         std::string variable;
         EXPECT_TRUE(f.engine().GetValueStorage().GetValue("$CURRENTSHIFT", variable));
         EXPECT_EQ(variable, "3");
         // The settings file is the application's to write.
         EXPECT_EQ(f.application.savedShifts, std::vector<std::int32_t>{3});
     },
     "", "[setshift(three)]", "", true, Needs::ReplyOnly, "", "[setshift(5)]",
     [](Bench& f) { EXPECT_EQ(f.engine().GetCurrentShift(), 5); }},
    {"delete",
     [](Bench& f) {
         f.AddLogEntries(3);
         return std::string();
     },
     "[delete({})]", "1",
     [](Bench& f, const std::string&) {
         // The oldest went; the newest two stay.
         ASSERT_EQ(f.engine().GetDoneCalls().GetCount(), 2);
         EXPECT_EQ(f.engine().GetDoneCalls().GetAt(1)->m_messageText, "entry 1");
     },
     "", "[delete(1)]"},
    {"delete_all",
     [](Bench& f) {
         f.AddLogEntries(3);
         return std::string("*");
     },
     "[delete({})]", "1",
     [](Bench& f, const std::string&) { EXPECT_EQ(f.engine().GetDoneCalls().GetCount(), 0); }, "",
     "[delete(**)]"},
    {"abort", [](Bench& f) { return WaitingJob(f); }, "[abort()]", "1",
     [](Bench& f, const std::string& job) { ExpectJobEnded(f, job); }, "[CallDone(", "[abort(x)]"},
    {"abort_all",
     [](Bench& f) {
         (void)WaitingJob(f);
         return f.Submit("Ben");
     },
     "[abort(*)]", "1",
     [](Bench& f, const std::string&) { EXPECT_EQ(f.engine().GetActiveCalls().GetCount(), 0); },
     "[CallDone(", "[abort(* )]"},
    {"abortid", [](Bench& f) { return WaitingJob(f); }, "[abortid({})]", "1",
     [](Bench& f, const std::string& job) { ExpectCallState(f, job, kCallAborted); }, "[CallDone(",
     "[abortid(999999)]"},
    {"abortcid",
     [](Bench& f) {
         (void)WaitingJob(f);
         return std::string("C-7");
     },
     "[abortcid({})]", "1", [](Bench& f, const std::string&) { ExpectJobEnded(f, f.job); },
     "[CallDone(", "[abortcid()]"},
    {"goneid", [](Bench& f) { return WaitingJob(f); }, "[goneid({})]", "1",
     [](Bench& f, const std::string& job) { ExpectJobEnded(f, job); }, "[CallDone(",
     "[goneid(999999)]"},
    {"gonecid",
     [](Bench& f) {
         const std::string job = WaitingJob(f);
         (void)f.Submit("Ben"); // no client id: stays
         return job;
     },
     "[gonecid(C-7)]", "1",
     [](Bench& f, const std::string& job) {
         ExpectJobEnded(f, job);
         EXPECT_EQ(f.engine().GetActiveCalls().GetCount(), 1);
     },
     "[CallDone(", "[gonecid(C-8)]"},
    {"setlang", [](Bench&) { return std::string("2"); }, "[setlang({})]", "1",
     [](Bench& f, const std::string&) {
         EXPECT_EQ(f.application.languages, std::vector<int>{2});
         EXPECT_EQ(f.Ask("[setlang(-1)]"), "1");
         EXPECT_EQ(f.application.languages, (std::vector<int>{2, -1}));
     },
     "", "[setlang(10)]", "", true, Needs::ReplyOnly, "", "[setlang(3)]",
     [](Bench& f) { EXPECT_EQ(f.application.languages.back(), 3); }},
    {"reloadsettings", [](Bench&) { return std::string(); }, "[reloadsettings()]", "1",
     [](Bench& f, const std::string&) { EXPECT_EQ(f.application.reloads, 1); }, "",
     "[reloadsettings(now)]", "", true, Needs::ReplyOnly, "", "[reloadsettings()]",
     [](Bench& f) { EXPECT_EQ(f.application.reloads, 2); }},
    {"exit", [](Bench&) { return std::string("7"); }, "[exit({})]", "1",
     [](Bench& f, const std::string&) {
         EXPECT_EQ(f.application.endings, std::vector<int>{1});
         EXPECT_EQ(f.Ask("[exit(1)]"), "1");
         EXPECT_EQ(f.Ask("[exit()]"), "1");
         EXPECT_EQ(f.application.endings, (std::vector<int>{1, 2, 1}));
     },
     "", nullptr, "", true, Needs::ReplyOnly, "", "[exit(1)]",
     [](Bench& f) { EXPECT_EQ(f.application.endings.back(), 2); }},
    {"gettypename", [](Bench&) { return std::string("7"); }, "[gettypename({})]", "Test0", nullptr,
     "", "[gettypename(500)]", "", false, Needs::Nothing},
    {"gettypeimage", [](Bench&) { return std::string("0x7"); }, "[gettypeimage({})]", "2", nullptr,
     "", "[gettypeimage(13)]", "0", false, Needs::Nothing},
    {"gettypeenabled", [](Bench&) { return std::string("8"); }, "[gettypeenabled({})]", "1",
     nullptr, "", "[gettypeenabled(500)]", "0", false, Needs::Nothing},
    {"gettypeinfos", [](Bench&) { return std::string(); }, "[gettypeinfos()]",
     "7;Test0;2;8;Test4;2;9;Test32;1", nullptr, "", nullptr, "", false, Needs::Nothing},
    {"setmsglimit", [](Bench&) { return std::string("2,+1:00,3,\"Pump\",\"\""); },
     "[setmsglimit({})]", "1",
     [](Bench& f, const std::string&) {
         EXPECT_EQ(f.engine().GetMessageLimitCount(), 1);
         EXPECT_EQ(f.engine().GetMessageLimitList(3).GetCount(), 1);
         // Kind 4 is no explicit kind; a time that does not parse, nothing.
         EXPECT_EQ(f.Ask("[setmsglimit(4,+1:00,3,\"Pump\",\"\")]"), "0");
         EXPECT_EQ(f.Ask("[setmsglimit(2,whenever,3,\"Pump\",\"\")]"), "");
         EXPECT_EQ(f.engine().GetMessageLimitCount(), 1);
     },
     "", "[setmsglimit(2,+1:00,3,Pump,x)]", "", true, Needs::Nothing},
    {"setuptarget",
     [](Bench& f) {
         f.application.setupTargetAnswer = "!R:Anna";
         return std::string("!R:Anna");
     },
     "[setuptarget({})]", "!R:Anna",
     [](Bench& f, const std::string&) {
         EXPECT_EQ(f.application.setupTargets, std::vector<std::string>{"!R:Anna"});
     },
     ""},
    {"setup", [](Bench&) { return std::string("GO"); }, "[setup({})]", "1",
     [](Bench& f, const std::string&) {
         EXPECT_EQ(f.application.setups, std::vector<std::string>{"GO"});
         // One dialog at a time.
         EXPECT_EQ(f.Ask("[setup(R)]"), "0");
         f.application.closeSetup();
         EXPECT_EQ(f.Ask("[setup(R)]"), "1");
         EXPECT_EQ(f.application.setups, (std::vector<std::string>{"GO", "R"}));
     },
     "", "[setup(r)]", "0", true, Needs::Activation, "0"},
};

class CommandWordsOverTcp : public ::testing::TestWithParam<Row> {};

TEST_P(CommandWordsOverTcp, Row) {
    const Row& row = GetParam();
    Bench f;
    const std::string argument = row.prepare(f);
    const std::string command = With(row.command, argument);
    (void)f.Drain();

    // Refused: the reply of a refusal, nothing changed, nobody told.
    Snapshot before = f.Take();
    if (row.needsRight) {
        f.rights.refuse = true;
        EXPECT_EQ(f.Ask(command), row.refused) << "without the right";
        f.rights.refuse = false;
        EXPECT_EQ(f.Take(), before) << "without the right";
    }
    if (row.wrong != nullptr) {
        EXPECT_EQ(f.Ask(row.wrong), row.wrongReply) << row.wrong;
        EXPECT_EQ(f.Take(), before) << row.wrong;
    }
    EXPECT_TRUE(f.Drain().empty());

    EXPECT_EQ(f.Ask(command), row.reply) << command;
    if (row.check) {
        row.check(f, argument);
    }
    if (*row.notification != '\0') {
        EXPECT_TRUE(f.Sees(row.notification)) << row.notification;
    }

    if (row.activation == Needs::Nothing) {
        return;
    }
    // Deactivated: the lists are empty; a log entry and a waiting call give
    // a refused row something to leave alone.
    (void)f.engine().Activate(false);
    f.AddLogEntries(2);
    (void)f.bench.AddActiveCall(kCallWaiting, 1, COleDateTime::GetCurrentTime());
    f.Turn();
    (void)f.Drain();
    if (row.activation == Needs::Activation) {
        before = f.Take();
        EXPECT_EQ(f.AskDeactivated(command), row.refused) << "deactivated";
        EXPECT_EQ(f.Take(), before) << "deactivated";
        EXPECT_TRUE(f.Drain().empty());
    } else {
        EXPECT_EQ(f.AskDeactivated(row.whileDeactivated), "") << "deactivated";
        row.deactivatedCheck(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandWordsOverTcp, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

// No row writes the command password into the command log.
TEST(CommandWordsLog, NoRowLogsThePassword) {
    Bench f;
    ASSERT_TRUE(f.engine().GetCommandHandler().SetPassword("Geheim9"));
    f.engine().GetCommandHandler().SetLogCommands(true);
    ASSERT_TRUE(f.bench.settings.WriteInt("Settings", "LogCommands", 1));
    ASSERT_TRUE(f.bench.settings.WriteInt("Settings", "LogCount", 500));
    const std::string job = WaitingJob(f);
    for (const Row& row : kRows) {
        EXPECT_TRUE(f.Ask("Geheim9@" + With(row.command, job)).has_value()) << row.name;
    }
    // The refused prefix writes nothing at all.
    const int logged = f.engine().GetDoneCalls().GetCount();
    EXPECT_EQ(f.Ask("Falsch@[abortid(" + job + ")]"), "");
    EXPECT_EQ(f.engine().GetDoneCalls().GetCount(), logged);
    int commands = 0;
    for (int i = 0; i < f.engine().GetDoneCalls().GetCount(); ++i) {
        CCountedObjectPtr<CPageCall> entry = f.engine().GetDoneCalls().GetAt(i);
        EXPECT_EQ(entry->m_messageText.find("Geheim9"), std::string::npos) << entry->m_messageText;
        commands += entry->m_messageText.rfind("[", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(commands, static_cast<int>(std::size(kRows)));
}

} // namespace
