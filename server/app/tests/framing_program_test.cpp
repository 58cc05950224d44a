// The command port's framing against the built program: a client that
// connects the moment the port opens gets its greeting, and the framing
// faults found from outside, each on a connection of its own, as the wire
// shows them. What needs the ten seconds to pass is shown in the engine's
// tests, whose clock moves.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/xml_scanner.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/unique_fd.h"
#include "server/app/tests/support/terminal_child.h"
#include "server/engine/socket_server.h"
#include "server/engine/tests/support/tcp_test_client.h"

namespace {

using engine_test::TcpTestClient;

constexpr int kStartWaitMs = 60000; // a sanitizer build on a busy machine

// A port the kernel chose, held (bound, not listening) until the program
// binds it too, so that no other test takes it meanwhile.
class HeldPort {
public:
    HeldPort() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const int on = 1;
        (void)::setsockopt(m_fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        if (::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
    }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }

private:
    platform::UniqueFd m_fd;
    std::uint16_t m_port = 0;
};

bool IsGreeting(const std::optional<std::string>& line) {
    return line && line->rfind("Moltrane ", 0) == 0;
}

class FramingOfTheProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_port.Port(), 0);
        const std::string home = m_folder.Path("home");
        std::filesystem::create_directories(home);
        std::ofstream(home + "/moltrane.cfg") << "[Settings]\nSocketPort=" << m_port.Port() << "\n";
        m_server = std::make_unique<TerminalChild>(
            MOLTRANE_PROGRAM, std::vector<std::string>{},
            std::vector<std::pair<std::string, std::string>>{
                {"MOLTRANE_HOME", home},
                {"NOTIFY_SOCKET", ""},
                {"MOLTRANE_SYSTEM_LOG", m_folder.Path("syslog")},
                {"INVOCATION_ID", ""},
                {"TAMBREL_SYSTEM_INI", m_folder.Path("SYSTEM.INI")}});
        // Connected the moment the port opens: during the start-up, before
        // the engine takes commands.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
        while (!m_first.Connect(m_port.Port())) {
            m_first.Close();
            ASSERT_LT(std::chrono::steady_clock::now(), end) << m_server->Output();
            ASSERT_FALSE(m_server->Wait(0).has_value()) << m_server->Output();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void TearDown() override {
        if (m_server) {
            ASSERT_TRUE(m_server->Signal(SIGTERM));
            EXPECT_EQ(m_server->Wait(kStartWaitMs), 0) << m_server->Output();
        }
    }
    // A new client past its greeting.
    void Greeted(TcpTestClient& client) {
        ASSERT_TRUE(client.Connect(m_port.Port()));
        ASSERT_TRUE(IsGreeting(client.ReadLine(kStartWaitMs)));
    }
    // A new client in XML mode, its document read in text mode.
    void InXmlMode(TcpTestClient& client) {
        Greeted(client);
        ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>\r\n"));
        const auto reply = client.ReadLine();
        ASSERT_TRUE(reply && reply->rfind("<PageResult", 0) == 0) << reply.value_or("");
    }

    TempFolder m_folder;
    HeldPort m_port;
    std::unique_ptr<TerminalChild> m_server;
    TcpTestClient m_first;
};

TEST_F(FramingOfTheProgram, EachFaultAsTheWireShowsIt) {
    SCOPED_TRACE(m_server->Output());
    // The start-up's notifications may come first.
    std::optional<std::string> first = m_first.ReadLine(kStartWaitMs);
    while (first && first->rfind("[", 0) == 0) {
        first = m_first.ReadLine(kStartWaitMs);
    }
    EXPECT_TRUE(IsGreeting(first)) << first.value_or("(none)");

    // An oversize bracket command without line ends: its empty reply, then
    // the command after it.
    {
        TcpTestClient client;
        Greeted(client);
        const std::string oversize(CMoltraneSocketServer::kMaxPendingInput + 10, 'x');
        ASSERT_TRUE(client.Send("[send2(\"Nobody\",\"" + oversize + "\")][check()]"));
        EXPECT_EQ(client.ReadLine(), "");
        EXPECT_TRUE(IsGreeting(client.ReadLine()));
    }
    // An element beyond the scanner's limit: no reply at all; the next
    // document is answered.
    {
        TcpTestClient client;
        InXmlMode(client);
        const std::string padding(CXmlElementScanner::kDefaultLimit + 10, 'x');
        ASSERT_TRUE(client.Send("<PageCmd>" + padding + "</PageCmd>"));
        EXPECT_TRUE(client.Quiet(300));
        ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>"));
        const auto reply = client.ReadLine();
        EXPECT_TRUE(reply && reply->rfind("<PageResult", 0) == 0) << reply.value_or("");
    }
    // A bracket block right after a document the scanner cut: ignored.
    {
        TcpTestClient client;
        InXmlMode(client);
        ASSERT_TRUE(client.Send("<PageCmd><Check/></PageCmd>"));
        ASSERT_TRUE(client.ReadLine().has_value());
        ASSERT_TRUE(client.Send("[check()]"));
        EXPECT_TRUE(client.Quiet(300));
    }
    // A line of another root: kept, no reply.
    {
        TcpTestClient client;
        Greeted(client);
        ASSERT_TRUE(client.Send("<Other><Check/></Other>\r\n"));
        EXPECT_TRUE(client.Quiet(300));
    }
}

} // namespace
