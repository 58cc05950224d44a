// One engine turn (its steps in the turn driver's order) with
// 10 and with 10,000 active calls: a turn in which nothing is due, and a
// turn in which one call finishes and the lists change. What a turn costs
// should follow the work that is due, not the length of the call list.
// The idle step beside it, on its fast path (no deadline passed).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/engine/tests/support/turn_driver.h"
#include "server/model/page_call.h"

namespace {

using namespace engine_test;

// An activated engine with four idle lines and `calls` waiting calls whose
// next action lies an hour ahead.
struct TurnBench {
    explicit TurnBench(int calls) : settings(folder.Path("moltrane.ini")) {
        (void)settings.WriteInt("Settings", "SocketPort", FreeTcpPort());
        engine = std::make_unique<CPageEngine>();
        engine->SetSettingsFile(&settings);
        EngineSetup setup;
        setup.linePorts = {1, 2, 3, 4};
        engine->SetSetup(setup);
        engine->SetLineFactory([this] { return std::make_unique<TestLine>(&lines); });
        engine->SetLogWriter(&log);
        engine->SetCapiDetected(false, false);
        (void)engine->Start();
        (void)engine->Activate(true);
        const COleDateTime later = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 1, 0, 0);
        for (int i = 0; i < calls; ++i) {
            auto* call = new CPageCall;
            call->m_priority = static_cast<std::uint16_t>(1 + i % 9);
            call->Schedule(later, later);
            engine->GetActiveCalls().Add(call, false);
        }
        driver = std::make_unique<TurnDriver>(*engine);
        for (int i = 0; i < 200; ++i) {
            (void)driver->Turn(); // the first refresh and its countdown are behind
        }
    }
    ~TurnBench() {
        engine->Stop();
        engine.reset();
    }

    ManualClock clock;
    TempFolder folder;
    CProfile settings;
    std::vector<TestLine*> lines;
    RecordingLogWriter log;
    std::unique_ptr<CPageEngine> engine;
    std::unique_ptr<TurnDriver> driver;
};

void BM_EngineTurnNothingDue(benchmark::State& state) {
    TurnBench bench(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.driver->Turn());
    }
    state.counters["calls"] = static_cast<double>(bench.engine->GetActiveCalls().GetCount());
}
BENCHMARK(BM_EngineTurnNothingDue)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Each turn one call finishes (a line would have sent it) and a new one
// comes: the call moves to the log list and the lists' change counters move.
void BM_EngineTurnOneCallFinishes(benchmark::State& state) {
    TurnBench bench(static_cast<int>(state.range(0)));
    const COleDateTime later = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 1, 0, 0);
    int position = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CCountedObjectPtr<CPageCall> done = bench.engine->GetActiveCalls().GetAt(position);
        done->m_state = kCallSent;
        auto* fresh = new CPageCall;
        fresh->Schedule(later, later);
        bench.engine->GetActiveCalls().Add(fresh, false);
        position = (position + 1) % 8;
        state.ResumeTiming();
        benchmark::DoNotOptimize(bench.driver->Turn());
    }
    state.counters["calls"] = static_cast<double>(bench.engine->GetActiveCalls().GetCount());
}
BENCHMARK(BM_EngineTurnOneCallFinishes)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_IdleStepNothingDue(benchmark::State& state) {
    TurnBench bench(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.engine->IdleStep());
    }
}
BENCHMARK(BM_IdleStepNothingDue)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Under load the driver runs turns in a row while a line reports work; such
// a turn leaves the finished calls for a quieter one.
void BM_EngineTurnWhileALineWorks(benchmark::State& state) {
    TurnBench bench(static_cast<int>(state.range(0)));
    bench.lines[0]->active = true;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.driver->Turn());
    }
}
BENCHMARK(BM_EngineTurnWhileALineWorks)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The steps alone. The move of finished calls to the log list
// (CPageEngine::MoveDoneCallsToLog) returns at once while the active list
// counts no finished call, however long the list.
void BM_StepMoveDoneCallsToLogNoneFinished(benchmark::State& state) {
    TurnBench bench(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(bench.engine->MoveDoneCallsToLog());
    }
}
BENCHMARK(BM_StepMoveDoneCallsToLogNoneFinished)
    ->Arg(10)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

// A refresh lists at most 100 calls; the sort after a change is the list's.
void BM_StepRefreshStatus(benchmark::State& state) {
    TurnBench bench(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bench.engine->RefreshStatus();
    }
}
BENCHMARK(BM_StepRefreshStatus)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
