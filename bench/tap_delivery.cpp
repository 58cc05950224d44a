// One TAP delivery of 160 characters over the modem line of the provider
// rig to a paging terminal that answers at once: the logon, the block and
// the logoff, driven as the line automaton drives a provider. The figure is
// the driving thread's processor time (provider, telegram module and the
// serial port beneath them) against the wire time of the bytes exchanged at
// 9600 baud (10 bits a byte); the provider's own one-second pause passes on
// the rig's test clock. Target: "cost_of_wire" at most 0.05. "steps" is the
// provider's automaton steps per delivery.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <time.h>

#include <string>

#include "platform/unique_fd.h"
#include "server/lines/telegram/tests/support/tap_terminal_simulator.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/tap/service_provider_tap.h"

namespace {

constexpr const char* kDial = "5559876";

class CBenchTapProvider : public CServiceProviderTAP {
public:
    [[nodiscard]] CPhoneNumber GetDefaultAccessNumber() const override {
        return CPhoneNumber("49", "30", "5559876", false);
    }
    [[nodiscard]] std::uint16_t GetTypeId() const override { return 8; }
    [[nodiscard]] std::string GetName() const override { return "BenchTAP"; }
    [[nodiscard]] std::string GetDisplayName() const override { return "Bench TAP"; }
    [[nodiscard]] std::uint32_t GetLineKindMask() const override { return kLineKindModem; }
    [[nodiscard]] bool SupportsValidityPeriod() const override { return false; }
};

double ThreadSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_TapDelivery160(benchmark::State& state) {
    provider_test::ProviderLineRig rig;
    int fds[2] = {-1, -1};
    if (!rig.IsReady() || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("no rig");
        return;
    }
    platform::UniqueFd station(fds[0]);
    platform::UniqueFd far(fds[1]);
    rig.Modem().SetRemoteStation(kDial, station.Get());
    simulator::TapTerminalSimulator terminal(far.Get());
    CBenchTapProvider provider;
    provider.SetLine(0);
    provider.ConnectToService();
    if (rig.Drive(provider) != 0) {
        state.SkipWithError("no connection");
        return;
    }
    CReceiver receiver;
    receiver.m_providerType = 8;
    receiver.m_phoneNumber = CPhoneNumber("", "", "4711", false);
    auto* raw = new CPageCall;
    raw->SetReceiver(&receiver);
    raw->m_messageText = std::string(160, 'M');
    CCountedObjectPtr<CPageCall> call(raw);

    // What the terminal answers a logon, a page and a logoff with.
    const simulator::TapTerminalScript script;
    const std::size_t answers = script.prompt.size() + script.logonText.size() + 2 + 4 +
                                script.acceptedText.size() + 2 + script.logoffText.size() + 3;
    double cpu = 0;
    double wire = 0;
    std::int64_t steps = 0;
    std::size_t exchanged = 0;
    for (auto _ : state) {
        const std::size_t before = terminal.Received().size();
        provider.SendCall(*call);
        bool finished = false;
        for (int idle = 0; !finished && idle < 200000; ++idle) {
            const double start = ThreadSeconds();
            finished = provider.Run();
            cpu += ThreadSeconds() - start;
            ++steps;
            if (!finished) {
                // Only the provider's own pause needs the clock; the
                // terminal answers within a few clock steps.
                struct timespec pause = {0, 100000};
                nanosleep(&pause, nullptr);
                provider_test::RigClock::Advance(10);
            }
        }
        if (!finished || provider.GetResult() != 0) {
            state.SkipWithError("the delivery failed");
            break;
        }
        exchanged = terminal.Received().size() - before + answers;
        wire += static_cast<double>(exchanged) * 10.0 / 9600.0;
    }
    state.counters["cost_of_wire"] = wire > 0 ? cpu / wire : 0;
    state.counters["steps"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kAvgIterations);
    state.counters["bytes"] = static_cast<double>(exchanged);
    rig.Modem().SetRemoteStation(kDial, -1);
}
BENCHMARK(BM_TapDelivery160)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
