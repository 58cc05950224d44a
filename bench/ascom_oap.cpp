// The ascom OAP provider's engine-thread cost: 1,000 responses for 1,000
// waiting calls handled in one poll (target: within 20 ms), and the
// longest engine turn of a delivery while the primary server does not
// answer (target: at most 20 ms; the connect waits on the connection's
// worker). The servers are plain loopback sockets of this program.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/config/setup.h"
#include "server/providers/oap/service_provider_ascom_oap.h"
#include "server/providers/oap/tests/support/oap_call_list.h"

namespace {

// A listening loopback socket whose one accepted peer gets what Send hands it.
class LoopbackServer {
public:
    LoopbackServer() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        (void)listen(m_listen, 4);
        socklen_t length = sizeof address;
        (void)getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackServer() {
        if (m_peer >= 0) {
            close(m_peer);
        }
        close(m_listen);
    }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    void Accept() { m_peer = accept(m_listen, nullptr, nullptr); }
    void Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = send(m_peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(n);
        }
    }

private:
    int m_listen = -1;
    int m_peer = -1;
    std::uint16_t m_port = 0;
};

std::string Response(const std::string& id, int type, int code) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<OAP-response version=\"3.0\" "
           "id=\"" +
           id + "\"><Body><Status><Type>" + std::to_string(type) + "</Type><Code>" +
           std::to_string(code) + "</Code></Status></Body></OAP-response>";
}

struct Settings {
    explicit Settings(const std::string& server1, const std::string& server2, std::uint16_t port)
        : profile(folder.Path("moltrane.ini")), scope(setup) {
        (void)profile.WriteString("ascom OAP", "Server1", server1.c_str());
        (void)profile.WriteString("ascom OAP", "Server2", server2.c_str());
        (void)profile.WriteString("ascom OAP", "Port", std::to_string(port).c_str());
        setup.Read(profile, 1);
    }
    TempFolder folder;
    CProfile profile;
    CSetup setup;
    ScopedSetup scope;
};

void BM_OapThousandResponsesInOnePoll(benchmark::State& state) {
    LoopbackServer server;
    Settings settings("127.0.0.1", "127.0.0.1", server.Port());
    oap_test::OapCallList calls;
    CServiceProviderAscomOAP resident;
    resident.Initialize();
    resident.Activate();
    CAscomOAPCnn* cnn = GetAscomOAPShared().connections.GetAt(0);
    const std::uint64_t attempt = cnn->StartConnect(2000);
    server.Accept();
    while (cnn->GetConnectOutcome(attempt) == CAscomOAPCnn::Outcome::Pending) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string responses;
    for (int i = 0; i < 1000; ++i) {
        CCountedObjectPtr<CPageCall> call = calls.AddCall("4711", "text");
        call->m_serviceCallId = "1A2B" + std::to_string(1000 + i);
        GetAscomOAPShared().sentRequests[call->m_serviceCallId] = {call->GetCallId(),
                                                                   CObjectRef(call.Get())};
        responses += Response(call->m_serviceCallId, 3, 200);
    }
    double longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& call : calls.calls) {
            call->m_state = kCallOnLine;
            call->m_result = CCallResult();
        }
        server.Send(responses);
        while (cnn->GetWaitingInput() < responses.size()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        resident.Poll();
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
    }
    const auto finished = std::count_if(calls.calls.begin(), calls.calls.end(),
                                        [](const auto& call) { return call->IsFinished(); });
    state.counters["finished_calls"] = static_cast<double>(finished);
    state.counters["longest_poll_ms"] = longestMs;
    resident.Deactivate();
}
BENCHMARK(BM_OapThousandResponsesInOnePoll)->Unit(benchmark::kMillisecond)->Iterations(20);

// A listener on 127.0.0.2 whose queue is full and that never accepts: a
// connect to it gets no answer.
class DeadServer {
public:
    explicit DeadServer(std::uint16_t port) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        (void)setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        (void)inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
        (void)bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        (void)listen(m_listen, 0);
        for (int& filler : m_fillers) {
            filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            (void)connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~DeadServer() {
        for (const int filler : m_fillers) {
            close(filler);
        }
        close(m_listen);
    }

private:
    int m_listen = -1;
    int m_fillers[4] = {-1, -1, -1, -1};
};

// The primary is a server that does not answer; the secondary a loopback
// server that answers the request with a final status.
void BM_OapLongestTurnWhileThePrimaryIsDead(benchmark::State& state) {
    double longestMs = 0;
    std::int32_t result = -1;
    for (auto _ : state) {
        LoopbackServer server;
        DeadServer dead(server.Port());
        Settings settings("127.0.0.2", "127.0.0.1", server.Port());
        oap_test::OapCallList calls;
        CServiceProviderAscomOAP resident;
        resident.Initialize();
        resident.Activate();
        GetAscomOAPShared().nextSide = 0;
        std::atomic<bool> answered{false};
        std::thread peer([&] {
            server.Accept();
            // The request is short: its id is read back from the call.
            while (!answered.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        CCountedObjectPtr<CPageCall> call = calls.AddCall("4711", "text");
        CServiceProviderAscomOAP provider;
        (void)provider.CheckCall(*call);
        provider.ConnectToService();
        bool sent = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            const auto start = std::chrono::steady_clock::now();
            resident.Poll();
            const bool finished = provider.Run();
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
            if (finished && !sent) {
                if (provider.GetResult() != 0) {
                    break;
                }
                provider.SendCall(*call);
                sent = true;
                continue;
            }
            if (finished) {
                result = provider.GetResult();
                break;
            }
            if (sent && !call->m_serviceCallId.empty() && !answered.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                server.Send(Response(call->m_serviceCallId, 3, 200));
                answered = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        answered = true;
        peer.join();
        resident.Deactivate();
    }
    state.counters["longest_turn_ms"] = longestMs;
    state.counters["result"] = result;
}
BENCHMARK(BM_OapLongestTurnWhileThePrimaryIsDead)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
