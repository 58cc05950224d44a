// The fax providers' costs.
//
// "EncodePage": an 8,096-byte text (the most a ".TXT" message gives) made
// into one fax page by the page encoder; target at most 50 ms a page.
//
// "Class1LongestTurn": a whole class 1 fax of that page over the provider
// rig's line to the fax modem simulator's far end, the provider stepped as
// the engine turn steps it; "longest_step_ms" is the longest single step,
// which the engine's turn must absorb. Target: at most 20 ms. Time that
// the exchange waits for passes on the rig's test clock.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "comm/tambrel.h"
#include "platform/tests/support/temp_folder.h"
#include "server/lines/tests/support/fax_modem.h"
#include "server/model/page_call.h"
#include "server/providers/base/tests/support/provider_rig.h"
#include "server/providers/fax/fax_page_encoder.h"
#include "server/providers/fax/service_provider_fax.h"

namespace {

std::string Text8096() {
    std::string text;
    int line = 0;
    while (text.size() < 8096) {
        text += "Line " + std::to_string(++line) +
                ": pressure 4.2 bar, pump 3 running, valve 7 "
                "open\r\n";
    }
    text.resize(8096);
    return text;
}

void EncodePage(benchmark::State& state) {
    TempFolder folder;
    const std::string text = Text8096();
    const std::string path = folder.Path("page.fax");
    double longest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FaxPageEncoder encoder;
        benchmark::DoNotOptimize(encoder.EncodeText(path, text, true));
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        longest = std::max(longest, ms);
    }
    state.counters["longest_ms"] = longest;
    state.counters["target_ms"] = 50;
}
BENCHMARK(EncodePage)->Unit(benchmark::kMillisecond);

void Class1LongestTurn(benchmark::State& state) {
    double longest = 0;
    for (auto _ : state) {
        provider_test::ProviderLineRig rig;
        if (!rig.IsReady()) {
            state.SkipWithError("no rig");
            return;
        }
        auto modem = std::make_shared<simulator::FaxModem>();
        modem->Sets().SetFaxClasses({"0", "1"});
        rig.Modem(1).SetExtension(modem);
        rig.SetSetting("FAX G3", "FaxHeader", "");
        rig.SetLine("MaxBaudrate", "9600");
        CServiceProviderFax provider;
        provider.SetLine(0);
        CPageCall call;
        call.GetReceiver().m_phoneNumber = CPhoneNumber("49", "30", "5555", false);
        call.m_messageText = Text8096();
        if (!provider.CheckCall(call)) {
            state.SkipWithError("no fax file");
            return;
        }
        provider.ConnectToService();
        if (rig.Drive(provider) != 0) {
            state.SkipWithError("no connection");
            return;
        }
        provider.SendCall(call);
        int quiet = 0;
        std::size_t received = rig.Modem(1).AllReceived().size();
        for (;;) {
            const int index = provider.GetStateIndex();
            const auto start = std::chrono::steady_clock::now();
            const bool finished = provider.Run();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                            std::chrono::steady_clock::now() - start)
                                            .count());
            if (finished || !provider.IsActive()) {
                break;
            }
            const std::size_t now = rig.Modem(1).AllReceived().size();
            const int serial = provider.GetLinePort().serialHandle;
            const bool busy =
                provider.GetStateIndex() != index || now != received || !rig.Modem(1).IsIdle() ||
                (serial != 0 && (SerReceiveReady(serial) > 0 || SerSendDone(serial) == 0));
            received = now;
            if (busy) {
                quiet = 0;
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (++quiet >= 8) {
                quiet = 0;
                provider_test::RigClock::Advance(50);
            }
        }
        if (provider.GetResult() != 0 || modem->PagesReceived() != 1) {
            state.SkipWithError("the fax was not delivered");
            return;
        }
    }
    state.counters["longest_step_ms"] = longest;
    state.counters["target_ms"] = 20;
}
BENCHMARK(Class1LongestTurn)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
