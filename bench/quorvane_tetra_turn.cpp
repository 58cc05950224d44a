// The engine's turns while the network providers wait on slow peers: a
// call to an app client whose listener is full and takes connections only
// after 1.9 s (the 2000 ms connect runs on), and a TETRA interface that
// answers each message 1.5 s late (the call waits in its state). Every
// turn, the providers' steps and the resident poll are timed together;
// "longest_turn_ms" is the longest, an error above 20 ms.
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
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/network/service_provider_quorvane_net.h"
#include "server/providers/network/service_provider_siemens_tetra.h"

namespace {

using namespace engine_test;
using Clock = std::chrono::steady_clock;

// The longest single pass is held against this, not an average, so one slow turn in the whole run
// is enough to fail.
constexpr double kBoundTurnMs = 20;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The port field stays zero from the empty initialiser, so the kernel picks a free port, and
// getsockname reads it back into `port`. The socket listens on loopback only, and the caller owns
// the returned descriptor.
int Listen(std::uint16_t& port, int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    (void)::listen(fd, backlog);
    socklen_t length = sizeof address;
    (void)::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// The socket is non-blocking, so connect returns without waiting for the handshake. The result is
// ignored because the caller needs only the open descriptor, which it must close.
int ConnectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

// An app client whose accept queue is full until 1.9 s have passed.
class SlowAppClient {
public:
    SlowAppClient() {
        // On Linux a backlog of 0 still leaves room for one finished connection. The filler takes
        // that place and is not accepted yet, so the provider's later connect finds the queue
        // full.
        m_listener = Listen(m_port, 0);
        m_filler = ConnectTo(m_port);
        m_thread = std::thread([this] {
            // The sleep does not look at m_stop, so destroying the object earlier than 1.9 s waits
            // for the rest of it.
            std::this_thread::sleep_for(std::chrono::milliseconds(1900));
            // This accept has no timeout yet, but the filler is already queued, so it takes that
            // one. Removing it from the queue makes room for the provider.
            const int first = ::accept(m_listener, nullptr, nullptr);
            ::close(first);
            ::close(m_filler);
            while (!m_stop) {
                // 100000 microseconds are 100 ms. The timeout makes accept return regularly, so
                // the loop sees m_stop even when no client comes.
                timeval wait{0, 100000};
                (void)::setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                const int taken = ::accept(m_listener, nullptr, nullptr);
                if (taken >= 0) {
                    char buffer[4096];
                    (void)::setsockopt(taken, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                    // Received bytes are dropped and nothing is answered. The loop ends when the
                    // peer closes, on an error, or after 100 ms of silence, and then the
                    // connection is closed.
                    while (::recv(taken, buffer, sizeof buffer, 0) > 0) {
                    }
                    ::close(taken);
                }
            }
        });
    }
    // The thread still uses the listener until it has ended, so the join must come before the
    // close.
    ~SlowAppClient() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }

private:
    std::uint16_t m_port = 0;
    int m_listener = -1;
    int m_filler = -1;
    // Written by the destructor and read by the thread, hence atomic. The port and the descriptors
    // are set before the thread starts and need no lock.
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A TETRA interface that answers each message with "result" 1.5 s late.
class SlowTetraInterface {
public:
    SlowTetraInterface() {
        m_listener = Listen(m_port, 4);
        m_thread = std::thread([this] {
            timeval wait{0, 50000};
            (void)::setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            int client = -1;
            // Only one client is taken in the lifetime of the object; after it the thread does not
            // accept again.
            while (!m_stop && client < 0) {
                client = ::accept(m_listener, nullptr, nullptr);
            }
            if (client < 0) {
                return;
            }
            (void)::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            // TCP may split or join messages, so the bytes are collected here until a whole "<msg
            // .../>" is present.
            std::string seen;
            // Every entry gets the same delay, so the queue is in order of time and checking its
            // front is enough.
            std::vector<std::pair<Clock::time_point, std::string>> due;
            while (!m_stop) {
                char buffer[4096];
                // The 50 ms receive timeout also paces the answers: with a quiet client, a reply
                // due at 1500 ms leaves by about 1550 ms.
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got > 0) {
                    seen.append(buffer, static_cast<std::size_t>(got));
                }
                for (std::size_t at = seen.find("<msg "); at != std::string::npos;
                     at = seen.find("<msg ")) {
                    const std::size_t id = seen.find(" id=\"", at);
                    const std::size_t end = seen.find("/>", at);
                    // An incomplete message stays in `seen`, and the search starts over once more
                    // bytes have come.
                    if (id == std::string::npos || end == std::string::npos) {
                        break;
                    }
                    // The 5 skips the characters of ` id="`, and exactly four characters are taken
                    // as the id. For `<msg id="0007"/>` the match is at 4, the id is read from 9
                    // as 0007, and the erase below removes all 16 characters.
                    const std::string shortId = seen.substr(id + 5, 4);
                    due.emplace_back(Clock::now() + std::chrono::milliseconds(1500),
                                     "<result addr=\"x\" id=\"" + shortId + "\" code=\"0\"/>");
                    seen.erase(0, end + 2);
                }
                while (!due.empty() && due.front().first <= Clock::now()) {
                    (void)::send(client, due.front().second.data(), due.front().second.size(),
                                 MSG_NOSIGNAL);
                    due.erase(due.begin());
                }
            }
            ::close(client);
        });
    }
    ~SlowTetraInterface() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }

private:
    std::uint16_t m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_NetworkProvidersSlowPeers(benchmark::State& state) {
    TempFolder folder;
    CProfile settings(folder.Path("moltrane.ini"));
    // The peer must listen before the settings are written, since its port, chosen by the kernel,
    // goes into IfPort.
    SlowTetraInterface tetraPeer;
    (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
    (void)settings.WriteString("SiemensTETRA", "IfServer", "127.0.0.1");
    (void)settings.WriteInt("SiemensTETRA", "IfPort", tetraPeer.Port());
    (void)settings.WriteInt("SiemensTETRA", "MaxDevMsg", 100);
    (void)settings.WriteInt("Quorvane Net", "Port", 0);
    StartedEngine started(settings);
    const std::unique_ptr<CPageEngine>& engine = started.engine;
    TurnDriver driver(*engine);

    double longest = 0;
    int quorvaneResults = 0;
    int tetraResults = 0;
    for (auto _ : state) {
        SlowAppClient appClient;
        CServiceProviderSiemensTETRA tetra;
        tetra.Activate();
        CServiceProviderQuorvaneNet quorvane;
        CReceiver receiver;
        receiver.m_name = "App";
        receiver.m_signSteps = "1";
        // The app client's address travels in the phone number: the port as the second part, the
        // IP address as the third.
        receiver.m_phoneNumber =
            CPhoneNumber("", std::to_string(appClient.Port()), "127.0.0.1", false);
        CCountedObjectPtr<CPageCall> appCall(new CPageCall);
        appCall->SetReceiver(&receiver);
        appCall->m_messageText = "Boiler 3";
        (void)quorvane.CheckCall(*appCall);
        quorvane.ConnectToService();
        // Phase 0 waits for the connect, 1 means the connect failed and nothing more is done, 2
        // waits for the sent call, 3 is finished after the disconnect.
        int quorvanePhase = 0;
        // Phase 0 waits for the interface connection, 1 for the result of the sent call, 2 is
        // finished.
        int tetraPhase = 0;
        auto* radioCall = new CPageCall;
        receiver.m_phoneNumber = CPhoneNumber("", "", "4711", false);
        radioCall->SetReceiver(&receiver);
        radioCall->m_messageText = "Pump 7";
        radioCall->m_state = kCallOnLine;
        engine->GetActiveCalls().Add(radioCall, false);
        // The loop runs the full 4 s even if both calls end early. That covers the 2000 ms connect
        // and an answer 1.5 s after the send.
        const auto end = Clock::now() + std::chrono::milliseconds(4000);
        while (Clock::now() < end) {
            // The time covers the engine turn, the poll and whichever provider steps fall into
            // this pass, including SendCall and the disconnect. The 1 ms sleep below is outside
            // it.
            const auto start = Clock::now();
            (void)driver.Turn();
            tetra.Poll();
            // Run is called only in phases 0 and 2, and true means that the current step has
            // ended. With the else branch, a pass takes at most one Run of this provider, so a
            // send begun here is first stepped in the next pass.
            if (quorvanePhase == 0 && quorvane.Run()) {
                quorvaneResults = quorvane.GetResult();
                quorvanePhase = 1;
                if (quorvaneResults == 0) {
                    quorvane.SendCall(*appCall);
                    quorvanePhase = 2;
                }
            } else if (quorvanePhase == 2 && quorvane.Run()) {
                quorvaneResults = quorvane.GetResult();
                quorvane.DisconnectFromService();
                quorvanePhase = 3;
            }
            // Until the shared interface object reports a connection, the call is not sent and the
            // passes only poll.
            if (tetraPhase == 0 && CSiemensTETRAInterface::Instance().IsConnected()) {
                tetra.SendCall(*radioCall);
                tetraPhase = 1;
            } else if (tetraPhase == 1 && tetra.Run()) {
                tetraResults = tetra.GetResult();
                tetraPhase = 2;
            }
            longest = std::max(longest, Ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        tetra.Deactivate();
        // Without a finished call the slow answer would not have been measured, so the run counts
        // as an error. The app-client result is only printed, not checked.
        if (tetraPhase != 2) {
            state.SkipWithError("the TETRA call did not finish");
        }
    }
    state.counters["longest_turn_ms"] = longest;
    std::printf("longest turn while the app client and the TETRA interface are slow: %.2f ms "
                "(bound %.0f ms); app-client call %d, TETRA call %d\n",
                longest, kBoundTurnMs, quorvaneResults, tetraResults);
    if (longest > kBoundTurnMs) {
        state.SkipWithError("a turn took longer than 20 ms");
    }
    // The engine stops while the TETRA peer, the settings and their folder still exist; they are
    // destroyed only when the function returns.
    engine->Stop();
}
// One iteration already lasts 4 s, and the fixed count keeps the library from repeating it. The
// TETRA peer, made outside the loop, serves a single connection.
BENCHMARK(BM_NetworkProvidersSlowPeers)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
