// The time-control requests against a stand-in of the time-control program
// on its local pipe: the shift rule, the dispatch check and its reply, the
// report after a call, and a silent, busy or foreign program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/child_process.h"
#include "platform/message_pipe.h"
#include "platform/text_encoding.h"
#include "platform/tests/support/scoped_environment.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/xml/xml_document.h"
#include "server/model/group.h"
#include "server/model/page_call.h"

namespace {

using namespace std::chrono_literals;
using engine_test::SubmissionBench;

// Answers each request with `reply` (none: keeps silent until the client
// gives up) and records what it was sent.
class StandInProgram {
public:
    explicit StandInProgram(platform::PipeServerOptions options = {}) {
        auto address = platform::PipeAddress::Local("ValdrinChronvale");
        EXPECT_TRUE(address.ok());
        auto server = platform::MessagePipeServer::Listen(*address, options);
        EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error());
        if (server.ok()) {
            m_server = std::move(server.value());
        }
    }
    ~StandInProgram() {
        m_server.Interrupt();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    void Serve() {
        m_thread = std::thread([this] {
            for (;;) {
                platform::PipeConnection connection;
                const platform::PipeStatus accepted = m_server.Accept(connection, 10s);
                if (accepted.result() == platform::PipeResult::Closed) {
                    return;
                }
                if (!accepted) {
                    continue;
                }
                std::string request;
                if (!connection.Receive(request, 65536, 5s)) {
                    continue;
                }
                std::string answer;
                {
                    std::lock_guard lock(m_lock);
                    m_requests.push_back(request);
                    answer = reply;
                }
                if (answer.empty()) {
                    std::string nothing;
                    (void)connection.Receive(nothing, 16, 5s); // until the client gives up
                } else {
                    (void)connection.Send(answer, 5s);
                }
            }
        });
    }
    std::vector<std::string> Requests() {
        std::lock_guard lock(m_lock);
        return m_requests;
    }

    std::string reply;

private:
    platform::MessagePipeServer m_server;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

struct TimeBench : SubmissionBench {
    TimeBench() {
        TimeControlLink link;
        link.busyWait = 200ms;
        link.replyWait = 300ms;
        engine->SetTimeControlLink(link);
        target.m_id = "{TARGET-ID}";
        group.m_id = "{GROUP-ID}";
    }
    ~TimeBench() { engine.reset(); }
    int Ask(const std::string& shift, const CGroup* parent, const CValDirectory* values,
            COleDateTime& time) {
        return engine->HandleTimeCmdDelay(target, parent, values, shift, 4,
                                          COleDateTime(2026, 3, 2, 12, 5, 0), time);
    }

    ScopedEnvironmentVariable runtime{"MOLTRANE_RUNTIME_DIR", folder.Path("run")};
    CReceiver target;
    CGroup group;
};

bool ValidForXmllint(const std::string& folder, const std::string& document) {
    const std::string file = folder + "/request.xml";
    std::ofstream(file, std::ios::binary) << document;
    return std::system(("xmllint --noout " + file + " 2>/dev/null").c_str()) == 0;
}

const COleDateTime kUnchanged(2026, 3, 2, 12, 7, 0);

TEST(TimeControl, TheShiftRuleAsksNothing) {
    TimeBench bench;
    StandInProgram program;
    program.reply = "<TimeCmd Name=\"CheckDispatching\"><DispatchingResult>1</DispatchingResult>"
                    "</TimeCmd>";
    program.Serve();
    ASSERT_TRUE(bench.engine->SetCurrentShift(1));
    COleDateTime time = kUnchanged;
    EXPECT_EQ(bench.Ask("2", nullptr, nullptr, time), 3);
    EXPECT_TRUE(program.Requests().empty());
    for (const char* shift : {"0", "abc", "1"}) {
        EXPECT_EQ(bench.Ask(shift, nullptr, nullptr, time), 1) << shift;
    }
    ASSERT_TRUE(bench.engine->SetCurrentShift(0));
    EXPECT_EQ(bench.Ask("2", nullptr, nullptr, time), 1);
    EXPECT_EQ(program.Requests().size(), 4U);
    EXPECT_EQ(time, kUnchanged); // no DelayTo: as the parser leaves it for the empty text
}

TEST(TimeControl, CheckDispatchingWithAndWithoutGroupAndValues) {
    TimeBench bench;
    StandInProgram program;
    program.reply = std::string("<TimeCmd Name=\"CheckDispatching\"><DispatchingResult>2"
                                "</DispatchingResult><DelayTo>2026-03-02 12:30:00</DelayTo>"
                                "</TimeCmd>") +
                    '\0' + "junk";
    program.Serve();
    CValDirectory values;
    values.SetAt("Temp", "81 \xC2\xB0"
                         "C & <rising>");
    values.SetAt("Zone", "\xE2\x82\xAC \xE4\xB8\xAD"); // one in Windows-1252, one not
    COleDateTime time = kUnchanged;
    EXPECT_EQ(bench.Ask("", &bench.group, &values, time), 2);
    EXPECT_EQ(time, COleDateTime(2026, 3, 2, 12, 30, 0));
    time = kUnchanged;
    EXPECT_EQ(bench.Ask("", nullptr, nullptr, time), 2);

    const std::vector<std::string> requests = program.Requests();
    ASSERT_EQ(requests.size(), 2U);
    for (const std::string& request : requests) {
        ASSERT_FALSE(request.empty());
        EXPECT_EQ(request.back(), '\0'); // sent with its NUL
        EXPECT_TRUE(ValidForXmllint(bench.folder.Path(""), request.substr(0, request.size() - 1)))
            << request;
    }
    CXmlDocument full(platform::Windows1252ToUtf8(requests[0].substr(0, requests[0].size() - 1)));
    EXPECT_EQ(full.GetAttribute("", "Name"), "CheckDispatching");
    CXmlMessageElementArray children;
    (void)full.GetChildNodes("", children);
    std::vector<std::string> names;
    for (const CXmlNode& child : children) {
        names.push_back(child.GetName());
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"DispatchingID", "GroupID", "Time", "Priority", "Values"}));
    EXPECT_EQ(full.GetElementText("DispatchingID"), "{TARGET-ID}");
    EXPECT_EQ(full.GetElementText("GroupID"), "{GROUP-ID}");
    EXPECT_EQ(full.GetElementText("Priority"), "4");
    EXPECT_EQ(full.GetElementText("Values/Value[@Name='Temp']"), "81 \xC2\xB0"
                                                                 "C & <rising>");
    EXPECT_EQ(full.GetElementText("Values/Value[@Name='Zone']"), "\xE2\x82\xAC \xE4\xB8\xAD");
    CXmlDocument bare(platform::Windows1252ToUtf8(requests[1].substr(0, requests[1].size() - 1)));
    EXPECT_TRUE(bare.GetNode("GroupID").IsEmpty());
    EXPECT_TRUE(bare.GetNode("Values").IsEmpty());
}

TEST(TimeControl, RepliesThatCountForNothing) {
    const char* replies[] = {
        "<TimeCmd Name=\"HandleResponse\"><DispatchingResult>2</DispatchingResult>"
        "<DelayTo>2026-03-02 12:30:00</DelayTo></TimeCmd>",
        "<Other Name=\"CheckDispatching\"><DispatchingResult>2</DispatchingResult></Other>",
        "not XML",
        "<!DOCTYPE t [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><TimeCmd "
        "Name=\"CheckDispatching\"><DispatchingResult>2</DispatchingResult><DelayTo>&e;"
        "</DelayTo></TimeCmd>",
        "", // silent: the read is bounded, then the request counts as unanswered
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        TimeBench bench;
        StandInProgram program;
        program.reply = reply;
        program.Serve();
        COleDateTime time = kUnchanged;
        EXPECT_EQ(bench.Ask("", nullptr, nullptr, time), 0);
        EXPECT_EQ(time, kUnchanged);
        EXPECT_EQ(program.Requests().size(), 1U);
    }
    // No program, and a program too busy to take the connection.
    TimeBench bench;
    COleDateTime time = kUnchanged;
    EXPECT_EQ(bench.Ask("", nullptr, nullptr, time), 0);
    platform::PipeServerOptions options;
    options.backlog = 1;
    StandInProgram busy(options); // never accepts
    std::vector<platform::PipeConnection> waiting;
    auto address = platform::PipeAddress::Local("ValdrinChronvale");
    ASSERT_TRUE(address.ok());
    for (int i = 0; i < 8; ++i) {
        auto connection =
            platform::PipeConnection::Connect(*address, platform::PipeMode::Message, 10ms);
        if (!connection) {
            break; // the backlog is full
        }
        waiting.push_back(std::move(connection.value()));
    }
    EXPECT_EQ(bench.Ask("", nullptr, nullptr, time), 0);
    EXPECT_EQ(time, kUnchanged);
}

TEST(TimeControl, HandleResponseReportsTheAcknowledgementAndTheTimeOut) {
    TimeBench bench;
    StandInProgram program;
    program.reply = "<TimeCmd Name=\"HandleResponse\"/>";
    program.Serve();
    CPageCall* call = bench.AddActiveCall(kCallWaitingForSign, 1, COleDateTime::GetCurrentTime());
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_id = "{ANNA}";
    receiver.m_providerType = engine_test::kOfflineType;
    receiver.m_signSteps = "1/2";
    call->SetReceiver(&receiver);
    call->m_clientId = "cl-1";
    ASSERT_EQ(call->GetSignStepCount(), 2);
    call->m_signStep = 1; // one of two acknowledgements
    bench.engine->HandleTimeCmdResponse(*call);
    call->m_signStep = 2;
    bench.engine->HandleTimeCmdResponse(*call);
    call->m_state = kCallFailed;
    call->m_result.Set(16, "");
    bench.engine->HandleTimeCmdResponse(*call);
    const std::vector<std::string> requests = program.Requests();
    ASSERT_EQ(requests.size(), 3U);
    std::vector<std::string> seen;
    for (const std::string& request : requests) {
        CXmlDocument document(request.substr(0, request.find('\0')));
        EXPECT_EQ(document.GetAttribute("", "Name"), "HandleResponse");
        EXPECT_EQ(document.GetElementText("ClientID"), "cl-1");
        EXPECT_EQ(document.GetElementText("TargetID"), "{ANNA}");
        seen.push_back(document.GetElementText("Result") + document.GetElementText("Timeout"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"00", "10", "11"}));
}

// A program of another user on the pipe: its replies do not count, unless
// the settings name that user.
TEST(TimeControl, AReplyFromAForeignUserDoesNotCount) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to run the program as another user";
    }
    TimeBench bench;
    const std::string run = bench.folder.Path("run");
    ASSERT_EQ(::chmod(bench.folder.Path("").c_str(), 0711), 0); // the other user passes through
    ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
    ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
    const std::string script =
        "import socket, sys\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)\n"
        "s.bind(sys.argv[1]); s.listen(4)\n"
        "for _ in range(2):\n"
        "    c, _ = s.accept()\n"
        "    try:\n"
        "        if c.recv(65536):\n"
        "            c.send(b'<TimeCmd Name=\"CheckDispatching\"><DispatchingResult>2"
        "</DispatchingResult></TimeCmd>')\n"
        "    except OSError:\n"
        "        pass\n"
        "    c.close()\n";
    platform::ChildSetup setup;
    setup.arguments = {"/usr/bin/setpriv",
                       "--reuid=65534",
                       "--regid=65534",
                       "--clear-groups",
                       "/usr/bin/python3",
                       "-c",
                       script,
                       run + "/ValdrinChronvale"};
    auto child = platform::ChildProcess::Start(setup);
    ASSERT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
    for (int i = 0; i < 1000 && ::access((run + "/ValdrinChronvale").c_str(), F_OK) != 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    COleDateTime time = kUnchanged;
    EXPECT_EQ(bench.Ask("", nullptr, nullptr, time), 0);
    (void)bench.settings.WriteString("Settings", "ChronvaleUser", "65534");
    EXPECT_EQ(bench.Ask("", nullptr, nullptr, time), 2);
    // How many connections the refused request made depends on its
    // attempts: the stand-in is ended rather than awaited.
    (void)child->Kill();
}

} // namespace
