// The engine's turns while the ITENOS gateway is silent: it takes the alive
// check's connections, reads them and never answers, so the check runs its
// three attempts to the end ("ResultResponse" 1 s each here). Every turn
// and the resident object's poll are timed together; "longest_turn_ms" is
// the longest, an error above 20 ms.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/config/setup.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/engine/tests/support/started_engine.h"
#include "server/engine/tests/support/turn_driver.h"
#include "server/providers/network/service_provider_itenos_xml.h"

namespace {

using namespace engine_test;
using Clock = std::chrono::steady_clock;

// The limit is compared with a strict greater-than, so a longest turn of exactly 20 ms still
// passes.
constexpr double kBoundTurnMs = 20;

// Converts to floating point so that fractions survive: 1,500 microseconds become 1.5, where a
// whole-number cast would give 1.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Accepts every connection on loopback, reads it and answers nothing.
class SilentGateway {
public:
    // The socket listens before the thread starts, so a connection made early waits in the backlog
    // until the first accept. The port is written before the thread exists, so Port() needs no
    // lock.
    SilentGateway() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, which lets bind pick a free one; getsockname
        // then reads back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        (void)::listen(m_listener, 8);
        socklen_t length = sizeof address;
        (void)::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            // 0 s and 50,000 microseconds: accept gives up after 50 ms, so the loop sees m_stop
            // soon even when nobody connects.
            timeval wait{0, 50000};
            (void)::setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            // Taken connections stay open until the stop. Closing one earlier would show the other
            // side an end of stream instead of silence.
            std::vector<int> taken;
            while (!m_stop) {
                const int client = ::accept(m_listener, nullptr, nullptr);
                if (client >= 0) {
                    taken.push_back(client);
                    ++m_connections;
                }
                for (const int fd : taken) {
                    // What arrives is thrown away. MSG_DONTWAIT keeps a connection without data
                    // from holding up the loop.
                    char buffer[4096];
                    (void)::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                }
            }
            for (const int fd : taken) {
                ::close(fd);
            }
        });
    }
    // The order matters: the flag ends the loop, join waits for it, and only then is the listener
    // closed, because the thread uses it until its end.
    ~SilentGateway() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    [[nodiscard]] int Connections() const { return m_connections; }

private:
    std::uint16_t m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    // Atomic because the benchmark reads the count while the thread may still be accepting.
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

void BM_ItenosAliveCheckSilentGateway(benchmark::State& state) {
    TempFolder folder;
    CProfile settings(folder.Path("moltrane.ini"));
    // Created before the settings are written, since its port is known only once it listens.
    SilentGateway gateway;
    (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
    (void)settings.WriteString("ITENOS XML", "Server", "127.0.0.1");
    (void)settings.WriteInt("ITENOS XML", "Port", gateway.Port());
    (void)settings.WriteInt("ITENOS XML", "ResultResponse", 1);
    (void)settings.WriteInt("ITENOS XML", "AliveIntervalOk", 1);
    (void)settings.WriteInt("ITENOS XML", "AliveIntervalFailure", 600);
    StartedEngine started(settings);
    const std::unique_ptr<CPageEngine>& engine = started.engine;
    TurnDriver driver(*engine);

    double longest = 0;
    bool failed = false;
    for (auto _ : state) {
        CServiceProviderItenosXML resident;
        resident.Initialize(); // its listener cannot take the gateway's port; the values count
        resident.Activate();
        // Remembers that the check has been seen running. Without it, "not running" before the
        // check begins would look like its end and stop the loop at once.
        bool started = false;
        // Three attempts of 1 s each fit well into these 8 s; the limit ends the loop if the check
        // never starts or never finishes.
        const auto end = Clock::now() + std::chrono::milliseconds(8000);
        while (Clock::now() < end && !(started && !resident.IsAliveCheckRunning())) {
            // One sample covers the engine's turn and the poll together; the sleep of 1 ms comes
            // after the sample and is not counted.
            const auto start = Clock::now();
            (void)driver.Turn();
            resident.Poll();
            started = started || resident.IsAliveCheckRunning();
            longest = std::max(longest, Ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Asked before the resident object is shut down, so the answer describes the state the
        // check left behind.
        failed = engine->IsLineFailureSet(-1, CServiceProviderItenosXML::kGatewayFailure);
        resident.Deactivate();
        resident.Terminate();
    }
    state.counters["longest_turn_ms"] = longest;
    std::printf("longest turn during the alive check of a silent gateway: %.2f ms (bound %.0f "
                "ms); %d attempts, failure 18 %s\n",
                longest, kBoundTurnMs, gateway.Connections(), failed ? "set" : "not set");
    if (longest > kBoundTurnMs) {
        state.SkipWithError("a turn took longer than 20 ms");
    }
    if (!failed) {
        state.SkipWithError("the check did not set failure 18");
    }
    engine->Stop();
}
// One iteration is enough, as a single pass already lasts through all attempts and yields many
// turns.
BENCHMARK(BM_ItenosAliveCheckSilentGateway)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
