// The sender against the built server, started as an operator starts it:
// every road reaches it, and its command log shows what arrived.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "clients/quembly/tests/support/quembly_run.h"
#include "clients/quembly/tests/support/test_command_server.h"
#include "platform/child_process.h"
#include "platform/odbc.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"

namespace {

bool Accepts(int port) {
    const platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

class RunningServer {
public:
    RunningServer()
        : m_home("MOLTRANE_HOME", m_folder.Path("home")),
          m_runtime("MOLTRANE_RUNTIME_DIR", m_folder.Path("run")),
          m_data("XDG_DATA_HOME", m_folder.Path("data")),
          m_tambrel("TAMBREL_SYSTEM_INI", m_folder.Path("SYSTEM.INI")),
          m_invocation("INVOCATION_ID"), m_notify("NOTIFY_SOCKET") {
        m_invocation.Unset();
        m_notify.Unset();
    }
    ~RunningServer() {
        if (m_server.IsStarted()) {
            (void)::kill(m_server.Pid(), SIGTERM);
            (void)m_server.Wait(std::chrono::seconds(30));
        }
    }
    bool Start() {
        if (!m_bus.Start()) {
            return false;
        }
        m_busChoice = std::make_unique<ScopedEnvironmentVariable>("MOLTRANE_BUS", m_bus.Address());
        std::filesystem::create_directories(m_folder.Path("home"));
        std::filesystem::create_directories(m_folder.Path("run"));
        m_port = TestCommandServer::FreePort();
        std::ofstream(m_folder.Path("home/moltrane.cfg"))
            << "[Settings]\nSocketPort=" << m_port << "\nMessageBus=" << m_bus.Address()
            << "\nLogCommands=1\nCallLogConnection=Driver=SQLite3;Database="
            << m_folder.Path("home/PageCalls.db") << "\n";
        platform::ChildSetup setup;
        setup.arguments = {MOLTRANE_PROGRAM};
        auto started = platform::ChildProcess::Start(setup);
        if (!started) {
            return false;
        }
        m_server = std::move(started.value());
        for (int i = 0; i < 600 && !Accepts(m_port); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return Accepts(m_port);
    }
    bool Stop() {
        (void)::kill(m_server.Pid(), SIGTERM);
        const auto ended = m_server.Wait(std::chrono::seconds(30));
        return ended.has_value() && ended->exitCode == 0;
    }
    // What the command log holds: client kind and command, oldest first.
    std::vector<std::pair<std::string, std::string>> CommandLog() {
        platform::OdbcConnection database;
        std::vector<std::pair<std::string, std::string>> entries;
        if (!database.Connect("Driver=SQLite3;Database=" + m_folder.Path("home/PageCalls.db"))) {
            ADD_FAILURE() << "no call-log database";
            return entries;
        }
        auto rows = database.Query("SELECT GroupName, TextMessage FROM PageCallBase WHERE "
                                   "Source = '<<Command>>' ORDER BY BaseIndex");
        if (!rows) {
            ADD_FAILURE() << rows.error();
            return entries;
        }
        for (const auto& row : rows.value()) {
            const std::string client = row.size() > 0 ? row[0].value_or("") : "";
            entries.emplace_back(client.substr(0, client.find(':')),
                                 row.size() > 1 ? row[1].value_or("") : "");
        }
        return entries;
    }
    [[nodiscard]] int Port() const { return m_port; }

private:
    TempFolder m_folder;
    ScopedEnvironmentVariable m_home;
    ScopedEnvironmentVariable m_runtime;
    ScopedEnvironmentVariable m_data;
    ScopedEnvironmentVariable m_tambrel;
    ScopedEnvironmentVariable m_invocation;
    ScopedEnvironmentVariable m_notify;
    PrivateBus m_bus;
    std::unique_ptr<ScopedEnvironmentVariable> m_busChoice;
    platform::ChildProcess m_server;
    int m_port = 0;
};

// The server answers "[check()]" on every road; what else it received is
// in its command log, client kind by client kind. A TCP connection's first
// command is the check the server queues for it, and the "!" form arrives
// as a line, which the server takes as a bracket command.
TEST(QuemblyAgainstTheServer, EveryRoadDeliversEachFormAsTheCommandLogShows) {
    if (!PrivateBus::DaemonFound()) {
        GTEST_SKIP() << "dbus-daemon is missing";
    }
    RunningServer server;
    ASSERT_TRUE(server.Start());
    struct Road {
        const char* kind; // in the command log
        const char* name; // in the result line
        std::vector<std::string> prefix;
    };
    const Road roads[] = {
        {"DDE", "DDE", {}},
        {"Pipe", "Pipe", {"\\\\."}},
        {"NET", "Socket", {"/S" + std::to_string(server.Port()), "127.0.0.1"}},
        {"COM", "COM", {"/C"}},
    };
    const std::pair<const char*, const char*> forms[] = {
        {"[check()]", "[check()]"},
        {"sign=7500", "[sign(7500)]"},
        {"shift=3", "[setshift(3)]"},
        {"*|Nobody|Hallo||||", "[send(*|Nobody|Hallo||||)]"},
        {"*$Nobody$Hallo$$$$", "[send(*|Nobody|Hallo||||)]"},
        {"Sign=1", "[send(S|gn=1)]"},
        {"!check()", "check()"},
        {"ab", nullptr},
    };
    std::map<std::string, std::vector<std::string>> expected;
    for (const Road& road : roads) {
        for (const auto& [form, received] : forms) {
            SCOPED_TRACE(std::string(road.name) + " " + form);
            std::vector<std::string> line = {"/R"};
            line.insert(line.end(), road.prefix.begin(), road.prefix.end());
            line.push_back(form);
            const QuemblyRun run = RunQuembly(line);
            if (received == nullptr) {
                EXPECT_EQ(run.exitCode, 2);
                EXPECT_EQ(run.out, "");
                continue;
            }
            std::vector<std::string>& log = expected[road.kind];
            if (std::string(road.kind) == "NET") {
                log.emplace_back("[check()]");
                log.emplace_back(std::string(received) == "check()" ? "[check()]" : received);
            } else {
                log.emplace_back(received);
            }
            if (std::string(form) == "[check()]") {
                EXPECT_EQ(run.exitCode, 0) << run.out;
                EXPECT_EQ(
                    run.out.rfind("Ergebnis (" + std::string(road.name) + ")= \"Moltrane ", 0), 0U)
                    << run.out;
            }
        }
    }
    ASSERT_TRUE(server.Stop());
    std::map<std::string, std::vector<std::string>> logged;
    for (const auto& [kind, command] : server.CommandLog()) {
        logged[kind].push_back(command);
    }
    // The start's readiness probes are TCP connections too: their checks,
    // when the server got to them, come first.
    std::vector<std::string>& net = logged["NET"];
    while (net.size() > expected["NET"].size() && net.front() == "[check()]") {
        net.erase(net.begin());
    }
    EXPECT_EQ(logged, expected);
}

} // namespace
