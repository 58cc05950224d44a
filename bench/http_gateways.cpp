// A hundred calls through each HTTP SMS gateway provider (the query form
// and the XML form) over HTTPS, coming in one an engine turn, while the
// gateway answers every request after 2 s, so that up to a hundred wait at
// once. The transfers run in libcurl's multi interface, stepped by the
// providers' states, so an engine turn (one step of every provider) stays
// short. Target: "longest_turn_ms" at most 20; "longest_turn_cpu_ms" is the
// engine thread's own time in that turn (a shared machine's other work
// left out); "delivered" is 100 when the gateway accepted every call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/support/temp_folder.h"
#include "server/mail/tests/support/smtp_peers.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/gateway/service_provider_comnet.h"
#include "server/providers/gateway/service_provider_simplewire.h"
#include "server/providers/gateway/tests/support/http_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 100;
constexpr double kAnswerDelaySeconds = 2.0;

double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <class Provider>
void RunGatewayCalls(benchmark::State& state, const char* section, const char* answer) {
    provider_test::ProviderLineRig rig;
    TempFolder certificates;
    const TestCertificate tls = MakeTestCertificate(certificates.Root());
    if (tls.certificate.empty()) {
        state.SkipWithError("no certificate");
        return;
    }
    HttpPeerOptions options = HttpPeerOptions::Tls(tls.certificate, tls.key);
    options.delaySeconds = kAnswerDelaySeconds;
    HttpPeer peer(options);
    if (peer.Port() == 0) {
        state.SkipWithError("no gateway");
        return;
    }
    peer.SetReply(200, answer);
    rig.SetSetting(section, "URL", "https://127.0.0.1:" + std::to_string(peer.Port()) + "/gw");
    rig.SetSetting(section, "CAFile", tls.certificate);
    double longestMs = 0;
    double longestCpuMs = 0;
    int delivered = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Provider>> providers;
        std::vector<std::unique_ptr<CPageCall>> calls;
        std::vector<int> phase(kCalls, 0);
        for (int i = 0; i < kCalls; ++i) {
            providers.push_back(std::make_unique<Provider>());
            auto call = std::make_unique<CPageCall>();
            CReceiver receiver;
            receiver.m_name = "Handset";
            receiver.m_providerType = Provider::kTypeId;
            receiver.m_phoneNumber = CPhoneNumber("49", "170", std::to_string(1000 + i), false);
            call->SetReceiver(&receiver);
            call->m_messageText = "Alarm " + std::to_string(i);
            calls.push_back(std::move(call));
        }
        int started = 0;
        auto last = Clock::now();
        int done = 0;
        while (done < kCalls) {
            // One engine turn: a step of every line.
            const auto start = Clock::now();
            const double startCpu = ThreadCpuMs();
            // The calls come in one a turn, as the engine hands them to its lines.
            if (started < kCalls) {
                providers[started++]->ConnectToService();
            }
            for (int i = 0; i < started; ++i) {
                Provider& provider = *providers[i];
                if (phase[i] == 3 || !provider.Run()) {
                    continue;
                }
                if (phase[i] == 0 && provider.GetResult() == 0) {
                    provider.SendCall(*calls[i]);
                    phase[i] = 1;
                } else if (phase[i] <= 1) {
                    delivered += phase[i] == 1 && provider.GetResult() == 0 ? 1 : 0;
                    provider.DisconnectFromService();
                    phase[i] = 2;
                } else {
                    phase[i] = 3;
                    ++done;
                }
            }
            const auto end = Clock::now();
            longestMs =
                std::max(longestMs, std::chrono::duration<double, std::milli>(end - start).count());
            longestCpuMs = std::max(longestCpuMs, ThreadCpuMs() - startCpu);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // The rig's clock follows the real one here.
            const auto now = Clock::now();
            provider_test::RigClock::Advance(static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count()));
            last = now;
        }
    }
    state.counters["longest_turn_ms"] = longestMs;
    state.counters["longest_turn_cpu_ms"] = longestCpuMs;
    state.counters["delivered"] = delivered;
}

void BM_HttpGatewayQueryForm(benchmark::State& state) {
    RunGatewayCalls<CServiceProviderCOMNET>(state, "COMNET", "SMS sent successfully.");
}
BENCHMARK(BM_HttpGatewayQueryForm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_HttpGatewayXmlForm(benchmark::State& state) {
    RunGatewayCalls<CServiceProviderSimpleWire>(state, "simplewire",
                                                "<response><ticket id=\"T1\"/></response>");
}
BENCHMARK(BM_HttpGatewayXmlForm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
