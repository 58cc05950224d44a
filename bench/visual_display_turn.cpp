// Four network VISUAL displays that take every line and never confirm,
// stepped as the engine steps its lines: each line waits out three
// confirmation deadlines of 1000 ms, so every call ends with 20. The
// confirmation is awaited over the steps and the bytes are read only when
// they are pending, so an engine turn (one step of every provider) stays
// short. Target: "longest_turn_ms" at most 20; "unconfirmed_calls" counts
// the calls that ended in 20.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/display/service_provider_display_visual.h"
#include "server/providers/display/tests/support/text_display_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDisplays = 4;
constexpr int kCallsEach = 2;

// The service may not send echoes: the connect decides.
class NoEcho : public CPing {
public:
    float Ping(const std::string& /*host*/, std::uint32_t /*timeoutMs*/) override {
        return kNotAvailable;
    }
};

std::unique_ptr<CPageCall> MakeCall() {
    auto call = std::make_unique<CPageCall>();
    CReceiver receiver;
    receiver.m_name = "Hall";
    receiver.m_providerType = CServiceProviderNetDisplayVISUAL::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", "127.0.0.1[1#3@40]", false);
    call->SetReceiver(&receiver);
    call->m_messageText = "first line\\nsecond line\\nthird line";
    return call;
}

void BM_VisualDisplaysThatNeverConfirm(benchmark::State& state) {
    provider_test::ProviderLineRig rig;
    display_test::TextDisplaySimulator display(
        display_test::TextDisplaySimulator::Protocol::Visual);
    if (!display.IsReady()) {
        state.SkipWithError("no listener");
        return;
    }
    display.SetSilent(true);
    rig.SetSetting("NetDisplay VISUAL", "Port", std::to_string(display.Port()));
    rig.SetSetting("NetDisplay VISUAL", "ResetPort", "0");
    double longestMs = 0;
    int unconfirmed = 0;
    for (auto _ : state) {
        enum class Phase { Connect, Send, Done };
        struct Line {
            std::unique_ptr<CServiceProviderNetDisplayVISUAL> provider;
            std::unique_ptr<CPageCall> call;
            Phase phase = Phase::Connect;
            int calls = 0;
        };
        std::vector<Line> lines(kDisplays);
        for (Line& line : lines) {
            line.provider = std::make_unique<CServiceProviderNetDisplayVISUAL>();
            line.provider->SetPinger(std::make_shared<NoEcho>());
            line.call = MakeCall();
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
                unconfirmed += result == 20 ? 1 : 0;
                line.provider->DisconnectFromService();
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
    state.counters["unconfirmed_calls"] = unconfirmed;
}
BENCHMARK(BM_VisualDisplaysThatNeverConfirm)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
