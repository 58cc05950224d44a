// The TCP command server on loopback, driven by a test engine turn that
// takes one queued command per step: greeting, framing of bracket commands,
// bare lines and XML documents, error replies that keep the connection
// usable, and many clients at once under the overload rule.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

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
        f.Open();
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
    f.handler.SetPassword("s3cret");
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
    // XML mode: the scanner cuts documents without line ends.
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    // A bracket command right after a document is executed, in text form.
    ASSERT_TRUE(client.Send("[check()]"));
    EXPECT_EQ(client.ReadLine(), check);
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>\r\n"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>[check()]"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    EXPECT_EQ(client.ReadLine(), check);
    // "exit" ends an XML client too.
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>\r\n"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Result=\"1\"/>");
    ASSERT_TRUE(client.Send(" exit \r\n"));
    EXPECT_TRUE(client.WaitClosed());
}

TEST_F(SocketServerTest, AForeignRootSwallowsNothing) {
    TcpTestClient& client = Greeted();
    const std::string check = CheckReply();
    f.engine.xmlReply = "<PageResult Error=\"root\"/>";
    ASSERT_TRUE(client.Send("<Other><Check/></Other>\r\n[check()]\r\n"));
    EXPECT_EQ(client.ReadLine(), ""); // a text client gets the text form
    EXPECT_EQ(client.ReadLine(), check);
    // A bracket line after an unfinished document runs.
    ASSERT_TRUE(client.Send("<Other>\r\n[check()]\r\n"));
    EXPECT_EQ(client.ReadLine(), check);
    // An unfinished document holds later documents until the 10-second rule.
    ASSERT_TRUE(client.Send("<Other>\r\n<PageCmd><Check/></PageCmd>\r\n"));
    EXPECT_TRUE(client.Quiet(100));
    ticks += CMoltraneSocketServer::kPartialInputMs;
    ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>\r\n"));
    EXPECT_EQ(client.ReadLine(), "<PageResult Error=\"root\"/>");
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

TEST_F(SocketServerTest, TheClientLimitHoldsFurtherClientsBack) {
    server->SetClientLimit(2);
    TcpTestClient& first = Greeted();
    (void)Greeted();
    TcpTestClient& third = Connect();
    EXPECT_FALSE(third.ReadLine(300).has_value());
    first.Close();
    const auto greeting = third.ReadLine();
    EXPECT_TRUE(greeting && greeting->rfind("Moltrane ", 0) == 0);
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

TEST_F(SocketServerTest, AClientThatOutlivesTheServerTouchesNothing) {
    TcpTestClient& client = Greeted();
    const auto link = server->Link();
    StopTurn();
    server.reset();
    // The engine is detached: the command is dropped and the connection
    // ends, so its thread no longer waits on a server that is gone.
    ASSERT_TRUE(client.Send("[send2(\"Otto\",\"late\")]\r\n"));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(f.engine.submissions.empty());
    client.Close();
    EXPECT_TRUE(WaitFor([&] { return link.use_count() == 1; }));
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

} // namespace
