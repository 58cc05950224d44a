// The transports against test servers: TCP with its faults, the pipe with
// no, a busy and a long-answering server, COM without a server.
#include "clients/quembly/quembly_transports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "clients/quembly/tests/support/test_command_server.h"
#include "platform/com_local_server.h"
#include "platform/com_moltrane.h"
#include "platform/message_pipe.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

namespace {

struct Said {
    std::vector<std::string> lines;
    QuemblyOutputFunction Function() {
        return [this](const std::string& text) { lines.push_back(text); };
    }
};

TEST(QuemblySocket, TakesTheCommandsReplyNotTheGreetingAndReadsItWhole) {
    struct Case {
        const char* what;
        TestCommandServer::Behaviour behaviour;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", {}});
    TestCommandServer::Behaviour late;
    late.listenDelay = std::chrono::milliseconds(300);
    cases.push_back({"listens late", late});
    TestCommandServer::Behaviour lateGreeting;
    lateGreeting.greetingDelay = std::chrono::milliseconds(300);
    cases.push_back({"greets late", lateGreeting});
    TestCommandServer::Behaviour pieces;
    pieces.splitDelay = std::chrono::milliseconds(200);
    pieces.reply = std::string(3000, 'x') + ":{}";
    cases.push_back({"two pieces", pieces});
    for (const Case& row : cases) {
        // Names the row in the message of a failing expectation, since the rows share the same
        // lines of code.
        SCOPED_TRACE(row.what);
        TestCommandServer server(row.behaviour);
        Said said;
        const QuemblyReply reply =
            SendBySocket("127.0.0.1", server.Port(), "[check()]", 5000, said.Function());
        EXPECT_TRUE(reply.delivered);
        // Cuts the two characters "{}" off the reply pattern, since the server puts the command in
        // their place: "OK:{}" gives "OK:", and "[check()]" is appended below. In the "two pieces"
        // row the line is 3000 + 1 + 9 characters and a line end, 3012 bytes, sent as two halves
        // of 1506 bytes 200 ms apart.
        const std::string expected = row.behaviour.reply.substr(0, row.behaviour.reply.size() - 2);
        EXPECT_EQ(reply.reply, expected + "[check()]");
        // The streamed front() is evaluated only when the expectation fails, that is when there is
        // a line to show.
        EXPECT_TRUE(said.lines.empty()) << said.lines.front();
        // The bytes on the wire are the bracketed command alone: no line end is added to it,
        // unlike the plain text in the bounded-receive test below.
        EXPECT_EQ(server.Received(), "[check()]");
    }
}

// Other clients' jobs make the server notify every client: such lines,
// before the greeting, between it and the reply, or both, are never the
// result; the reply is the command's own line.
TEST(QuemblyNotification, ANotificationArrivingFirstIsNotTheResult) {
    const std::string callStart = "[CallStart(\"{A1}.{C1}\",\"other\")]\r\n";
    const std::string state = "[SystemState(A,,,0,Activated)]\r\n";
    struct Case {
        const char* what;
        std::string greeting;
        std::string reply;
        // Rows that leave this out greet at once.
        std::chrono::milliseconds greetingDelay{0};
    };
    const Case cases[] = {
        {"before the greeting", callStart + state + "Moltrane 6.3.0 check\r\n", "{JOB}{}"},
        {"before the reply", "Moltrane 6.3.0 check\r\n", callStart + "{JOB}{}"},
        {"both, greeting late", callStart + "Moltrane 6.3.0 check\r\n" + state,
         callStart + "{JOB}{}", std::chrono::milliseconds(300)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        TestCommandServer::Behaviour behaviour;
        behaviour.greeting = row.greeting;
        // The server replaces the first "{}" it finds. The braces in "{A1}.{C1}" and "{JOB}" have
        // text between them, so the notification goes out unchanged and just the pair after
        // "{JOB}" becomes the command.
        behaviour.reply = row.reply;
        behaviour.greetingDelay = row.greetingDelay;
        TestCommandServer server(behaviour);
        Said said;
        const QuemblyReply reply = SendBySocket(
            "127.0.0.1", server.Port(), "[send(E|Carol|Hello|||||)]", 5000, said.Function());
        EXPECT_TRUE(reply.delivered);
        EXPECT_EQ(reply.reply, "{JOB}[send(E|Carol|Hello|||||)]");
        EXPECT_TRUE(said.lines.empty()) << said.lines.front();
    }
}

TEST(QuemblySocket, AnyOtherTextEndsWithALineEndAndEveryReceiveIsBounded) {
    {
        TestCommandServer server({});
        const QuemblyReply reply = SendBySocket("localhost", server.Port(), "PortLock=1", 5000, {});
        EXPECT_TRUE(reply.delivered);
        EXPECT_EQ(reply.reply, "OK:PortLock=1");
        // Text without the closing bracket is sent with CR LF, and the test server needs that to
        // see the command as complete. It strips the line end before echoing, so the reply above
        // holds none.
        EXPECT_EQ(server.Received(), "PortLock=1\r\n");
    }
    {
        TestCommandServer::Behaviour silent;
        // The server still greets and reads, but sends no reply, so the receive has to end by its
        // own time-out.
        silent.answer = false;
        TestCommandServer server(silent);
        Said said;
        const auto started = std::chrono::steady_clock::now();
        const QuemblyReply reply =
            SendBySocket("127.0.0.1", server.Port(), "PortLock=1", 600, said.Function());
        // The limit of 600 ms is checked against 3 s to leave room for a slow machine while still
        // catching a receive that waits without bound.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
        EXPECT_FALSE(reply.delivered);
        EXPECT_EQ(reply.reply, "");
        // 110 is ETIMEDOUT on Linux; the time-out is reported as an error of recv().
        EXPECT_EQ(said.lines, std::vector<std::string>{"recv() failed (error 110)"});
    }
}

TEST(QuemblySocket, ConnectionFailuresGiveTheirTexts) {
    {
        NeverAcceptingServer server;
        // The case needs a connection that stays pending. GTEST_SKIP returns from the whole test,
        // so the two cases below it do not run then either.
        if (!server.Works()) {
            GTEST_SKIP() << "this system completes connections beyond a full backlog";
        }
        Said said;
        const QuemblyReply reply =
            SendBySocket("127.0.0.1", server.Port(), "[check()]", 1500, said.Function());
        EXPECT_FALSE(reply.delivered);
        EXPECT_EQ(said.lines, std::vector<std::string>{"connect(" + std::to_string(server.Port()) +
                                                       ") failed (timeout 1500 msec)"});
    }
    {
        // 99999 is above 65535, the highest TCP port. The expected error 22 is EINVAL on Linux,
        // and the text keeps the number as it was given.
        Said said;
        EXPECT_FALSE(
            SendBySocket("127.0.0.1", 99999, "[check()]", 1500, said.Function()).delivered);
        EXPECT_EQ(said.lines, std::vector<std::string>{"connect(99999) failed (error 22)"});
    }
    Said said;
    EXPECT_FALSE(
        SendBySocket("no-such-host.invalid", 20000, "[check()]", 1500, said.Function()).delivered);
    // ASSERT rather than EXPECT, because the next line reads element 0. The top-level name
    // "invalid" is reserved and does not resolve; the resolver's error number may differ between
    // systems, so the text is compared up to that number.
    ASSERT_EQ(said.lines.size(), 1U);
    EXPECT_EQ(said.lines[0].rfind("Server 'no-such-host.invalid' not found (error ", 0), 0U);
}

// The command pipe in a private run-time folder.
struct PipeBench {
    PipeBench() : runtime("MOLTRANE_RUNTIME_DIR", folder.Root()) {}
    // Serves `clients` connections: each gets `reply` after `delay`.
    void Serve(int clients, std::string reply, std::chrono::milliseconds delay,
               platform::PipeServerOptions options = {}) {
        // Listening starts on the caller's thread, before the serving thread exists, so a client
        // may connect as soon as Serve returns. A failing ASSERT leaves only Serve: no thread is
        // started then, which the destructor allows for.
        auto listened = platform::MessagePipeServer::Listen(
            platform::PipeAddress::Local("MoltraneCommands").value(), options);
        ASSERT_TRUE(listened.ok()) << listened.error();
        server = std::move(listened.value());
        thread = std::thread([this, clients, reply, delay] {
            for (int i = 0; i < clients; ++i) {
                platform::PipeConnection connection;
                // The bound lets the thread end when fewer clients come than announced; otherwise
                // the join in the destructor would wait forever.
                if (!server.Accept(connection, std::chrono::seconds(10))) {
                    return;
                }
                std::string request;
                (void)connection.Receive(request, 10240, std::chrono::seconds(5));
                // Recorded whatever Receive returned, so the index in requests is the order in
                // which the connections were accepted.
                requests.push_back(request);
                // The next Accept comes after this sleep and the send, so during the delay the
                // server is busy for other clients. The reply then ends with CR LF and a zero
                // byte, added as a one-character string because the literal "\0" would append
                // nothing.
                std::this_thread::sleep_for(delay);
                (void)connection.Send(reply + std::string("\r\n", 2) + std::string(1, '\0'),
                                      std::chrono::seconds(5));
            }
        });
    }
    // Without Serve, or after a test has joined the thread itself, there is nothing to join. A
    // thread still running uses the members below and must end before they go.
    ~PipeBench() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    // Declared before runtime, whose constructor takes the folder's path; on destruction the
    // variable is handled first and the folder goes after it.
    TempFolder folder;
    ScopedEnvironmentVariable runtime;
    platform::MessagePipeServer server;
    std::thread thread;
    std::vector<std::string> requests;
};

TEST(QuemblyPipe, WithoutAServerTheConnectionFails) {
    PipeBench bench;
    Said said;
    // "\\." in the pipe's path is the local machine. No Serve was called, so nothing listens in
    // the private folder.
    const QuemblyReply reply = SendByPipe("\\\\.", "[check()]", 0, 2000, said.Function());
    EXPECT_FALSE(reply.delivered);
    EXPECT_EQ(said.lines, std::vector<std::string>{"Could not connect to Pipe."});
    said.lines.clear();
    // Another host without the pipe's TCP port set cannot be reached.
    EXPECT_FALSE(SendByPipe("\\\\127.0.0.1", "[check()]", 0, 2000, said.Function()).delivered);
    EXPECT_EQ(said.lines, std::vector<std::string>{"Could not connect to Pipe."});
}

TEST(QuemblyPipe, ALongReplyArrivesWholeAlsoFromABusyServer) {
    PipeBench bench;
    const std::string longReply(200, 'r');
    // The first client keeps the server busy for longer than a second.
    bench.Serve(2, longReply, std::chrono::milliseconds(1200));
    // Written by the other thread and read after other.join(), so it needs no lock.
    QuemblyReply first;
    std::thread other([&] { first = SendByPipe("\\\\.", "[first()]", 0, 5000, {}); });
    // Gives the first client time to be accepted. The second then waits about 1.1 s for its turn
    // and 1.2 s for its own reply, roughly 2.3 s of the 5 s allowed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Said said;
    const QuemblyReply reply = SendByPipe("\\\\.", "[check()]", 0, 5000, said.Function());
    other.join();
    EXPECT_TRUE(reply.delivered);
    // The CR LF stays in a pipe reply, the closing zero byte does not; a socket reply comes
    // without its line end.
    EXPECT_EQ(reply.reply, longReply + "\r\n");
    EXPECT_TRUE(first.delivered);
    EXPECT_TRUE(said.lines.empty()) << said.lines.front();
    // The serving thread fills requests without a lock, so it has to end before the list is read.
    bench.thread.join();
    ASSERT_EQ(bench.requests.size(), 2U);
    // The command travels with a closing zero byte, ten bytes in all. Adding the character '\0'
    // keeps it, where a longer literal would lose it.
    EXPECT_EQ(bench.requests[1], std::string("[check()]") + '\0');
}

TEST(QuemblyPipe, AnotherHostIsReachedOverTheTcpFormOnThePipesPort) {
    PipeBench bench;
    platform::PipeServerOptions options;
    options.tcpPort = 0;
    bench.Serve(1, "remote", std::chrono::milliseconds(0), options);
    // The port is asked from the server after Serve has made it listen, as the options name no
    // fixed one.
    const QuemblyReply reply =
        SendByPipe("\\\\127.0.0.1", "[check()]", bench.server.TcpPort(), 5000, {});
    EXPECT_TRUE(reply.delivered);
    EXPECT_EQ(reply.reply, "remote\r\n");
}

TEST(QuemblyPipe, AServerThatNeverAnswersEndsWithinTheTimeOut) {
    PipeBench bench;
    bench.Serve(1, "late", std::chrono::milliseconds(1500));
    Said said;
    // The client gives up after 500 ms, well before the answer due at 1500 ms. The bench's
    // destructor then waits for the server thread to finish its delay.
    const QuemblyReply reply = SendByPipe("\\\\.", "[check()]", 0, 500, said.Function());
    EXPECT_FALSE(reply.delivered);
    EXPECT_EQ(said.lines, std::vector<std::string>{"No response from pipe"});
}

TEST(QuemblyCom, WithoutAServerTheReplyIsTheFailure) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.LastError();
    const QuemblyReply reply = SendByCom(bus.Location(), "[check()]");
    EXPECT_FALSE(reply.delivered);
    // With no server on the private bus, the reply carries the error as eight hexadecimal digits
    // and its text, while delivered stays false.
    EXPECT_EQ(reply.reply, "80080005: Server execution failed");
    // 0x80040205 lies 5 above 0x80040200, hence "#5"; the code in the next line has no text of its
    // own and is shown in full.
    EXPECT_EQ(ComErrorText(static_cast<HRESULT>(0x80040205)), "IDispatch error #5");
    EXPECT_EQ(ComErrorText(static_cast<HRESULT>(0x80991234)), "Unknown error 0x80991234");
}

// The server's automation class as a stand-in on the bus: each command is
// answered after `delay` with `reply`, or refused with E_ACCESSDENIED.
class StandInMoltrane final : public platform::IComClassFactory {
public:
    StandInMoltrane(std::string reply, std::chrono::milliseconds delay, HRESULT result = S_OK)
        : m_reply(std::move(reply)), m_delay(delay), m_result(result) {}

    // Opens the server and answers its calls on one thread, and returns once the opening has
    // succeeded or failed, so Ready() is final afterwards. The factory is this object itself,
    // which therefore has to outlive the loop.
    void Serve(const platform::BusLocation& bus) {
        m_thread = std::thread([this, bus] {
            platform::ComLocalServer server;
            platform::ComServedClass served;
            served.info = platform::MoltraneClassInfo(std::string());
            served.interfaces = {platform::MoltraneBusInterface()};
            served.factory = this;
            m_ready = static_cast<bool>(server.Open(bus, std::move(served)));
            // Set after m_ready: a caller that sees m_started also sees the result of Open.
            m_started = true;
            while (m_ready && !m_stop) {
                if (server.Process(16) == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
        });
        while (!m_started) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The loop reads m_stop between calls, so an Invoke in its delay is finished first. The join
    // has to come before the members go, as the thread uses them.
    ~StandInMoltrane() override {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    [[nodiscard]] bool Ready() const { return m_ready; }

    HRESULT CreateInstance(const platform::ComCaller& /*caller*/,
                           platform::IComBusObject** object) override {
        *object = new Object(*this);
        return S_OK;
    }

private:
    class Object final : public platform::IComBusObject {
    public:
        explicit Object(StandInMoltrane& owner) : m_owner(owner) {}
        HRESULT QueryInterface(std::string_view /*iid*/, void** object) override {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        std::uint32_t AddRef() override { return ++m_references; }
        std::uint32_t Release() override {
            // The count is kept in a local because the member no longer exists after delete.
            const std::uint32_t left = --m_references;
            if (left == 0) {
                delete this;
            }
            return left;
        }
        HRESULT Invoke(const platform::ComCaller& /*caller*/, std::string_view /*interfaceName*/,
                       std::string_view /*method*/, const std::vector<platform::ComValue>& /*in*/,
                       std::vector<platform::ComValue>& out) override {
            // Sleeps on the serving thread, so the whole server is busy meanwhile. Every method
            // gets the same answer, and the reply is filled in even when the result is a failure.
            std::this_thread::sleep_for(m_owner.m_delay);
            out.emplace_back(m_owner.m_reply);
            return m_owner.m_result;
        }
        void SetEventChannel(platform::IComEventChannel* /*channel*/) override {}

    private:
        StandInMoltrane& m_owner;
        std::uint32_t m_references = 1;
    };

    std::string m_reply;
    std::chrono::milliseconds m_delay;
    HRESULT m_result;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(QuemblyCom, ABusyServersLongReplyArrivesWholeAndAFailureIsTheReply) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    PrivateBus bus;
    ASSERT_TRUE(bus.Start()) << bus.LastError();
    {
        const std::string longReply(200, 'c');
        // The inner block ends this server, and with it its place on the bus, before the refusing
        // one opens the same class.
        StandInMoltrane server(longReply, std::chrono::milliseconds(1200));
        server.Serve(bus.Location());
        ASSERT_TRUE(server.Ready());
        const QuemblyReply reply = SendByCom(bus.Location(), "[check()]");
        EXPECT_TRUE(reply.delivered);
        EXPECT_EQ(reply.reply, longReply);
    }
    StandInMoltrane refusing("", std::chrono::milliseconds(0), E_ACCESSDENIED);
    refusing.Serve(bus.Location());
    ASSERT_TRUE(refusing.Ready());
    const QuemblyReply reply = SendByCom(bus.Location(), "[check()]");
    EXPECT_FALSE(reply.delivered);
    EXPECT_EQ(reply.reply, "80070005: Access is denied.");
}

} // namespace
