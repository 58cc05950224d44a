// The local printer's share of an engine turn while a job goes to a CUPS
// queue that does not answer: the print server takes the connection and
// never replies, so `lp` hangs. The provider is driven as its line automaton
// drives it (connect, send, one step a millisecond) for one second of the
// wait, then aborted, which ends `lp`. "longest_turn_ms" is the longest of
// these calls (the send starts `lp`); an error above 20 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/output/service_provider_local_printer.h"
#include "server/providers/output/tests/support/private_cups_server.h"

namespace {

constexpr double kBoundTurnMs = 20;
constexpr auto kWaitMeasured = std::chrono::milliseconds(1000);

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_PrinterSilentCupsQueue(benchmark::State& state) {
    output_test::SilentPrintServer silent;
    if (!silent.IsListening()) {
        state.SkipWithError("no loopback listener");
        return;
    }
    CReceiver receiver;
    receiver.m_providerType = CServiceProviderLocalPrinter::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", "\\\\" + silent.Host() + "\\hall", false);
    CPageCall call;
    call.SetReceiver(&receiver);
    call.m_messageText = std::string(2000, 'M');
    double longest = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        CServiceProviderLocalPrinter printer;
        const auto timed = [&](auto&& work) {
            const auto start = Clock::now();
            work();
            longest = std::max(longest, Ms(Clock::now() - start));
        };
        (void)printer.CheckCall(call);
        timed([&] { printer.ConnectToService(); });
        timed([&] { (void)printer.Run(); });
        timed([&] { printer.SendCall(call); });
        const auto end = Clock::now() + kWaitMeasured;
        while (Clock::now() < end) {
            timed([&] { (void)printer.Run(); });
            ++steps;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        printer.Abort();
        timed([&] { (void)printer.Run(); });
        if (printer.GetResult() != 2) {
            state.SkipWithError("the job did not hang");
            return;
        }
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["steps"] = static_cast<double>(steps);
    std::printf("longest turn while lp waits for a silent print server: %.2f ms (bound %.0f ms)\n",
                longest, kBoundTurnMs);
    if (longest > kBoundTurnMs) {
        state.SkipWithError("a turn took longer than 20 ms");
    }
}
BENCHMARK(BM_PrinterSilentCupsQueue)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
