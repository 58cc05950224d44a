// Intake at full speed against the built server over TCP: sends from one
// client and from 50, all written at once, each answered with its own job
// id (the benchmark bench_intake sends 10,000 of each and shows the speed), and clients
// faster than the engine held back by the overload rule (the queue closes
// at 2000 pending commands) without losing a command.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "base/trace_record.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/server_run.h"

namespace {

constexpr int kCommands = 10000;
// A sanitizer build takes a few hundred a second: the test shows the
// answers and their order, the benchmark the speed.
constexpr int kCommandsFromOne = 200;
constexpr int kCommandsFromEach = 20;
constexpr int kClients = 50;
// The engine's own cost decides: a sanitizer build on busy cores is slow.
constexpr auto kIntakeBound = std::chrono::minutes(10);

std::vector<std::string> Sends(int client, int count) {
    std::vector<std::string> commands;
    for (int i = 0; i < count; ++i) {
        commands.push_back("[send(S|Bob:44:4917099999:|Alarm " + std::to_string(client) + "." +
                           std::to_string(i) + "|||||)]");
    }
    return commands;
}

class IntakeTest : public ::testing::Test {
protected:
    // The server without lines, its traces going to the test's viewer.
    void StartServer() {
        viewer.SetMask(mask);
        ASSERT_TRUE(viewer.IsListening());
        run.WriteSettings("", "");
        ASSERT_TRUE(run.StartServer({{"MOLTRANE_RUNTIME_DIR", runtime}}))
            << (run.server ? run.server->Output() : std::string());
    }

    // Every client's replies: one job id per command, none given twice.
    void ExpectEveryCommandAnswered(const std::vector<std::vector<std::string>>& replies,
                                    int perClient) {
        std::set<std::string> ids;
        for (const auto& client : replies) {
            ASSERT_EQ(client.size(), static_cast<std::size_t>(perClient));
            for (const std::string& reply : client) {
                ASSERT_TRUE(server_run::IsJobId(reply)) << reply;
                ids.insert(reply);
            }
        }
        EXPECT_EQ(ids.size(), replies.size() * static_cast<std::size_t>(perClient));
    }

    // Each client on its own thread, all its commands at once.
    std::vector<std::vector<std::string>> SendFromClients(std::vector<platform::UniqueFd>& clients,
                                                          int perClient) {
        std::vector<std::vector<std::string>> replies(clients.size());
        std::vector<std::thread> threads;
        for (std::size_t c = 0; c < clients.size(); ++c) {
            threads.emplace_back([&, c] {
                replies[c] = server_run::SendAndCollect(clients[c].Get(),
                                                        Sends(static_cast<int>(c), perClient),
                                                        kCommands, kIntakeBound);
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        return replies;
    }

    void EndServer() {
        ASSERT_TRUE(run.server->Signal(SIGTERM));
        EXPECT_EQ(run.WaitForServerEnd(), 0) << run.server->Output();
    }

    TempFolder folder;
    const std::string runtime = folder.Path("run");
    ScopedEnvironmentVariable runtimeDir{"MOLTRANE_RUNTIME_DIR", runtime};
    std::uint32_t mask = 0x40000;
    TestTraceViewer viewer{platform::PipeAddress::Local(trace::kTracePipeName).value()};
    server_run::ServerRun run{folder.Path("server")};
};

TEST_F(IntakeTest, EverySendFromOneClientAndFromFiftyGetsItsOwnJobId) {
    ASSERT_NO_FATAL_FAILURE(StartServer());
    std::vector<platform::UniqueFd> one;
    one.push_back(std::move(run.client));
    ASSERT_NO_FATAL_FAILURE(
        ExpectEveryCommandAnswered(SendFromClients(one, kCommandsFromOne), kCommandsFromOne));
    one.clear(); // nobody would read its notifications any more

    std::vector<platform::UniqueFd> fifty;
    for (int c = 0; c < kClients; ++c) {
        fifty.push_back(run.Connect());
        ASSERT_TRUE(fifty.back());
    }
    ASSERT_NO_FATAL_FAILURE(
        ExpectEveryCommandAnswered(SendFromClients(fifty, kCommandsFromEach), kCommandsFromEach));
    fifty.clear();
    // The server measured its turns (the benchmark holds the bound).
    EXPECT_GT(server_run::LongestTracedTurnUs(viewer.Texts()), 0);
    EndServer();
}

// While the server is stopped its 50 clients fill their connections; once
// it runs again their threads queue far faster than the engine takes one
// command a turn. The queue holds at 2000 and every command still comes
// through.
TEST_F(IntakeTest, ClientsFasterThanTheEngineMeetTheOverloadRule) {
    mask = 0x20000; // the queue traces each insertion with its count
    ASSERT_NO_FATAL_FAILURE(StartServer());
    constexpr int kPerClient = 60; // 3,000 in all: past the 2,000
    std::vector<platform::UniqueFd> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(run.Connect());
        ASSERT_TRUE(clients.back());
    }
    ASSERT_TRUE(run.server->Signal(SIGSTOP));
    for (std::size_t c = 0; c < clients.size(); ++c) {
        std::string all;
        for (const std::string& command : Sends(static_cast<int>(c), kPerClient)) {
            all += command + "\r\n";
        }
        ASSERT_EQ(::send(clients[c].Get(), all.data(), all.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(all.size()));
    }
    ASSERT_TRUE(run.server->Signal(SIGCONT));
    std::vector<std::vector<std::string>> replies(clients.size());
    std::vector<std::thread> threads;
    for (std::size_t c = 0; c < clients.size(); ++c) {
        threads.emplace_back([&, c] {
            // Already sent: only the replies are read.
            replies[c] = server_run::SendAndCollect(
                clients[c].Get(), std::vector<std::string>(kPerClient), 0, kIntakeBound);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCommandAnswered(replies, kPerClient));
    clients.clear();

    int highest = 0;
    constexpr std::string_view kMark = "queue contains ";
    for (const std::string& text : viewer.Texts()) {
        if (const std::size_t at = text.find(kMark); at != std::string::npos) {
            highest = std::max(highest, std::atoi(text.c_str() + at + kMark.size()));
        }
    }
    EXPECT_EQ(highest, 2000);
    EndServer();
}

} // namespace
