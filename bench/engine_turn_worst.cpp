// The longest engine turn of the built server while a peer is slow or
// silent, with two clients sending meanwhile (one "[send(...)]" after the
// other from the first, "[check()]" after "[check()]" from the second):
//   slow_call_log:  the call-log database is a PostgreSQL server whose every
//                   insert takes 200 ms (a trigger that sleeps);
//   silent_remote:  the remote server ("RemoteMoltrane") takes the TCP
//                   connection and never answers, and every send forwards;
//   silent_snmp:    a signal's condition reads SNMP from an agent that never
//                   answers (a UDP socket on loopback that reads nothing).
// Each row reports the longest turn the server traced (category 0x40000 to
// a trace viewer of our own) and is an error above 20 ms, or when the
// second client's checks got no answer.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/tests/support/test_trace_viewer.h"
#include "base/trace_record.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/unique_fd.h"
#include "server/app/tests/support/server_run.h"
#include "server/app/tests/support/slow_call_log.h"

namespace {

constexpr double kBoundTurnMs = 20;
// The signal's condition runs in the idle step, which the turn's measure
// leaves out: what the second client waits for shows it.
constexpr double kBoundCheckMs = 100;
constexpr auto kDrive = std::chrono::seconds(4);
// A reply that waits longer than this is counted as missing.
constexpr auto kReplyBound = std::chrono::seconds(30);

enum Peer { kSlowCallLog, kSilentRemote, kSilentSnmp };

// A socket on a free loopback port: TCP that takes every connection and
// says nothing, or UDP that reads nothing.
class SilentPeer {
public:
    explicit SilentPeer(int type) : m_socket(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        if (type == SOCK_STREAM && ::listen(m_socket.Get(), 64) == 0) {
            m_acceptor = std::thread([this] { Accept(); });
        }
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;
    ~SilentPeer() {
        m_stop.store(true);
        if (m_acceptor.joinable()) {
            m_acceptor.join();
        }
    }
    [[nodiscard]] int Port() const { return m_port; }
    // The datagrams that came (UDP), read now and dropped unanswered.
    int TakeDatagrams() {
        int count = 0;
        char buffer[2048];
        while (::recv(m_socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
            ++count;
        }
        return count;
    }

private:
    void Accept() {
        while (!m_stop.load()) {
            pollfd wait{m_socket.Get(), POLLIN, 0};
            if (::poll(&wait, 1, 50) > 0) {
                platform::UniqueFd connection(
                    ::accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                if (connection) {
                    m_connections.push_back(std::move(connection)); // held, never answered
                }
            }
        }
    }

    platform::UniqueFd m_socket;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<platform::UniqueFd> m_connections;
    std::thread m_acceptor;
};

struct Driven {
    std::size_t answered = 0;
    double longestWaitMs = 0; // for one reply, as the client sees it
};

// Sends `command` one at a time until the drive ends.
Driven Drive(int fd, const std::string& command, std::chrono::steady_clock::time_point end) {
    Driven driven;
    for (auto sent = std::chrono::steady_clock::now(); sent < end;
         sent = std::chrono::steady_clock::now()) {
        const std::vector<std::string> replies =
            server_run::SendAndCollect(fd, {command}, 1, kReplyBound);
        if (replies.empty()) {
            break;
        }
        ++driven.answered;
        driven.longestWaitMs = std::max(
            driven.longestWaitMs,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
    }
    return driven;
}

void BM_EngineTurnWorst(benchmark::State& state) {
    const auto peer = static_cast<Peer>(state.range(0));
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("moltrane-bench-turn-worst-" + std::to_string(::getpid()) + "-" +
         std::to_string(state.range(0)));
    std::filesystem::create_directories(folder / "run");
    ScopedEnvironmentVariable runtime("MOLTRANE_RUNTIME_DIR", (folder / "run").string());
    TestTraceViewer viewer(platform::PipeAddress::Local(trace::kTracePipeName).value());
    viewer.SetMask(0x40000);

    server_run::SlowCallLog database;
    SilentPeer remote(SOCK_STREAM);
    SilentPeer agent(SOCK_DGRAM);
    std::string settings;
    std::string sections;
    switch (peer) {
    case kSlowCallLog: {
        std::string error;
        if (!database.Available()) {
            state.SkipWithError(database.MissingReason().c_str());
            return;
        }
        if (!database.Start(0.2, error)) {
            state.SkipWithError(("PostgreSQL: " + error).c_str());
            return;
        }
        break;
    }
    case kSilentRemote:
        settings = "\nRemoteMoltrane=127.0.0.1\nRemotePagePort=" + std::to_string(remote.Port());
        break;
    case kSilentSnmp:
        settings = "\nCheckLimitsPeriod=1";
        sections = "[Signal1]\nName=Plant\nType=1\nExpression=SNMP('127.0.0.1:" +
                   std::to_string(agent.Port()) + "', '1.3.6.1.2.1.1.5.0')\n";
        break;
    }

    Driven sends;
    Driven checks;
    int snmpRequests = 0;
    {
        server_run::ServerRun run((folder / "server").string());
        if (peer == kSlowCallLog) {
            run.callLogConnection = database.Connection();
        }
        run.WriteSettings(settings, sections);
        if (!run.StartServer({{"MOLTRANE_RUNTIME_DIR", (folder / "run").string()},
                              {"LSAN_OPTIONS", server_run::SlowCallLog::LeakSuppressions(
                                                   (folder / "lsan.supp").string())}})) {
            state.SkipWithError("the server did not start");
            return;
        }
        platform::UniqueFd second = run.Connect();
        if (peer == kSilentSnmp) {
            // The first pass over the conditions comes 10 s after the start.
            (void)server_run::WaitUntil([&] { return (snmpRequests += agent.TakeDatagrams()) > 0; },
                                        run.Children(), std::chrono::seconds(60));
        }
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            const auto end = start + kDrive;
            std::thread sender([&] {
                sends = Drive(run.client.Get(), "[send(S|Bob:44:4917099999:|Alarm|||||)]", end);
            });
            checks = Drive(second.Get(), "[check()]", end);
            sender.join();
            state.SetIterationTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        (void)run.server->Signal(SIGTERM);
        (void)run.WaitForServerEnd();
    }
    const double longestMs =
        static_cast<double>(server_run::LongestTracedTurnUs(viewer.Texts())) / 1000.0;
    state.counters["longest_turn_ms"] = longestMs;
    snmpRequests += agent.TakeDatagrams();
    state.counters["sends"] = static_cast<double>(sends.answered);
    state.counters["checks"] = static_cast<double>(checks.answered);
    state.counters["longest_check_ms"] = checks.longestWaitMs;
    std::filesystem::remove_all(folder);
    static constexpr const char* kNames[] = {"slow call log", "silent remote", "silent SNMP"};
    // The figures also when a row fails, which hides its counters.
    std::fprintf(stderr,
                 "engine turn, %s: longest turn %.2f ms, %zu sends, %zu checks answered, the "
                 "longest after %.2f ms, %d SNMP requests\n",
                 kNames[peer], longestMs, sends.answered, checks.answered, checks.longestWaitMs,
                 snmpRequests);
    if (checks.answered == 0) {
        state.SkipWithError("the second client's checks were not answered");
    } else if (peer == kSilentSnmp && snmpRequests == 0) {
        state.SkipWithError("the signal asked the agent nothing");
    } else if (longestMs > kBoundTurnMs || longestMs < 0) {
        state.SkipWithError("out of bounds: a longest turn <= 20 ms");
    } else if (checks.longestWaitMs > kBoundCheckMs) {
        state.SkipWithError("out of bounds: each check answered within 100 ms");
    }
}

} // namespace

BENCHMARK(BM_EngineTurnWorst)
    ->ArgName("peer")
    ->Arg(kSlowCallLog)
    ->Arg(kSilentRemote)
    ->Arg(kSilentSnmp)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
