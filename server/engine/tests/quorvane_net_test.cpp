// The app clients' network provider through the real engine, against the
// app-client stand-in in Python on loopback: calls go out as signalling
// elements to the recipient's host and port, and elements the app clients
// send to the server's port are executed on the engine's thread, whole,
// split or two in one piece, from the hosts the receivers name only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "server/config/setup.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/page_call.h"
#include "server/providers/network/service_provider_quorvane_net.h"
#include "server/xml/xml_document.h"

namespace {

using namespace engine_test;

// The tests drive CServiceProviderQuorvaneNet in both directions over loopback sockets. For
// outgoing calls, MakeCall builds a call and Deliver checks, connects, sends and disconnects,
// stepping the provider with Drive on the test clock. For incoming elements, a resident provider
// is activated, clients write to its listener port, and RunUntil pumps the engine's work queue.
// Elements take effect only while the test's own thread runs that queue, so a test must pump
// before it looks at calls or receivers. The bench adds up the executed pieces in `ran`, which
// shows work that ran twice or should not have run.
constexpr const char* kSection = "Quorvane Net";
const std::string kStandIn =
    std::string(MOLTRANE_SOURCE_DIR) + "/server/providers/network/tests/support/app_client.py";

// A failed Settle is recorded as a test failure, but the search still goes on over the texts that
// are there.
bool Traced(ProcessTraceViewer& traces, const std::string& part) {
    EXPECT_TRUE(traces.Settle());
    for (const std::string& text : traces.Texts()) {
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Binary mode keeps the bytes as written, which the comparison with single-byte characters needs.
// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stand-in that takes calls: started, and waited for until it listens.
class TakingClient {
public:
    TakingClient(const std::string& host, std::uint16_t port, const std::string& out, int count,
                 const std::string& extra = std::string()) {
        const std::string command = "timeout 30 /usr/bin/python3 " + kStandIn + " take " + host +
                                    " " + std::to_string(port) + " " + out + " --count " +
                                    std::to_string(count) + " " + extra;
        m_pipe = ::popen(command.c_str(), "r");
        char line[64] = {};
        // The read blocks until the script prints its first line or ends. A script that fails to
        // start gives end of file and so leaves m_ready false, instead of letting the test connect
        // to a port nobody listens on yet.
        m_ready = m_pipe != nullptr && std::fgets(line, sizeof line, m_pipe) != nullptr &&
                  std::string(line) == "ready\n";
    }
    // Closing the pipe waits for the script to exit, at the latest when `timeout` ends it after 30
    // s. Its output file should be read only after this object is gone.
    ~TakingClient() {
        if (m_pipe != nullptr) {
            (void)::pclose(m_pipe);
        }
    }
    [[nodiscard]] bool IsReady() const { return m_ready; }

private:
    FILE* m_pipe = nullptr;
    bool m_ready = false;
};

// A negative port takes a free one, while 0 and above are written to the settings as given: 20100
// gives a known default port, 0 a setup without a listener.
struct QuorvaneBench : SubmissionBench {
    explicit QuorvaneBench(std::int32_t port = -1) {
        listenPort = port < 0 ? FreeTcpPort() : static_cast<std::uint16_t>(port);
        (void)settings.WriteInt(kSection, "Port", listenPort);
        // The port has to be in the settings before they are read, because the provider gets it
        // through the installed setup.
        setup.Read(settings, 0);
        // The type as the engine's start registers it (its receivers log in and out).
        engine->GetProviders().Add(CServiceProviderQuorvaneNet::kTypeId,
                                   RUNTIME_CLASS(CServiceProviderQuorvaneNet));
    }
    // `number` holds the host whose connections are to be accepted; without such a receiver the
    // listener refuses that host.
    CReceiver* AddAppClient(const std::string& name, const std::string& number,
                            const std::string& area = std::string()) {
        CReceiver* receiver = AddReceiver(name, CServiceProviderQuorvaneNet::kTypeId);
        receiver->m_phoneNumber = CPhoneNumber("", area, number, false);
        return receiver;
    }
    // The host travels as the subscriber number and the port either in the area field or after a
    // colon in the number.
    CCountedObjectPtr<CPageCall> MakeCall(const std::string& number, const std::string& area,
                                          const std::string& text) {
        CCountedObjectPtr<CPageCall> call(new CPageCall);
        CReceiver receiver;
        receiver.m_name = "App";
        receiver.m_providerType = CServiceProviderQuorvaneNet::kTypeId;
        receiver.m_phoneNumber = CPhoneNumber("", area, number, false);
        receiver.m_signSteps = "1";
        call->SetReceiver(&receiver);
        call->m_messageText = text;
        return call;
    }
    // Steps the provider until it finishes, the test clock in 10 ms steps.
    std::int32_t Drive(CServiceProviderQuorvaneNet& provider) {
        // The limit is 5000 steps, which is 50 s on the test clock but only about 2.5 s of
        // sleeping. A provider that never finishes gives -1, which none of the expected results
        // (0, 11, 18) can be mistaken for.
        for (int i = 0; i < 5000; ++i) {
            if (provider.Run()) {
                return provider.GetResult();
            }
            clock.Advance(10);
            // Sockets and the Python peer run in real time, so moving the test clock alone would
            // not let them get any further.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return -1;
    }
    // CheckCall comes first because it sets the host and port that the connection uses. The call
    // is sent only after a connection with result 0. The disconnect is driven in either case, but
    // its result is dropped, so the caller sees the connect or send result.
    std::int32_t Deliver(CServiceProviderQuorvaneNet& provider, CPageCall& call) {
        EXPECT_TRUE(provider.CheckCall(call));
        provider.ConnectToService();
        std::int32_t result = Drive(provider);
        if (result == 0) {
            provider.SendCall(call);
            result = Drive(provider);
        }
        provider.DisconnectFromService();
        (void)Drive(provider);
        return result;
    }
    // Runs the engine's hand-off until `done` holds; false after 10 s.
    bool RunUntil(const std::function<bool()>& done) {
        // `done` is tested before each round and once more after the loop, so a condition met by
        // the last round still counts. The queued work runs here, on the caller's thread.
        for (int i = 0; i < 5000 && !done(); ++i) {
            ran += engine->GetWorkQueue().RunPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // An app client's pieces from `source`; what it read back.
    static std::string Send(std::uint16_t port, const std::string& source,
                            const std::vector<std::string>& pieces) {
        std::string command = "timeout 20 /usr/bin/python3 " + kStandIn + " send 127.0.0.1 " +
                              std::to_string(port) + " " + source;
        for (const std::string& piece : pieces) {
            // Single quotes make the shell pass angle brackets, spaces and double quotes
            // unchanged. A piece must therefore not contain a single quote itself.
            command += " '" + piece + "'";
        }
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string out;
        char buffer[256];
        // Reading up to end of file means Send returns only once the script has closed its output,
        // at the latest when `timeout` ends it.
        while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            out += buffer;
        }
        if (pipe != nullptr) {
            (void)::pclose(pipe);
        }
        return out;
    }
    // Must stay declared before `scope`, which takes a reference to it on construction and is
    // destroyed first.
    CSetup setup;
    ScopedSetup scope{setup};
    std::uint16_t listenPort = 0;
    std::size_t ran = 0;
};

TEST(QuorvaneNet, RecipientFormsChooseHostAndPort) {
    QuorvaneBench bench(20100);
    struct Case {
        const char* number;
        const char* area;
        std::string host;
        std::int32_t port;
    };
    const Case cases[] = {
        {"127.0.0.7:5000", "", "127.0.0.7", 5000},
        {"127.0.0.7", "5001", "127.0.0.7", 5001},
        // The port of the call before does not stick.
        {"127.0.0.7", "", "127.0.0.7", 20100},
        {"127.0.0.7:5002", "5001", "127.0.0.7", 5002},
        {"a:b:c", "", "a:b:c", 20100},
        {"127.0.0.7:0x1389", "", "127.0.0.7", 5001},
    };
    CServiceProviderQuorvaneNet provider;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        CCountedObjectPtr<CPageCall> call = bench.MakeCall(c.number, c.area, "x");
        EXPECT_TRUE(provider.CheckCall(*call));
        EXPECT_EQ(provider.GetHost(), c.host);
        EXPECT_EQ(provider.GetCallPort(), c.port);
    }
    EXPECT_EQ(provider.GetCapabilities(), 15U);
    EXPECT_EQ(provider.FormatRecipientNumber(CPhoneNumber("", "5001", "127.0.0.7", false)),
              "127.0.0.7:5001");
}

TEST(QuorvaneNet, CallsGoAsElementsAndFailuresGiveTheirResults) {
    QuorvaneBench bench;
    const std::uint16_t port = FreeTcpPort();
    const std::string out = bench.folder.Path("taken.txt");
    {
        // The client is declared first in this block and so destroyed last. Its destructor waits
        // for the script, which is why the file is read only after the block.
        TakingClient client("127.0.0.5", port, out, 2);
        ASSERT_TRUE(client.IsReady());
        CServiceProviderQuorvaneNet provider;
        CCountedObjectPtr<CPageCall> first =
            bench.MakeCall("127.0.0.5", std::to_string(port), "Boiler \"3\" & pump");
        EXPECT_EQ(bench.Deliver(provider, *first), 0);
        // The text is UTF-8 here. The literal is split because an "e" directly after \x9F would be
        // read as another hex digit of the escape.
        CCountedObjectPtr<CPageCall> second =
            bench.MakeCall("127.0.0.5:" + std::to_string(port), "",
                           "Gr\xC3\xBC\xC3\x9F"
                           "e");
        // Shows up as p="1" in the element checked below.
        second->m_priority = 1;
        EXPECT_EQ(bench.Deliver(provider, *second), 0);
        EXPECT_EQ(second->m_signallingKind, CServiceProviderQuorvaneNet::kSignallingLength);
        // Nobody listens there any more: 11.
        CCountedObjectPtr<CPageCall> closed =
            bench.MakeCall("127.0.0.5", std::to_string(FreeTcpPort()), "x");
        EXPECT_EQ(bench.Deliver(provider, *closed), 11);
    }
    const std::string taken = ReadFile(out);
    // Only the first element is parsed as XML, which shows that quotes and ampersand survive the
    // escaping. The second is compared as raw bytes, with one byte for each umlaut or sharp s
    // instead of two.
    const std::string firstLine = taken.substr(0, taken.find('\n'));
    CXmlDocument element;
    ASSERT_TRUE(element.LoadXml(firstLine)) << taken;
    EXPECT_EQ(element.GetName(), "msg");
    EXPECT_EQ(element.GetRootText(), "Boiler \"3\" & pump");
    EXPECT_FALSE(element.GetAttribute("", "id").empty());
    // The text goes in the ANSI code page.
    EXPECT_NE(taken.find("<msg id=\""), std::string::npos);
    EXPECT_NE(taken.find("p=\"1\">Gr\xFC\xDF"
                         "e</msg>"),
              std::string::npos)
        << taken;
}

TEST(QuorvaneNet, AFailedSendGives18) {
    QuorvaneBench bench;
    // A peer that takes the connection and resets it.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one; getsockname then writes it back into `address`
    // for the call's recipient.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    (void)::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    CServiceProviderQuorvaneNet provider;
    CCountedObjectPtr<CPageCall> call =
        bench.MakeCall("127.0.0.1", std::to_string(ntohs(address.sin_port)), "x");
    ASSERT_TRUE(provider.CheckCall(*call));
    provider.ConnectToService();
    // The connection succeeds before accept is called, because the kernel completes the handshake
    // for a listening socket's backlog. That lets one thread play both sides.
    ASSERT_EQ(bench.Drive(provider), 0);
    const int accepted = ::accept(listener, nullptr, nullptr);
    // Lingering with a time of 0 makes close send a reset. After an ordinary close the provider's
    // first send could still succeed.
    linger reset{1, 0};
    (void)::setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(accepted);
    ::close(listener);
    // Gives the reset time to reach the provider's socket before the send; 18 is the result of a
    // failed send, against 11 for a failed connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    provider.SendCall(*call);
    EXPECT_EQ(bench.Drive(provider), 18);
    provider.DisconnectFromService();
}

TEST(QuorvaneNet, ElementsFromNamedHostsRunOnTheEngineThread) {
    QuorvaneBench bench;
    CReceiver* app = bench.AddAppClient("Anna", "127.0.0.3");
    CPageCall* first =
        bench.AddActiveCall(kCallWaitingForSign, 5, COleDateTime::GetCurrentTime(), kOfflineType);
    CPageCall* second =
        bench.AddActiveCall(kCallWaitingForSign, 5, COleDateTime::GetCurrentTime(), kOfflineType);
    CPageCall* third =
        bench.AddActiveCall(kCallWaitingForSign, 5, COleDateTime::GetCurrentTime(), kOfflineType);
    for (CPageCall* call : {first, second, third}) {
        call->GetReceiver().m_signSteps = "1";
        call->m_successSent = 1;
    }
    CServiceProviderQuorvaneNet resident;
    resident.Activate();
    ASSERT_TRUE(resident.IsListening());
    const std::uint16_t port = resident.GetListenerPort();

    // A host no receiver names: closed and traced, nothing runs.
    ProcessTraceViewer traces;
    (void)QuorvaneBench::Send(port, "127.0.0.9", {"<logout usr=\"Anna\"/>"});
    // Nothing has been pumped since the connection, so an element accepted from that host would
    // still be counted here.
    EXPECT_EQ(bench.engine->GetWorkQueue().GetPendingCount(), 0U);
    EXPECT_TRUE(app->m_active);
    EXPECT_TRUE(Traced(traces, "Quorvane refused 127.0.0.9"));

    // Whole, split, and two in one piece.
    (void)QuorvaneBench::Send(port, "127.0.0.3", {"<logout usr=\"Anna\" reason=\"1\"/>"});
    EXPECT_TRUE(bench.RunUntil([&] { return !app->m_active; }));
    (void)QuorvaneBench::Send(
        port, "127.0.0.3",
        {"<ack id=\"" + first->GetShortCallId() + "\" o=\"0\" res", "ult=\"1\"/>"});
    // The first piece ended inside the attribute name `result`, so the call can be signed only if
    // the listener joined both pieces.
    EXPECT_TRUE(bench.RunUntil([&] { return first->m_state == kCallSigned; }));
    (void)QuorvaneBench::Send(port, "127.0.0.3",
                              {"<done id=\"" + second->GetShortCallId() +
                               "\"/><login usr=\"Anna\"/>" + "<nak id=\"" +
                               third->GetShortCallId() + "\"/>"});
    // This piece carried three elements. The wait covers the login and the nak; the done in front
    // of them is checked right after it.
    EXPECT_TRUE(
        bench.RunUntil([&] { return app->m_active && third->m_state != kCallWaitingForSign; }));
    EXPECT_NE(second->m_state, kCallWaitingForSign);
    // Garbage, a refused document and an endless element change nothing,
    // are traced with the peer and cost nothing more.
    (void)QuorvaneBench::Send(
        port, "127.0.0.3",
        {"garbage <<>> <a><b></a>", "<x y=1/>", "<ack id=\"" + std::string(110000, 'y')});
    // The unclosed ack is 110009 bytes long, 9 for its start and 110000 for the filler, and so
    // exceeds the limit of 102400 named in the trace.
    EXPECT_EQ(bench.engine->GetWorkQueue().GetPendingCount(), 0U);
    EXPECT_TRUE(Traced(traces, "RX(127.0.0.3:"));
    EXPECT_TRUE(Traced(traces, "not a document, refused"));
    EXPECT_TRUE(Traced(traces, "an element above 102400 bytes was dropped"));
    // One logout, one ack, then done, login and nak make 5. The refused host and the garbage add
    // nothing.
    EXPECT_EQ(bench.ran, 5U);
    resident.Deactivate();
    EXPECT_FALSE(resident.IsListening());
}

TEST(QuorvaneNet, PortZeroStartsNoListener) {
    QuorvaneBench bench(0);
    CServiceProviderQuorvaneNet resident;
    // With a listener port the value is 15; port 0 takes away the bit of value 4.
    EXPECT_EQ(resident.GetCapabilities(), 11U);
    resident.Activate();
    EXPECT_FALSE(resident.IsListening());
    EXPECT_EQ(resident.GetListenerPort(), 0);
}

TEST(QuorvaneNet, ElementsFromTwentyClientsRunOnceEach) {
    QuorvaneBench bench;
    (void)bench.AddAppClient("Anna", "127.0.0.3");
    constexpr int kClients = 20;
    std::vector<CPageCall*> calls;
    for (int i = 0; i < kClients; ++i) {
        CPageCall* call = bench.AddActiveCall(kCallWaitingForSign, 5,
                                              COleDateTime::GetCurrentTime(), kOfflineType);
        call->GetReceiver().m_signSteps = "1";
        call->m_successSent = 1;
        calls.push_back(call);
    }
    CServiceProviderQuorvaneNet resident;
    resident.Activate();
    ASSERT_TRUE(resident.IsListening());
    const std::uint16_t port = resident.GetListenerPort();
    // The ids are collected before the threads start, so that the clients read only these strings
    // and never touch calls the engine is changing.
    std::vector<std::string> ids;
    for (CPageCall* call : calls) {
        ids.push_back(call->GetShortCallId());
    }
    std::atomic<int> sent{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        // `i` is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        clients.emplace_back([&, i] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in source{};
            source.sin_family = AF_INET;
            source.sin_addr.s_addr = htonl(0x7F000003);
            (void)::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            server.sin_port = htons(port);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
                // The cut after 5 bytes leaves "<ack " as the first piece, so with twenty clients
                // at once the listener must keep each connection's remainder apart.
                const std::string element =
                    "<ack id=\"" + ids[static_cast<std::size_t>(i)] + "\"/>";
                // In two pieces, the second after a while.
                (void)::send(fd, element.data(), 5, MSG_NOSIGNAL);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                (void)::send(fd, element.data() + 5, element.size() - 5, MSG_NOSIGNAL);
                // Counts the clients that got a connection, which tells a failed connect from an
                // element that was lost later.
                ++sent;
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            ::close(fd);
        });
    }
    // Turns run meanwhile; the elements run between them.
    const bool all = bench.RunUntil([&] {
        bench.engine->DoCommandHandling();
        for (CPageCall* call : calls) {
            if (call->m_state != kCallSigned) {
                return false;
            }
        }
        return true;
    });
    // Joined before any check, since destroying a thread that is still joinable ends the process.
    for (std::thread& client : clients) {
        client.join();
    }
    // Picks up work queued after the last round, so that an element executed a second time would
    // push `ran` above 20.
    bench.ran += bench.engine->GetWorkQueue().RunPending();
    EXPECT_TRUE(all);
    EXPECT_EQ(sent.load(), kClients);
    EXPECT_EQ(bench.ran, static_cast<std::size_t>(kClients));
    resident.Deactivate();
}

TEST(QuorvaneNet, AFullWorkQueueRefuses) {
    CEngineWorkQueue queue(2);
    int runs = 0;
    EXPECT_TRUE(queue.Post([&] { ++runs; }));
    EXPECT_TRUE(queue.Post([&] { ++runs; }));
    // The capacity of 2 is used up, so the third piece is turned away and never runs; `runs` stays
    // at 2. Running the queue makes room again.
    EXPECT_FALSE(queue.Post([&] { ++runs; }));
    EXPECT_EQ(queue.RunPending(), 2U);
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(queue.Post([&] { throw 1; }));
    EXPECT_TRUE(queue.Post([&] { ++runs; }));
    EXPECT_EQ(queue.RunPending(), 2U); // a throwing piece does not stop the rest
    // Both pieces counted as run, but only the second raised the counter, from 2 to 3.
    EXPECT_EQ(runs, 3);
    queue.Close();
    // The queue is empty at this point, so the refusal comes from Close and not from the capacity.
    EXPECT_FALSE(queue.Post([&] { ++runs; }));
}

} // namespace
