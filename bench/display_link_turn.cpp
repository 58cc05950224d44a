// Eight ANSI-terminal displays stepped as the engine steps its lines while
// none of them answers: four whose echo takes its whole 500 ms and whose
// port never completes a connect (a listener whose queue is full drops the
// handshake), and four that accept and never read while a page of 24 full
// lines goes out again and again. The echo, the connects and the closes
// run on each provider's worker and the writes never wait, so an engine
// turn (one step of every provider) stays short. Target: "longest_turn_ms"
// at most 20; "failed_calls" counts the calls that ended in 11 or 18.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/display/service_provider_net_display_razozivov.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDisplays = 8;
constexpr int kCallsEach = 3;

// An echo that takes its whole time-out and then answers.
class SlowPinger : public CPing {
public:
    float Ping(const std::string& /*host*/, std::uint32_t timeoutMs) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return static_cast<float>(timeoutMs);
    }
};

// A loopback listener that never accepts. With `fill`, its queue is filled
// first, so that later connects get no answer at all.
class Listener {
public:
    explicit Listener(bool fill) {
        m_fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fill) {
            const int small = 1024;
            ::setsockopt(m_fd.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd.Get(), fill ? 0 : 16) != 0 ||
            ::getsockname(m_fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        for (int i = 0; fill && i < 4; ++i) {
            platform::UniqueFd filler(
                ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            (void)::connect(filler.Get(), reinterpret_cast<sockaddr*>(&address), length);
            m_fillers.push_back(std::move(filler));
        }
    }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }

private:
    platform::UniqueFd m_fd;
    std::vector<platform::UniqueFd> m_fillers;
    std::uint16_t m_port = 0;
};

std::unique_ptr<CPageCall> MakeCall(std::uint16_t port) {
    auto call = std::make_unique<CPageCall>();
    CReceiver receiver;
    receiver.m_name = "Hall";
    receiver.m_providerType = CServiceProviderNetDisplayRazozivov::kTypeId;
    receiver.m_phoneNumber =
        CPhoneNumber("", "", "127.0.0.1:" + std::to_string(port) + "#24@160", false);
    call->SetReceiver(&receiver);
    call->m_messageText = std::string(24 * 160, 'x');
    return call;
}

void BM_DisplayLinkSilentDisplays(benchmark::State& state) {
    provider_test::ProviderLineRig rig;
    Listener silent(true);
    Listener deaf(false);
    if (silent.Port() == 0 || deaf.Port() == 0) {
        state.SkipWithError("no listener");
        return;
    }
    double longestMs = 0;
    int failed = 0;
    for (auto _ : state) {
        enum class Phase { Connect, Send, Done };
        struct Line {
            std::unique_ptr<CServiceProviderNetDisplayRazozivov> provider;
            std::unique_ptr<CPageCall> call;
            Phase phase = Phase::Connect;
            int calls = 0;
        };
        std::vector<Line> lines(kDisplays);
        for (int i = 0; i < kDisplays; ++i) {
            Line& line = lines[static_cast<std::size_t>(i)];
            line.provider = std::make_unique<CServiceProviderNetDisplayRazozivov>();
            if (i % 2 == 0) {
                line.provider->SetPinger(std::make_shared<SlowPinger>());
            }
            line.call = MakeCall(i % 2 == 0 ? silent.Port() : deaf.Port());
            (void)line.provider->CheckCall(*line.call);
            line.provider->ConnectToService();
        }
        auto last = Clock::now();
        int done = 0;
        while (done < kDisplays) {
            // One engine turn: a step of every line.
            const auto start = Clock::now();
            for (Line& line : lines) {
                if (line.phase == Phase::Done || !line.provider->Run()) {
                    continue;
                }
                const std::int32_t result = line.provider->GetResult();
                if (line.phase == Phase::Connect && result == 0) {
                    line.provider->SendCall(*line.call);
                    line.phase = Phase::Send;
                    continue;
                }
                if (result != 0) {
                    ++failed;
                    line.provider->ReleaseCall(*line.call);
                }
                if (++line.calls == kCallsEach) {
                    line.phase = Phase::Done;
                    ++done;
                    continue;
                }
                (void)line.provider->CheckCall(*line.call);
                line.provider->ConnectToService();
                line.phase = Phase::Connect;
            }
            const auto end = Clock::now();
            longestMs =
                std::max(longestMs, std::chrono::duration<double, std::milli>(end - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The rig's clock follows the real one here.
            const auto now = Clock::now();
            provider_test::RigClock::Advance(static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
            last = now;
        }
    }
    state.counters["longest_turn_ms"] = longestMs;
    state.counters["failed_calls"] = failed;
}
BENCHMARK(BM_DisplayLinkSilentDisplays)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
