// Commands forwarded to the remote server while the engine turn goes on:
// the client's reply waits for the remote's answer, in order with the same
// client's other replies, and is the failure reply when the remote refuses,
// stays silent past its deadline on the test clock, or closes mid-reply.
// The remote here is a loopback socket the test drives byte by byte.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "server/engine/remote_link.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/engine/tests/support/turn_driver.h"

namespace {

using namespace engine_test;

class RecordingRouter : public ICommandReplyRouter {
public:
    void RouteReply(const CMoltraneMessage& reply) override {
        std::lock_guard lock(mutex);
        // An XML command's reply travels in its XML form alone.
        replies.emplace_back(reply.ClientId,
                             reply.Text.empty() && reply.XmlText.rfind("<PageResult", 0) == 0
                                 ? reply.XmlText
                                 : reply.Text);
    }
    void SetRefuseConnections(bool) override {}
    std::vector<std::pair<std::uint32_t, std::string>> Of() {
        std::lock_guard lock(mutex);
        return replies;
    }
    std::vector<std::string> TextsOf(std::uint32_t client) {
        std::vector<std::string> texts;
        for (const auto& [id, text] : Of()) {
            if (id == client) {
                texts.push_back(text);
            }
        }
        return texts;
    }
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, std::string>> replies;
};

// A remote server on a loopback port that the test plays by hand. With a
// `backlog` of 0 and one connection parked in it, a further connect finds
// the accept queue full and stays unanswered.
class ScriptedRemote {
public:
    explicit ScriptedRemote(int backlog = 8)
        : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(m_listener.Get(), backlog) == 0 &&
            ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    // The next connection, if one is waiting.
    bool TryAccept() {
        if (!m_peer) {
            m_peer.Reset(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
        return m_peer.IsValid();
    }
    // The next connection, waited for briefly in real time.
    bool Accept() {
        for (int i = 0; i < 2000 && !m_peer; ++i) {
            m_peer.Reset(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!m_peer) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return m_peer.IsValid();
    }
    // What the connection sent up to `end`, waited for briefly.
    std::string ReadUntil(const std::string& end) {
        std::string received;
        char buffer[1024];
        for (int i = 0; i < 2000 && received.find(end) == std::string::npos; ++i) {
            const ssize_t got = ::recv(m_peer.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return received;
    }
    void Write(const std::string& text) {
        (void)!::send(m_peer.Get(), text.data(), text.size(), MSG_NOSIGNAL);
    }
    void Close() { m_peer.Reset(); }
    // One connection parked in the accept queue, never accepted.
    bool Park() {
        m_parked.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_port);
        return ::connect(m_parked.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) ==
               0;
    }

private:
    platform::UniqueFd m_listener;
    platform::UniqueFd m_peer;
    platform::UniqueFd m_parked;
    std::uint16_t m_port = 0;
};

constexpr std::uint32_t kForwarder = 0x03000001;
constexpr std::uint32_t kOther = 0x03000002;

// A forwarding engine with its command queue answering into a router.
struct ForwardingBench {
    explicit ForwardingBench(std::uint16_t remotePort, const std::string& host = "127.0.0.1")
        : driver(*bench.engine) {
        bench.AddReceiver("Smith");
        bench.engine->SetRemoteServer(host, remotePort);
        queue().SetReplyRouter(&router);
        queue().SetStarted();
        (void)driver.Turn(); // opens the queue
    }
    CEngineCommandQueue& queue() { return bench.engine->GetCommandQueue(); }
    void Insert(std::uint32_t client, const std::string& text) {
        CMoltraneMessage command(client, "NET:127.0.0.1");
        command.Text = text;
        ASSERT_TRUE(queue().InsertCommand(command));
    }
    // Turns until `done` holds, at most `turns`, a millisecond of real time
    // apart so that loopback bytes arrive; the turns it took.
    int TurnUntil(const std::function<bool()>& done, int turns = 2000) {
        for (int turn = 1; turn <= turns; ++turn) {
            (void)driver.Turn();
            if (done()) {
                return turn;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return -1;
    }
    SubmissionBench bench;
    RecordingRouter router;
    TurnDriver driver;
};

TEST(RemoteLinkTest, TheRemotesAnswerIsTheReplyInOrderWithTheClientsOtherReplies) {
    struct Case {
        const char* name;
        std::string command;
        std::string answer; // the remote's second line
        std::string reply;  // the client's
        std::string sent;   // the forwarded command
    };
    const Case cases[] = {
        {"a message", "[send2(\"Smith\",\"hello\")]", "4711", "4711",
         "[send2(\"Smith\",\"hello\",\"\",0,"},
        {"a code the remote took", "[sign(123)]", "1", "1", "[sign(\"123\")]"},
        {"a code the remote did not take", "[sign(123)]", "0", "", "[sign(\"123\")]"},
        {"an XML acknowledgement", "<PageCmd Name=\"Sign\"><Code>5</Code></PageCmd>", "1", "1",
         "[sign(\"5\")]"},
        {"an XML message whose answer is escaped in the document",
         "<PageCmd Name=\"Send\"><Target>Smith</Target><MessageText>hi</MessageText></PageCmd>",
         "a<b&c", "a&lt;b&amp;c", "[send2(\"Smith\",\"hi\",\"\",0,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRemote remote;
        ForwardingBench local(remote.Port());
        local.Insert(kForwarder, c.command);
        local.Insert(kForwarder, "[check()]");
        local.Insert(kOther, "[check()]");
        // The forwarded command, the same client's check behind it, the
        // other client's check: three turns, one answered.
        for (int turn = 0; turn < 3; ++turn) {
            (void)local.driver.Turn();
        }
        EXPECT_EQ(local.router.TextsOf(kForwarder).size(), 0U);
        EXPECT_EQ(local.router.TextsOf(kOther).size(), 1U);

        ASSERT_TRUE(remote.Accept());
        const std::string sent = remote.ReadUntil(")]");
        EXPECT_EQ(sent.rfind(c.sent, 0), 0U) << sent;
        remote.Write("Moltrane 1.0\r\n" + c.answer + "\r\n");
        ASSERT_GT(local.TurnUntil([&] { return local.router.TextsOf(kForwarder).size() == 2; }), 0);
        const std::vector<std::string> replies = local.router.TextsOf(kForwarder);
        if (c.command.front() == '<') {
            const std::string name =
                c.command.find("\"Sign\"") != std::string::npos ? "Sign" : "Send";
            EXPECT_EQ(replies[0], "<PageResult Name=\"" + name + "\">" + c.reply + "</PageResult>");
        } else {
            EXPECT_EQ(replies[0], c.reply);
        }
        EXPECT_FALSE(replies[1].empty()); // the check, after it
        EXPECT_EQ(replies[1].find("~fwd"), std::string::npos);
        EXPECT_EQ(local.bench.engine->GetRemoteLink().GetOpenCount(), 0U);
    }
}

TEST(RemoteLinkTest, ASilentRemoteGivesTheFailureReplyAtItsDeadlineWhileOthersAreAnswered) {
    ScriptedRemote remote;
    ForwardingBench local(remote.Port());
    local.Insert(kForwarder, "[send2(\"Smith\",\"hello\")]");
    (void)local.driver.Turn(); // forwards
    (void)local.driver.Turn(); // connected: the command goes out
    ASSERT_TRUE(remote.Accept());
    EXPECT_NE(remote.ReadUntil(")]").find("hello"), std::string::npos);
    // Every other client's command is answered in the turn that takes it.
    for (int i = 0; i < 5; ++i) {
        local.Insert(kOther, "[check()]");
        (void)local.driver.Turn();
        EXPECT_EQ(local.router.TextsOf(kOther).size(), static_cast<std::size_t>(i + 1));
    }
    local.bench.clock.Advance(CRemoteLink::kReplyTimeoutMs - 1);
    (void)local.driver.Turn();
    EXPECT_TRUE(local.router.TextsOf(kForwarder).empty());
    local.bench.clock.Advance(1);
    (void)local.driver.Turn();
    EXPECT_EQ(local.router.TextsOf(kForwarder), std::vector<std::string>{""});
    EXPECT_EQ(local.bench.engine->GetRemoteLink().GetOpenCount(), 0U);
    EXPECT_EQ(local.bench.engine->GetJobArray().GetCount(), 0); // nothing local
}

TEST(RemoteLinkTest, ARemoteThatCannotBeReachedOrClosesMidReplyGivesTheFailureReply) {
    struct Case {
        const char* name;
        std::function<std::uint16_t(ScriptedRemote&)> prepare; // the port to forward to
        std::function<void(ScriptedRemote&, ForwardingBench&)> play;
    };
    const Case cases[] = {
        {"nothing listens", [](ScriptedRemote&) { return FreeTcpPort(); },
         [](ScriptedRemote&, ForwardingBench&) {}},
        {"the connection is not taken within its time",
         [](ScriptedRemote& remote) {
             EXPECT_TRUE(remote.Park());
             return remote.Port();
         },
         [](ScriptedRemote&, ForwardingBench& local) {
             (void)local.driver.Turn();
             EXPECT_TRUE(local.router.TextsOf(kForwarder).empty());
             local.bench.clock.Advance(CRemoteLink::kConnectTimeoutMs);
         }},
        {"the remote closes after half its reply",
         [](ScriptedRemote& remote) { return remote.Port(); },
         [](ScriptedRemote& remote, ForwardingBench&) {
             ASSERT_TRUE(remote.Accept());
             (void)remote.ReadUntil(")]");
             remote.Write("Moltrane 1.0\r\n47");
             remote.Close();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRemote remote(0);
        const std::uint16_t port = c.prepare(remote);
        ForwardingBench local(port);
        local.Insert(kForwarder, "[send2(\"Smith\",\"hello\")]");
        local.Insert(kForwarder, "[check()]");
        (void)local.driver.Turn();
        (void)local.driver.Turn();
        c.play(remote, local);
        // No clock moves beyond the case's own: the failure comes by itself.
        ASSERT_GT(local.TurnUntil([&] { return local.router.TextsOf(kForwarder).size() == 2; }), 0);
        const std::vector<std::string> replies = local.router.TextsOf(kForwarder);
        EXPECT_EQ(replies[0], "");
        EXPECT_FALSE(replies[1].empty()); // the check, after it
        EXPECT_EQ(local.bench.engine->GetRemoteLink().GetOpenCount(), 0U);
    }
}

TEST(RemoteLinkTest, AHostNameIsResolvedOffTheEnginesThreadAndEachAddressTried) {
    // "localhost" may give the IPv6 loopback first, where nothing listens.
    ScriptedRemote remote;
    ForwardingBench local(remote.Port(), "localhost");
    local.Insert(kForwarder, "[sign(1)]");
    ASSERT_GT(local.TurnUntil([&] { return remote.TryAccept(); }), 0);
    ASSERT_GT(local.TurnUntil([&] { return remote.ReadUntil(")]").find("[sign(") == 0; }), 0);
    remote.Write("Moltrane 1.0\r\n1\r\n");
    ASSERT_GT(local.TurnUntil([&] { return !local.router.TextsOf(kForwarder).empty(); }), 0);
    EXPECT_EQ(local.router.TextsOf(kForwarder), std::vector<std::string>{"1"});
}

// An answer given later on the engine's thread (a dialog's) completes the
// reply in place of its placeholder; outside a command's scope there is none.
TEST(RemoteLinkTest, AnAnswerGivenLaterCompletesTheReply) {
    CRemoteLink link;
    CRemoteLink::GiveAnswer give = [](const std::string&) {};
    EXPECT_EQ(link.AwaitLater(give), "");
    EXPECT_FALSE(give);

    std::shared_ptr<CAwaitedReply> awaited;
    {
        CRemoteLink::Awaiting scope(link);
        const std::string placeholder = link.AwaitLater(give);
        ASSERT_FALSE(placeholder.empty());
        ASSERT_TRUE(give);
        awaited = scope.Finish("1\r\n" + placeholder);
    }
    ASSERT_NE(awaited, nullptr);
    EXPECT_FALSE(awaited->IsReady());
    give("Carol.2");
    EXPECT_TRUE(awaited->IsReady());
    EXPECT_EQ(awaited->Text(), "1\r\nCarol.2");
    // A reply nobody holds any more takes the answer without harm.
    awaited.reset();
    give("late");
}

} // namespace
