// The message-link intake: one document per engine turn, what each state
// does, who may acknowledge, and documents that wait while the engine is
// deactivated, a refusal in the engine's log, and a link whose folder is
// missing at the start. The link is a stand-in cache with writers' users
// given by the test, or the real link where its start matters; the pipe
// server itself is tested in server/xml.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/message_pipe.h"
#include "platform/tests/support/scoped_environment.h"
#include "server/engine/message_link.h"

#include "server/engine/tests/support/submission_bench.h"
#include "server/engine/tests/support/turn_driver.h"
#include "server/model/page_call.h"
#include "server/model/page_job.h"

namespace {

using engine_test::SubmissionBench;

// The refusal test looks for this number spelled out in the log text, "from user 4001", so the two
// have to change together.
constexpr uid_t kWriter = 4001;
constexpr uid_t kOtherWriter = 4002;

// Keeps documents and refusals in two public queues in memory, so that a test can fill them
// directly and see afterwards what a turn has left. No socket is involved: what is queued before a
// turn is there for it at once.
class StandInLink : public IEngineMessageLink {
public:
    int Start(const std::string&) override { return 0; }
    void Stop() override {}
    std::size_t GetMessageCount() override { return documents.size(); }
    // Hands out the oldest document by copying it and then dropping it from the queue. With
    // nothing queued it answers false and leaves the caller's document as it was.
    bool GetNextMessage(MessageLinkDocument& document) override {
        if (documents.empty()) {
            return false;
        }
        document = documents.front();
        documents.pop_front();
        return true;
    }
    bool TakeRefusal(MessageLinkRefusal& refusal) override {
        if (refusals.empty()) {
            return false;
        }
        refusal = refusals.front();
        refusals.pop_front();
        return true;
    }
    void Write(const std::string& text, uid_t writer = kWriter) {
        documents.push_back({text, writer});
    }
    std::deque<MessageLinkDocument> documents;
    std::deque<MessageLinkRefusal> refusals;
};

// The pieces go into the XML as they are, without escaping. Callers rely on that: source carries
// whole elements such as a Name, and the "entity" case passes "&e;" as the text. A plain "<" or
// "&" in a text would make the document malformed.
std::string Coming(const std::string& source, const std::string& target, const std::string& text,
                   const std::string& cookie = "k1", const std::string& state = "Coming") {
    return "<MessageLink><Source><State>" + state + "</State>" + source + "<Cookie>" + cookie +
           "</Cookie></Source><Message><Text>" + text + "</Text></Message><Target><Name>" + target +
           "</Name></Target></MessageLink>";
}

struct LinkBench : SubmissionBench {
    LinkBench() {
        engine->SetMessageLink(&link);
        for (int i = 0; i < 10; ++i) {
            AddReceiver("R" + std::to_string(i));
        }
    }
    // The link is a member of this struct and is destroyed before the base with its engine.
    // Resetting the engine here means that it is gone while the link it was given still exists.
    ~LinkBench() { engine.reset(); }
    [[nodiscard]] int Jobs() { return engine->GetJobArray().GetCount(); }
    [[nodiscard]] CCountedObjectPtr<CPageJob> Job(int i) { return engine->GetJobArray().GetAt(i); }

    StandInLink link;
    engine_test::TurnDriver turns{*engine};
};

// Each case writes one document and runs one turn. A missing or empty State and the spelling
// "Comming" all count as a new message, Name is preferred to Actor, and "0x3" is read as priority
// 3. An empty Delivery leaves the TimeStamp of 12:10 in force, while a filled one, 12:20, replaces
// it.
TEST(MessageLink, NewMessagesFromEveryForm) {
    const COleDateTime now(2026, 3, 2, 12, 0, 0); // the bench's clock
    const struct {
        const char* name;
        std::string document;
        // When this is false the fields after it are not compared and hold fillers.
        bool job;
        std::string source;
        int priority;
        COleDateTime sendTime;
    } cases[] = {
        {"Coming", Coming("<Name>Plant</Name>", "R0", "Boiler"), true, "Plant", 0, now},
        {"Comming", Coming("<Name>Plant</Name>", "R0", "Boiler", "k1", "Comming"), true, "Plant", 0,
         now},
        {"no State",
         "<MessageLink><Source><Actor>Desk</Actor><Priority>0x3</Priority></Source><Message>"
         "<Text>Boiler</Text></Message><Target><Name>R0</Name></Target></MessageLink>",
         true, "Desk", 3, now},
        {"Name before Actor",
         "<MessageLink><Source><State/><Name>Plant</Name><Actor>Desk</Actor></Source>"
         "<Message><Text>Boiler</Text></Message><Target><Name>R0</Name></Target></MessageLink>",
         true, "Plant", 0, now},
        {"TimeStamp",
         "<MessageLink><Source><TimeStamp>2026-03-02 12:10:00</TimeStamp></Source><Message>"
         "<Text>Boiler</Text></Message><Target><Name>R0</Name><Delivery/></Target></MessageLink>",
         true, "", 0, COleDateTime(2026, 3, 2, 12, 10, 0)},
        {"Delivery wins",
         "<MessageLink><Source><TimeStamp>2026-03-02 12:10:00</TimeStamp></Source><Message>"
         "<Text>Boiler</Text></Message><Target><Name>R0</Name><Delivery>2026-03-02 12:20:00"
         "</Delivery></Target></MessageLink>",
         true, "", 0, COleDateTime(2026, 3, 2, 12, 20, 0)},
        {"no Target", "<MessageLink><Source/><Message><Text>Boiler</Text></Message></MessageLink>",
         false, "", 0, now},
        {"no Message", "<MessageLink><Source/><Target><Name>R0</Name></Target></MessageLink>",
         false, "", 0, now},
        {"no Source", "<MessageLink><Message/><Target><Name>R0</Name></Target></MessageLink>",
         false, "", 0, now},
        {"root in other case", "<messagelink><Source/><Message/><Target/></messagelink>", false, "",
         0, now},
        {"other state", Coming("", "R0", "x", "k1", "Later"), false, "", 0, now},
        {"not XML", "MessageLink", false, "", 0, now},
        {"entity", "<!DOCTYPE m [<!ENTITY e 'x'>]>" + Coming("", "R0", "&e;"), false, "", 0, now},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkBench bench;
        bench.link.Write(c.document);
        (void)bench.turns.Turn();
        EXPECT_TRUE(bench.link.documents.empty()); // taken whatever it held
        ASSERT_EQ(bench.Jobs(), c.job ? 1 : 0);
        if (!c.job) {
            continue;
        }
        const CCountedObjectPtr<CPageJob> job = bench.Job(0);
        EXPECT_EQ(job->m_messageText, "Boiler");
        EXPECT_EQ(job->m_source, c.source);
        EXPECT_EQ(job->m_priority, c.priority);
        EXPECT_EQ(job->m_sendTime, c.sendTime);
    }
}

TEST(MessageLink, ValuesAndTheCookieReachTheJob) {
    LinkBench bench;
    bench.link.Write("<MessageLink><Source><Name>Plant</Name><Cookie>ck-9</Cookie></Source>"
                     "<Message><Text>Boiler</Text></Message><Target><Name>R1</Name></Target>"
                     "<Values><Data Name='Temp'>81</Data><Data>nameless</Data>text"
                     "<Other Name='x'>no</Other><Data Name='Temp'>82</Data></Values>"
                     "</MessageLink>");
    (void)bench.turns.Turn();
    ASSERT_EQ(bench.Jobs(), 1);
    const CCountedObjectPtr<CPageJob> job = bench.Job(0);
    EXPECT_EQ(job->m_clientId, "ck-9");
    // "Temp" comes twice, 81 and then 82, and the later one wins. A Data element without a Name is
    // stored under the empty name, while the Other element leaves no value.
    std::string value;
    ASSERT_TRUE(job->m_values.Lookup("Temp", value));
    EXPECT_EQ(value, "82");
    ASSERT_TRUE(job->m_values.Lookup("", value));
    EXPECT_EQ(value, "nameless");
    EXPECT_FALSE(job->m_values.Lookup("x", value));
}

TEST(MessageLink, TenDocumentsInTenTurnsOldestFirst) {
    LinkBench bench;
    for (int i = 0; i < 10; ++i) {
        bench.link.Write(Coming("<Name>P</Name>", "R" + std::to_string(i), "m" + std::to_string(i),
                                "c" + std::to_string(i)));
    }
    for (int turn = 1; turn <= 10; ++turn) {
        (void)bench.turns.Turn();
        EXPECT_EQ(bench.link.documents.size(), static_cast<std::size_t>(10 - turn));
        ASSERT_EQ(bench.Jobs(), turn);
        // The place of the new job in the array is not assumed, so the jobs are searched for the
        // cookie. After turn 1 that is "c0", after turn 10 "c9".
        bool found = false;
        for (int i = 0; i < bench.Jobs(); ++i) {
            found = found || bench.Job(i)->m_clientId == "c" + std::to_string(turn - 1);
        }
        EXPECT_TRUE(found) << "turn " << turn;
    }
}

// The order of the steps matters: the attempts that must fail come first and the valid one last,
// since a call that is already signed could not show that a later document was ignored.
TEST(MessageLink, OnlyTheWriterOfACookieAcknowledgesIt) {
    LinkBench bench;
    bench.link.Write(Coming("<Name>Plant</Name>", "R2", "Boiler", "k1"), kWriter);
    (void)bench.turns.Turn();
    ASSERT_EQ(bench.Jobs(), 1);
    // The call is added by hand in the state that waits for an acknowledgement, instead of being
    // sent from the job. Its cookie "k1" and its code 11 match those in signed_, so that document
    // cannot fail because of a mismatch.
    CPageCall* call = bench.AddActiveCall(kCallWaitingForSign, 1, COleDateTime::GetCurrentTime());
    CReceiver receiver;
    receiver.m_name = "R2";
    receiver.m_providerType = engine_test::kOfflineType;
    receiver.m_signSteps = "%";
    call->SetReceiver(&receiver);
    call->m_signCode = "11";
    call->m_successSent = 1;
    call->m_clientId = "k1";
    const std::string signed_ = "<MessageLink><Source><State>Signed</State><Name>Desk</Name>"
                                "<Cookie>k1</Cookie></Source><Sign><Code>11</Code></Sign>"
                                "</MessageLink>";
    // Holds a count of its own, so that the state can still be read if a turn takes the call out
    // of the active list.
    const CCountedObjectPtr<CPageCall> held(call);
    // The second document is the first one cut off before its Cookie element and completed with
    // "*" in place of "k1", so a wildcard from the other user is tried as well.
    for (const std::string& document :
         {signed_, signed_.substr(0, signed_.find("<Cookie>")) + "<Cookie>*</Cookie></Source>" +
                       "<Sign><Code>11</Code></Sign></MessageLink>"}) {
        bench.link.Write(document, kOtherWriter);
        (void)bench.turns.Turn();
        EXPECT_EQ(held->m_state, kCallWaitingForSign) << document;
    }
    // "Gone" of another writer leaves the job too.
    bench.link.Write("<MessageLink><Source><State>Gone</State><Cookie>k1</Cookie></Source>"
                     "</MessageLink>",
                     kOtherWriter);
    (void)bench.turns.Turn();
    EXPECT_EQ(held->m_state, kCallWaitingForSign);
    // No "Sign" element: nothing, even from the writer.
    bench.link.Write("<MessageLink><Source><State>Signed</State><Cookie>k1</Cookie></Source>"
                     "</MessageLink>");
    (void)bench.turns.Turn();
    EXPECT_EQ(held->m_state, kCallWaitingForSign);
    // The same text had no effect from user 4002, which leaves the writer as the one difference.
    // The sign source checked below is the document's Name.
    bench.link.Write(signed_, kWriter);
    (void)bench.turns.Turn();
    EXPECT_EQ(held->m_state, kCallSigned);
    EXPECT_EQ(held->m_signSource, "Desk");
}

TEST(MessageLink, DocumentsWaitWhileTheEngineIsDeactivated) {
    LinkBench bench;
    ASSERT_TRUE(bench.engine->Activate(false));
    bench.link.Write(Coming("<Name>P</Name>", "R3", "first", "a"));
    bench.link.Write(Coming("<Name>P</Name>", "R4", "second", "b"));
    // An active engine would take both documents within three turns, one in each, so finding two
    // still queued shows that the deactivated one left them alone.
    for (int i = 0; i < 3; ++i) {
        (void)bench.turns.Turn();
    }
    EXPECT_EQ(bench.link.documents.size(), 2U);
    EXPECT_EQ(bench.Jobs(), 0);
    ASSERT_TRUE(bench.engine->Activate(true));
    (void)bench.turns.Turn();
    (void)bench.turns.Turn();
    EXPECT_TRUE(bench.link.documents.empty());
    ASSERT_EQ(bench.Jobs(), 2);
}

TEST(MessageLink, AdHocTargetsFromAWriterCountAsThePipes) {
    LinkBench bench;
    // The link's socket has the command pipe's modes.
    bench.link.Write(Coming("<Name>Plant</Name>", "Run:51:4711:", "Boiler"));
    (void)bench.turns.Turn();
    EXPECT_EQ(bench.Jobs(), 1);
}

TEST(MessageLink, ARefusedDocumentReachesTheEnginesLogWithItsSize) {
    LinkBench bench;
    // The entry gives the writer's user and the size in bytes; the log text has to name both.
    bench.link.refusals.push_back({kWriter, 250000});
    (void)bench.turns.Turn();
    EXPECT_TRUE(bench.link.refusals.empty());
    bool logged = false;
    for (int i = 0; i < bench.engine->GetDoneCalls().GetCount(); ++i) {
        const std::string text = bench.engine->GetDoneCalls().GetAt(i)->m_messageText;
        logged = logged || (text.find("250000 bytes from user 4001") != std::string::npos);
    }
    EXPECT_TRUE(logged);
}

// The run-time folder is a file at the start (the link answers 2); once it
// can be a folder the engine's next try, 10 s later on the test clock,
// serves the link.
TEST(MessageLink, ALinkWhoseFolderIsMissingComesUpOnTheTestClock) {
    engine_test::SubmissionBench bench;
    (void)bench.AddReceiver("R0");
    const std::string runtime = bench.folder.Path("run");
    ScopedEnvironmentVariable folder("MOLTRANE_RUNTIME_DIR", runtime);
    // The stream is a temporary and is closed at the end of the statement, so the file is on disk
    // before the engine starts.
    std::ofstream(runtime) << "not a folder";
    // Declared after the bench and so destroyed before it, which is why the test ends by stopping
    // the engine and taking the link away from it.
    CEngineMessageLink link;
    bench.engine->SetMessageLink(&link);
    ASSERT_TRUE(bench.engine->Start());
    EXPECT_TRUE(bench.engine->IsMessageLinkWaitingForRetry());
    engine_test::TurnDriver turns{*bench.engine};
    (void)turns.Turn();
    // The test removes the file but does not create the folder, so the link has to do that itself
    // at the next try.
    std::filesystem::remove(runtime);
    // Stops one millisecond short of the wait, at 9999 of 10000, and the step after it adds the
    // last one, which pins the retry to the exact moment.
    bench.clock.Advance(CPageEngine::kLinkRetryMs - 1);
    (void)turns.Turn();
    EXPECT_TRUE(bench.engine->IsMessageLinkWaitingForRetry()) << "not before 10 s";
    bench.clock.Advance(1);
    (void)turns.Turn();
    ASSERT_FALSE(bench.engine->IsMessageLinkWaitingForRetry());

    auto address = platform::PipeAddress::AtPath(link.GetServer().GetSocketPath());
    ASSERT_TRUE(address.ok());
    auto writer = platform::PipeConnection::Connect(*address, platform::PipeMode::Message,
                                                    std::chrono::seconds(5));
    ASSERT_TRUE(writer.ok()) << (writer.ok() ? "" : writer.error());
    ASSERT_TRUE(writer.value().Send(Coming("<Name>P</Name>", "R0", "up"), std::chrono::seconds(5)));
    // The document arrives over a real socket, which the test clock cannot hurry. This waits up to
    // about 10 s, 2000 times 5 ms, because a turn run too early would find nothing. If the
    // document does not come, the job count below fails.
    for (int i = 0; i < 2000 && link.GetMessageCount() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    (void)turns.Turn();
    EXPECT_EQ(bench.engine->GetJobArray().GetCount(), 1);
    bench.engine->Stop();
    bench.engine->SetMessageLink(nullptr);
}

} // namespace
