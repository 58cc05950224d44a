// The sender against the built server, started as an operator starts it:
// every road reaches it, and its command log shows what arrived.
#include <gtest/gtest.h>

#include <map>

#include "clients/quembly/tests/support/quembly_run.h"
#include "platform/tests/support/private_bus.h"
#include "server/app/tests/support/running_server.h"

namespace {

using running_server::RunningServer;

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
