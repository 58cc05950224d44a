// The VEZO-API provider's share of the engine turns while the VEZO server is
// slow: three calls on slots 0 to 2 through the stand-in, which answers
// every message 900 ms late and the C-Group activations 990 ms late. A turn
// is one Poll of the resident instance and one step of every call's
// provider; "longest_turn_ms" is the longest turn until the calls are over,
// an error above 20 ms. Nothing in a turn waits for the server.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/temp_folder.h"
#include "server/config/setup.h"
#include "server/model/page_call.h"
#include "server/providers/vezo/service_provider_daks_api.h"
#include "server/providers/vezo/tests/support/vezo_server_standin.h"
#include "server/providers/vezo/vezo_server.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBoundTurnMs = 20;
constexpr int kCalls = 3;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One call's way through its provider: connect, send, disconnect.
struct CallRun {
    CServiceProviderDAKSapi provider;
    CPageCall call;
    int phase = 0; // 0 connecting, 1 sending, 2 disconnecting, 3 done
    std::int32_t result = -1;

    void Step() {
        if (phase == 3 || !provider.Run()) {
            return;
        }
        if (phase == 0) {
            result = provider.GetResult();
            if (result != 0) {
                provider.DisconnectFromService();
                phase = 2;
                return;
            }
            provider.SendCall(call);
            phase = 1;
        } else if (phase == 1) {
            result = provider.GetResult();
            provider.DisconnectFromService();
            phase = 2;
        } else {
            phase = 3;
        }
    }
};

void BM_VezoCallsWhileTheServerIsSlow(benchmark::State& state) {
    vezo_test::VezoServerStandIn standIn;
    if (!standIn.IsReady()) {
        state.SkipWithError("the VEZO server stand-in did not start");
        return;
    }
    TempFolder folder;
    CProfile settings(folder.Path("moltrane.ini"));
    (void)settings.WriteString("VEZO-API", "ApiServer", "127.0.0.1");
    (void)settings.WriteString("VEZO-API", "ApiPort", std::to_string(standIn.Port()).c_str());
    CSetup setup;
    setup.Read(settings, 0);
    ScopedSetup scope(setup);
    (void)standIn.Command("delay 900");
    (void)standIn.Command("cgroupdelay 990");
    double longest = 0;
    std::int64_t turns = 0;
    int delivered = 0;
    for (auto _ : state) {
        TheVezoServer().Reset();
        for (int i = 0; i < kCalls; ++i) {
            (void)standIn.Command("notify input 1");
        }
        CServiceProviderDAKSapi resident;
        resident.Activate();
        std::vector<std::unique_ptr<CallRun>> runs;
        for (int i = 0; i < kCalls; ++i) {
            auto run = std::make_unique<CallRun>();
            run->call.GetReceiver().m_phoneNumber =
                CPhoneNumber("", "", "030123" + std::to_string(i), false);
            run->call.m_messageText = "Feuer Halle " + std::to_string(i);
            run->provider.SetLine(i);
            (void)run->provider.CheckCall(run->call);
            run->provider.ConnectToService();
            runs.push_back(std::move(run));
        }
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < deadline) {
            const auto start = Clock::now();
            resident.Poll();
            bool done = true;
            for (const auto& run : runs) {
                run->Step();
                done = done && run->phase == 3;
            }
            longest = std::max(longest, Ms(Clock::now() - start));
            ++turns;
            if (done) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (const auto& run : runs) {
            delivered += run->result == 0 ? 1 : 0;
        }
        resident.Deactivate();
        TheVezoServer().Reset();
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["turns"] = static_cast<double>(turns);
    state.counters["delivered"] = delivered;
    std::printf("vezo_call_turns: longest engine turn %.3f ms over %lld turns, %d of %d calls "
                "delivered\n",
                longest, static_cast<long long>(turns), delivered, kCalls);
    if (longest > kBoundTurnMs) {
        state.SkipWithError("an engine turn took more than 20 ms");
    }
}

BENCHMARK(BM_VezoCallsWhileTheServerIsSlow)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
