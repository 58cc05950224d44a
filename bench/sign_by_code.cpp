// One acknowledgement by sign code over 10,000 active calls that wait for
// theirs, none of which takes it (every call is offered the code): the
// target is well under 5 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"

namespace {

void BM_SignByCodeOver10000Calls(benchmark::State& state) {
    ManualClock clock;
    TempFolder folder;
    CProfile settings(folder.Path("moltrane.ini"));
    (void)settings.WriteInt("Settings", "SocketPort", engine_test::FreeTcpPort());
    auto engine = std::make_unique<CPageEngine>();
    engine->SetSettingsFile(&settings);
    engine->SetCapiDetected(false, false);
    (void)engine->Activate(true);
    CReceiver receiver;
    receiver.m_name = "Anna";
    receiver.m_signSteps = "%";
    for (int i = 0; i < 10000; ++i) {
        auto* call = new CPageCall;
        call->SetReceiver(&receiver);
        call->m_reference = "node";
        call->m_state = kCallWaitingForSign;
        call->m_signCode = "23";
        call->m_successSent = 1;
        engine->GetActiveCalls().Add(call, false);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine->SignByCode("bench", "199", ""));
    }
    engine.reset();
}
BENCHMARK(BM_SignByCodeOver10000Calls)->Unit(benchmark::kMillisecond);

} // namespace
