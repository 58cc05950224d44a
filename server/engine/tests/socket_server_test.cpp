// The TCP command server on loopback, driven by a test engine turn that
// takes one queued command per step: greeting, framing of bracket commands,
// bare lines and XML documents, error replies that keep the connection
// usable, many clients at once under the overload rule; the framing faults
// found from outside (Framing), and silent connections under the bound.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <sys/resource.h>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/socket_server.h"
#include "server/engine/tests/support/engine_fakes.h"
#include "server/engine/tests/support/tcp_test_client.h"

namespace {

using engine_test::EngineFixture;
using engine_test::TcpTestClient;

bool WaitFor(const std::function<bool()>& done, int ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SocketServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<CMoltraneSocketServer>(f.queue, f.engine, f.states);
        server->SetTickSource([this] { return ticks.load(); });
        ASSERT_TRUE(server->Start(0));
        port = server->GetLocalPort();
        if (openAtSetUp) {
            f.Open();
        }
        turn = std::thread([this] {
            while (!ending.load()) {
                if (paused.load() || !f.queue.DoCommandHandling()) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    void TearDown() override {
        StopTurn();
        clients.clear();
        if (server) {
            ASSERT_TRUE(WaitFor([this] { return server->GetHandlerCount() == 0; }));
            server.reset();
        }
    }
    // The engine turn runs on one thread, as the server's stop does.
    void StopTurn() {
        ending.store(true);
        if (turn.joinable()) {
            turn.join();
        }
    }
    TcpTestClient& Connect() {
        clients.push_back(std::make_unique<TcpTestClient>());
        EXPECT_TRUE(clients.back()->Connect(port));
        return *clients.back();
    }
    // A connected client past its greeting.
    TcpTestClient& Greeted() {
        TcpTestClient& client = Connect();
        const auto greeting = client.ReadLine();
        EXPECT_TRUE(greeting && greeting->rfind("Moltrane ", 0) == 0);
        return client;
    }
    std::string CheckReply() { return f.handler.ExecuteCommand(0, "", "[check()]"); }

    EngineFixture f;
    std::unique_ptr<CMoltraneSocketServer> server;
    std::uint16_t port = 0;
    std::atomic<std::uint32_t> ticks{5000};
    std::atomic<bool> paused{false};
    std::atomic<bool> ending{false};
    bool openAtSetUp = true; // start-up finished before the first client
    std::thread turn;
    std::vector<std::unique_ptr<TcpTestClient>> clients;
};

TEST_F(SocketServerTest, EverySendFormAnswersWithTheJobId) {
    TcpTestClient& client = Greeted();
    const char* commands[] = {
        "[send(E|Otto|Hello|4711|||||)]",
        "[send(G|Shift A|Hello||||||2026-03-02 08:30)]",
        "[send(*|Otto||4711|voice.wav|||)]",
        "[send(S|Otto:29:1234567:77|Hi|||||)]",
        "[send2(\"Otto\",\"Hello\")]",
        "[send2(\"Otto\",\"Hello\",\"4711\",7,\"Plant\",\"C-1\",2026-03-02 08:30)]",
        "send2(\"Otto\",\"bare line\")",
    };
    int expected = 1001;
    for (const char* command : commands) {
        ASSERT_TRUE(client.Send(std::string(command) + "\r\n"));
        EXPECT_EQ(client.ReadLine(), std::to_string(expected++)) << command;
    }
    EXPECT_EQ(f.engine.submissions.back().text, "bare line");
}

TEST_F(SocketServerTest, ErrorRepliesKeepTheConnectionUsable) {
    const std::string check = CheckReply();
    ASSERT_TRUE(f.handler.SetPassword("s3cret"));
    TcpTestClient& client = Connect();
    // The greeting carries no password: its reply is the empty text.
    EXPECT_EQ(client.ReadLine(), "");
    const std::string oversize(CMoltraneSocketServer::kMaxPendingInput + 10, 'x');
    for (const std::string& text : {
             std::string("s3cret@[check(]\r\n"),       // malformed brackets
             std::string("s3cret@[nosuchword()]\r\n"), // unknown command
             std::string("wrong@[check()]\r\n"),       // wrong password
             std::string("[check()]\r\n"),             // no password
             "s3cret@[send(E|Otto|" + oversize + "|||||)]\r\n",
         }) {
        ASSERT_TRUE(client.Send(text));
        EXPECT_EQ(client.ReadLine(), "") << text.substr(0, 30);
    }
    ASSERT_TRUE(client.Send("s3cret@[check()]\r\n"));
    EXPECT_EQ(client.ReadLine(), check);
    EXPECT_TRUE(f.engine.submissions.empty());
}

TEST_F(SocketServerTest, TextFraming) {
    TcpTestClient& client = Greeted();
    const std::string check = CheckReply();
    // Complete at the closing bracket; the CR LF after it adds nothing.
    ASSERT_TRUE(client.Send("[check()]"));
    EXPECT_EQ(client.ReadLine(), check);
    ASSERT_TRUE(client.Send("\r\ncheck()\r\n"));
    EXPECT_EQ(client.ReadLine(), check);
    // Each bracket command is complete at its own closing bracket.
    ASSERT_TRUE(client.Send("[check()]\r\n[check()][check()]"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(client.ReadLine(), check);
    }
    // Unbalanced brackets end at the line end.
    ASSERT_TRUE(client.Send("[[check()]"));
    EXPECT_TRUE(client.Quiet(100));
    ASSERT_TRUE(client.Send("\r\n"));
    EXPECT_EQ(client.ReadLine(), check);
    // More opening than closing brackets waits for the rest.
    ASSERT_TRUE(client.Send("[send2(\"Otto\",\"x\")"));
    EXPECT_TRUE(client.Quiet(100));
    ASSERT_TRUE(client.Send("]"));
    EXPECT_EQ(client.ReadLine(), "1001");
    // "Exit" is a command word, "exit" ends the connection.
    ASSERT_TRUE(client.Send("Exit\r\n"));
    EXPECT_EQ(client.ReadLine(), "");
    ASSERT_TRUE(client.Send("  exit  \r\n"));
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(SocketServerTest, XmlDocumentsAndTheWayBackToText) {
    TcpTestClient& client = Greeted();
    const std::string check = CheckReply();
    ASSERT_TRUE(client.Send("<PageCmd>\r\n<Check/>\r\n</PageCmd>\r\n"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    EXPECT_EQ(f.engine.xmlCommands, std::vector<std::string>{"<PageCmd><Check/></PageCmd>"});
    // XML mode entered in text mode: the scanner has cut nothing yet, so a
    // block beginning with "[" is read as text again.
    ASSERT_TRUE(client.Send("[check()]"));
    EXPECT_EQ(client.ReadLine(), check);
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>\r\n"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    // XML mode: the scanner cuts documents without line ends.
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd><PageCmd><Check/></PageCmd>"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    // "exit" ends an XML client too.
    ASSERT_TRUE(client.Send(" exit \r\n"));
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(SocketServerTest, FiftyClientsEachGetTheirOwnReplies) {
    constexpr int kClients = 50;
    constexpr int kCommands = 50; // 2500 in all: beyond the overload limit
    paused.store(true);
    std::vector<TcpTestClient*> connected;
    for (int i = 0; i < kClients; ++i) {
        connected.push_back(&Connect());
    }
    ASSERT_TRUE(WaitFor([&] { return server->GetHandlerCount() == kClients; }));
    std::vector<std::thread> senders;
    for (int i = 0; i < kClients; ++i) {
        senders.emplace_back([&, i] {
            std::string text;
            for (int k = 0; k < kCommands; ++k) {
                text += "[send2(\"Otto\",\"c" + std::to_string(i) + "-" + std::to_string(k) +
                        "\")]\r\n";
            }
            (void)connected[static_cast<std::size_t>(i)]->Send(text);
        });
    }
    for (auto& sender : senders) {
        sender.join();
    }
    // The queue closes at 2000 and new connections are refused meanwhile.
    ASSERT_TRUE(WaitFor([&] { return !f.queue.IsOpen(); }));
    EXPECT_EQ(f.states.GetSystemFailureValue(5), 65);
    TcpTestClient late;
    ASSERT_TRUE(late.Connect(port) || true);
    EXPECT_FALSE(late.ReadLine(300).has_value());
    paused.store(false);

    std::vector<int> wrongClient(kClients, 0);
    for (int i = 0; i < kClients; ++i) {
        TcpTestClient& client = *connected[static_cast<std::size_t>(i)];
        const auto greeting = client.ReadLine();
        ASSERT_TRUE(greeting.has_value()) << i;
        for (int k = 0; k < kCommands; ++k) {
            const auto reply = client.ReadLine();
            ASSERT_TRUE(reply.has_value()) << i << " " << k;
            const std::size_t job = std::stoul(*reply) - 1001;
            std::lock_guard lock(f.engine.mutex);
            ASSERT_LT(job, f.engine.submissions.size());
            // The job was made from this client's own command, in its order.
            EXPECT_EQ(f.engine.submissions[job].text,
                      "c" + std::to_string(i) + "-" + std::to_string(k));
        }
        EXPECT_TRUE(client.Quiet(20)) << i;
    }
    EXPECT_EQ(f.engine.submissions.size(), static_cast<std::size_t>(kClients * kCommands));
    EXPECT_TRUE(f.queue.IsOpen());
    EXPECT_EQ(f.states.GetSystemFailureValue(5), 0);
}

TEST(SocketServerSettings, PortAndClientLimitFromTheSettings) {
    TempFolder folder;
    CProfile profile(folder.Path("moltrane.cfg"));
    SocketServerSettings settings = ReadSocketServerSettings(profile);
    EXPECT_EQ(settings.port, 20000);
    EXPECT_EQ(settings.clientLimit, SocketServerSettings::kDefaultClientLimit);
    ASSERT_TRUE(profile.WriteInt("Settings", "SocketPort", 20123));
    ASSERT_TRUE(profile.WriteInt("Settings", "SocketClientLimit", 8));
    settings = ReadSocketServerSettings(profile);
    EXPECT_EQ(settings.port, 20123);
    EXPECT_EQ(settings.clientLimit, 8);
}

TEST_F(SocketServerTest, StoppingTheServerEndsItsConnectionsBeforeTheEngineGoes) {
    TcpTestClient& client = Greeted();
    const auto link = server->Link();
    StopTurn();
    server.reset();
    // Every handler was ended and joined by the stop: the client sees the
    // end, a late command reaches nothing, and no handler holds the link.
    EXPECT_TRUE(client.WaitClosed());
    (void)client.Send("[send2(\"Otto\",\"late\")]\r\n");
    EXPECT_TRUE(f.engine.submissions.empty());
    EXPECT_EQ(link.use_count(), 1);
}

TEST_F(SocketServerTest, NotificationsReachSubscribedClients) {
    TcpTestClient& text = Greeted();
    TcpTestClient& xml = Greeted();
    TcpTestClient& silent = Greeted();
    ASSERT_TRUE(xml.Send("<PageCmd><Check/></PageCmd>\r\n"));
    ASSERT_TRUE(xml.ReadLine().has_value());
    ASSERT_TRUE(WaitFor([&] { return server->GetHandlerCount() == 3; }));
    // Client ids count up from the first connection.
    const std::uint32_t silentId = 0x03000003;
    server->SetClientNotify(silentId, false);
    server->Broadcast("[SystemState(5,1)]", "<PageEvent Type=\"SystemState\"/>");
    EXPECT_EQ(text.ReadLine(), "[SystemState(5,1)]");
    EXPECT_EQ(xml.ReadLine(), "<PageEvent Type=\"SystemState\"/>");
    EXPECT_TRUE(silent.Quiet(100));
    server->SetClientNotice(silentId, "update");
    EXPECT_EQ(server->GetClientNotice(silentId), "update");
    EXPECT_EQ(server->GetClientNotice(0), "");
}

// The framing of the command port, one case per fault found from outside,
// each with what a client sees on the wire.
using Framing = SocketServerTest;

TEST_F(Framing, AnOversizeBracketCommandIsRefusedUpToItsOwnClosingBracket) {
    TcpTestClient& client = Greeted();
    const std::string check = CheckReply();
    const std::string oversize(CMoltraneSocketServer::kMaxPendingInput + 10, 'x');
    // No line ends anywhere: each command ends at its balancing bracket.
    ASSERT_TRUE(client.Send("[send2(\"Otto\",\"[" + oversize + "]\")][check()]"));
    EXPECT_EQ(client.ReadLine(), "");
    EXPECT_EQ(client.ReadLine(), check);
    ASSERT_TRUE(client.Send("[check()]"));
    EXPECT_EQ(client.ReadLine(), check);
    EXPECT_TRUE(f.engine.submissions.empty());
}

TEST_F(Framing, AnXmlElementBeyondTheScannerLimitIsDroppedSilently) {
    TcpTestClient& client = Greeted();
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>\r\n"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    const std::string padding(CXmlElementScanner::kDefaultLimit + 10, 'x');
    ASSERT_TRUE(client.Send("<PageCmd>" + padding + "</PageCmd>"));
    EXPECT_TRUE(client.Quiet(200)); // no empty text, no reply at all
    // The next "<" starts afresh.
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    EXPECT_TRUE(client.Quiet(100));
    EXPECT_EQ(f.engine.xmlCommands.size(), 2U);
}

TEST_F(Framing, ABracketBlockAfterACutDocumentWaitsForTenSecondsOfSilence) {
    TcpTestClient& client = Greeted();
    const std::string check = CheckReply();
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>\r\n"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>")); // cut by the scanner
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    ASSERT_TRUE(client.Send("[check()]"));
    EXPECT_TRUE(client.Quiet(200));
    // Each block restarts the 10 seconds.
    ticks += CMoltraneSocketServer::kPartialInputMs - 1;
    ASSERT_TRUE(client.Send("[check()]"));
    EXPECT_TRUE(client.Quiet(200));
    ticks += CMoltraneSocketServer::kPartialInputMs;
    ASSERT_TRUE(client.Send("[check()]"));
    EXPECT_EQ(client.ReadLine(), check);
    EXPECT_TRUE(client.Quiet(100));
}

TEST_F(Framing, ALineOfAnotherRootWaitsInThePartialInputForTheTenSecondRule) {
    TcpTestClient& client = Greeted();
    const std::string check = CheckReply();
    ASSERT_TRUE(client.Send("<Other><Check/></Other>\r\n"));
    EXPECT_TRUE(client.Quiet(200));
    // What follows is appended to it: a document after it completes nothing.
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>\r\n"));
    EXPECT_TRUE(client.Quiet(200));
    ticks += CMoltraneSocketServer::kPartialInputMs;
    ASSERT_TRUE(client.Send("[check()]\r\n"));
    EXPECT_EQ(client.ReadLine(), check);
    EXPECT_TRUE(f.engine.xmlCommands.empty());
}

TEST_F(Framing, GreetingsOfConnectionsThatClosedAreDroppedUnanswered) {
    paused.store(true);
    constexpr int kBurst = 300;
    for (int i = 0; i < kBurst; ++i) {
        TcpTestClient gone;
        ASSERT_TRUE(gone.Connect(port));
    }
    TcpTestClient& stays = Connect();
    ASSERT_TRUE(WaitFor([&] { return server->GetHandlerCount() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return f.queue.GetPendingCount() == 1; }));
    paused.store(false);
    const auto greeting = stays.ReadLine();
    EXPECT_TRUE(greeting && greeting->rfind("Moltrane ", 0) == 0);
}

class FramingAtStartUp : public SocketServerTest {
protected:
    FramingAtStartUp() { openAtSetUp = false; }
};

// The queue takes nothing before the start-up has finished (a large status
// file being read): the greeting waits and is answered once the engine runs.
TEST_F(FramingAtStartUp, AClientThatConnectedEarlyGetsItsGreeting) {
    TcpTestClient& early = Connect();
    TcpTestClient gone;
    ASSERT_TRUE(gone.Connect(port));
    ASSERT_TRUE(WaitFor([&] { return server->GetHandlerCount() == 2; }));
    gone.Close();
    EXPECT_TRUE(early.Quiet(300));
    ASSERT_TRUE(WaitFor([&] { return server->GetHandlerCount() == 1; }));
    paused.store(true);
    f.Open();
    ASSERT_TRUE(WaitFor([&] { return f.queue.GetPendingCount() == 1; }));
    paused.store(false);
    const auto greeting = early.ReadLine();
    EXPECT_TRUE(greeting && greeting->rfind("Moltrane ", 0) == 0);
    EXPECT_TRUE(early.Quiet(100));
}

// Connections that never send a byte lock nobody out; a client that has
// sent a command is never closed for being quiet.
class SilentConnections : public SocketServerTest {
protected:
    static void SetUpTestSuite() {
        rlimit limit{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        // Both ends of every connection are in this process.
        limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 8192));
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        ASSERT_GE(limit.rlim_cur, 4096U) << "too few descriptors for the test";
    }
};

TEST_F(SilentConnections, AThousandFromOneAddressLeaveANewClientServed) {
    const std::string check = CheckReply();
    TcpTestClient& waiting = Greeted();
    ASSERT_TRUE(waiting.Send("[check()]"));
    EXPECT_EQ(waiting.ReadLine(), check);

    constexpr int kSilent = 1000;
    std::vector<std::unique_ptr<TcpTestClient>> silent;
    for (int i = 0; i < kSilent; ++i) {
        silent.push_back(std::make_unique<TcpTestClient>());
        ASSERT_TRUE(silent.back()->Connect(port)) << i;
    }
    TcpTestClient& late = Connect();
    ASSERT_TRUE(late.Send("[check()]"));
    const auto greeting = late.ReadLine(60000);
    EXPECT_TRUE(greeting && greeting->rfind("Moltrane ", 0) == 0);
    EXPECT_EQ(late.ReadLine(), check);
    const int share =
        SocketServerSettings::kDefaultClientLimit - SocketServerSettings::kDefaultClientLimit / 4;
    // Those closed for room leave the list when their threads end.
    EXPECT_TRUE(WaitFor([&] { return server->GetHandlerCount() <= share; }));

    // The quiet client that sent a command is still there for notifications.
    server->Broadcast("[SystemState(5,1)]", "<PageEvent/>");
    EXPECT_EQ(waiting.ReadLine(), "[SystemState(5,1)]");
    silent.clear();
}

TEST_F(SilentConnections, AtTheBoundTheOldestUnusedGoesAndUsedOnesHoldTheNextBack) {
    server->SetClientLimit(3);
    TcpTestClient& first = Greeted();
    TcpTestClient& unused = Greeted();
    TcpTestClient& third = Greeted();
    ASSERT_TRUE(first.Send("[check()]"));
    ASSERT_TRUE(first.ReadLine().has_value());
    ASSERT_TRUE(third.Send("[check()]"));
    ASSERT_TRUE(third.ReadLine().has_value());
    // The fourth takes the place of the one that never sent a byte.
    TcpTestClient& fourth = Connect();
    EXPECT_TRUE(unused.WaitClosed());
    auto greeting = fourth.ReadLine();
    EXPECT_TRUE(greeting && greeting->rfind("Moltrane ", 0) == 0);
    ASSERT_TRUE(fourth.Send("[check()]"));
    ASSERT_TRUE(fourth.ReadLine().has_value());
    // All three have sent a command: the fifth waits until one of them ends.
    TcpTestClient& fifth = Connect();
    EXPECT_FALSE(fifth.ReadLine(300).has_value());
    first.Close();
    greeting = fifth.ReadLine();
    EXPECT_TRUE(greeting && greeting->rfind("Moltrane ", 0) == 0);
}

} // namespace
