// The engine's turns while EADS datagrams arrive: 50 calls go out to 50
// terminals (127.0.7.1 to 127.0.7.50) through the EADS gateway, while a
// sender thread plays the terminals' acknowledgements "1" at 1,000 a
// second to the sign port. Every turn (the engine's hand-off and the
// providers' steps) is timed; "longest_turn_ms" is the longest, an error
// above 20 ms.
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
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/radio/eads_gateway.h"
#include "server/providers/radio/service_provider_eads.h"

namespace {

using namespace engine_test;
using Clock = std::chrono::steady_clock;

constexpr double kBoundTurnMs = 20;
constexpr int kDevices = 50;

// Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
// socket is closed before the return, so that another socket can bind the port.
std::uint16_t FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The terminals' acknowledgements, 1,000 a second, each from its device.
class AcknowledgingTerminals {
public:
    // All sockets are opened before the thread starts and closed after it has ended. The thread
    // only reads the vector in between, which therefore needs no lock.
    explicit AcknowledgingTerminals(std::uint16_t signPort) {
        for (int i = 0; i < kDevices; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in own{};
            own.sin_family = AF_INET;
            own.sin_addr.s_addr = htonl((127U << 24) | (7U << 8) | static_cast<unsigned>(i + 1));
            (void)::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
            m_sockets.push_back(fd);
        }
        m_thread = std::thread([this, signPort] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(signPort);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // The send times advance by a fixed millisecond from the start. After a late wake-up
            // the next sleeps are shorter or fall away, so the rate stays near 1,000 a second,
            // where sleeping for a millisecond each time would fall behind.
            auto next = Clock::now();
            for (int n = 0; !m_stop; ++n) {
                // Goes round the devices, so each one sends every 50 ms. For n = 73 the device is
                // 23, which sends "1 id=24" from 127.0.7.24.
                const int device = n % kDevices;
                // The zero byte in front is made with the count constructor, because a literal
                // that begins with it would be taken as an empty string. It counts in text.size()
                // and is sent along.
                const std::string text =
                    std::string(1, '\0') + "1 id=" + std::to_string(device + 1);
                (void)::sendto(m_sockets[device], text.data(), text.size(), 0,
                               reinterpret_cast<sockaddr*>(&to), sizeof to);
                // Counts the attempts, whatever sendto returned.
                ++m_sent;
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
    }
    // The order matters: the thread must have ended before the descriptors are closed, or it could
    // send on a closed or reused one.
    ~AcknowledgingTerminals() {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_sockets) {
            ::close(fd);
        }
    }
    [[nodiscard]] int Sent() const { return m_sent.load(); }

private:
    std::vector<int> m_sockets;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

void BM_EadsDatagramsWhileTurnsRun(benchmark::State& state) {
    TempFolder folder;
    CProfile settings(folder.Path("moltrane.ini"));
    (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
    // The ports are chosen here and written to the profile, which must be complete before the
    // engine is built from it. The sign port is needed once more below, as the target of the
    // terminals.
    EADSSettings s;
    s.pingReplyPort = FreeUdpPort();
    s.confirmPort = FreeUdpPort();
    s.signPort = FreeUdpPort();
    s.messageSourcePort = FreeUdpPort();
    s.messageDestinationPort = FreeUdpPort();
    s.pingSourcePort = 0;
    // 127 and 0 are the first two bytes of the terminals' addresses; the last two come from each
    // receiver's number.
    s.networkId = 127;
    s.subNetworkId = 0;
    (void)settings.WriteInt("EADS SMS", "AppPort1", static_cast<std::int32_t>(s.pingReplyPort));
    (void)settings.WriteInt("EADS SMS", "AppPort3", static_cast<std::int32_t>(s.confirmPort));
    (void)settings.WriteInt("EADS SMS", "AppPort4", static_cast<std::int32_t>(s.signPort));
    (void)settings.WriteInt("EADS SMS", "AppSrcPort2",
                            static_cast<std::int32_t>(s.messageSourcePort));
    (void)settings.WriteInt("EADS SMS", "AppDstPort2",
                            static_cast<std::int32_t>(s.messageDestinationPort));
    (void)settings.WriteInt("EADS SMS", "AppSrcPort5", 0);
    (void)settings.WriteInt("EADS SMS", "TxDelay", 0);
    (void)settings.WriteInt("EADS SMS", "DeviceNetworkId", 127);
    (void)settings.WriteInt("EADS SMS", "DeviceSubNetworkId", 0);
    StartedEngine started(settings);
    const std::unique_ptr<CPageEngine>& engine = started.engine;
    double longest = 0;
    double first = 0;
    std::size_t longestRan = 0;
    int sent = 0;
    for (auto _ : state) {
        // Declared before the providers, which are given its address, so that it is destroyed
        // after them.
        CEADSGateway gateway;
        std::vector<std::unique_ptr<CServiceProviderEADS>> providers;
        std::vector<CCountedObjectPtr<CPageCall>> calls;
        for (int i = 0; i < kDevices; ++i) {
            auto provider = std::make_unique<CServiceProviderEADS>();
            provider->SetGateway(&gateway);
            provider->ConnectToService();
            (void)provider->Run();
            CReceiver receiver;
            receiver.m_name = "Radio";
            receiver.m_signSteps = "&";
            // The number carries the low two bytes of the address: for i = 0 it is 0x701, written
            // as "1793", with 7 in the high byte and 1 in the low one, as in 127.0.7.1.
            receiver.m_phoneNumber = CPhoneNumber("", "", std::to_string(0x700 + i + 1), false);
            CCountedObjectPtr<CPageCall> call(new CPageCall);
            call->SetReceiver(&receiver);
            call->m_messageText = "Pump " + std::to_string(i);
            // The calls go straight into the active list, already waiting for a sign; no job is
            // created for them here.
            call->m_state = kCallWaitingForSign;
            engine->GetActiveCalls().Add(call, false);
            calls.push_back(call);
            providers.push_back(std::move(provider));
        }
        // Set before the first call is sent, because the terminals quote the fixed ids 1 to 50 and
        // the numbering has to start from a known value.
        gateway.SetMessageIdCounter(0);
        // Datagrams start to arrive at once, before the first turn. As the last object declared
        // here, it is also the first destroyed, so the sending stops before the calls, the
        // providers and the gateway go.
        AcknowledgingTerminals terminals(static_cast<std::uint16_t>(s.signPort));
        const auto end = Clock::now() + std::chrono::seconds(2);
        bool sending = true;
        while (Clock::now() < end) {
            const auto start = Clock::now();
            // Running the handed-over works belongs to the timed turn; their count is kept to
            // explain a long one.
            const std::size_t ran = engine->GetWorkQueue().RunPending();
            for (int i = 0; i < kDevices; ++i) {
                // Only the first turn sends, all 50 calls at once; each later turn just steps the
                // providers.
                if (sending) {
                    providers[i]->SendCall(*calls[i]);
                }
                (void)providers[i]->Run();
            }
            (void)engine->DoJobHandling();
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            // Keeps the duration of the sending turn on its own, since it does more work than the
            // others.
            if (sending) {
                first = ms;
            }
            sending = false;
            if (ms > longest) {
                longest = ms;
                // Updated together with the maximum, so that the printed count belongs to the
                // longest turn and not to the last.
                longestRan = ran;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Read while the terminals still exist. Their thread is running, so a datagram sent after
        // this point is not counted; two seconds give about 2,000.
        sent += terminals.Sent();
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["datagrams"] = sent;
    std::printf(
        "longest engine turn: %.2f ms with %zu handed-over works (the sending one %.2f ms), "
        "%d datagrams\n",
        longest, longestRan, first, sent);
    if (longest > kBoundTurnMs) {
        state.SkipWithError("an engine turn took longer than 20 ms");
    }
}

BENCHMARK(BM_EadsDatagramsWhileTurnsRun)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
