// The local mail provider's share of an engine turn while the mail program
// takes 5 s for each mail (the stand-in of the provider's tests). The
// provider is driven as its line automaton drives it (connect, send, one
// step a millisecond until the program ends). "longest_turn_ms" is the
// longest of these calls (the send starts the program); an error above 20 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/tests/support/temp_folder.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"
#include "server/providers/local/service_provider_mapi.h"
#include "server/providers/local/tests/support/local_peers.h"

namespace {

constexpr double kBoundTurnMs = 20;
constexpr int kMails = 2;

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_MapiSlowMailProgram(benchmark::State& state) {
    TempFolder folder;
    local_test::MailStandIn standIn(folder.Path("mta"));
    standIn.Cue(R"({"sleep": 5})");
    CReceiver receiver;
    receiver.m_providerType = CServiceProviderMAPI::kTypeId;
    receiver.m_phoneNumber = CPhoneNumber("", "", "anna@example.org", false);
    CPageCall call;
    call.SetReceiver(&receiver);
    call.m_messageText = std::string(2000, 'M');
    double longest = 0;
    std::int64_t steps = 0;
    for (auto _ : state) {
        CServiceProviderMAPI provider;
        provider.UseMailSetup({standIn.Program()});
        const auto timed = [&](auto&& work) {
            const auto start = Clock::now();
            work();
            longest = std::max(longest, Ms(Clock::now() - start));
        };
        timed([&] { provider.ConnectToService(); });
        timed([&] { (void)provider.Run(); });
        for (int mail = 0; mail < kMails; ++mail) {
            timed([&] { provider.SendCall(call); });
            bool finished = false;
            while (!finished) {
                timed([&] { finished = provider.Run(); });
                ++steps;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (provider.GetResult() != 0) {
                state.SkipWithError("the mail was not taken");
                return;
            }
        }
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["steps"] = static_cast<double>(steps);
    std::printf("longest turn while the mail program takes 5 s a mail: %.2f ms (bound %.0f ms)\n",
                longest, kBoundTurnMs);
    if (longest > kBoundTurnMs) {
        state.SkipWithError("a turn took longer than 20 ms");
    }
}
BENCHMARK(BM_MapiSlowMailProgram)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
