// One engine turn (its steps in the turn driver's order) with
// 10 and with 10,000 active calls: a turn in which nothing is due, and a
// turn in which one call finishes and the lists change. What a turn costs
// should follow the work that is due, not the length of the call list:
// the turn in which one call finishes with 10,000 calls is bound to at most
// twice that with 10 ("ratio_to_10"). An idle engine holding 10,000 waiting
// calls runs 10 s of turns and idle steps on the moved clock; its processor
// time is bound to 2 % of a core ("core_percent"). 100,000 jobs are accepted
// and the memory each holds is printed ("bytes_per_job").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <malloc.h>
#include <map>
#include <memory>
#include <vector>

#include "base/profile.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/engine/page_engine.h"
#include "server/engine/tests/support/engine_neighbours_fakes.h"
#include "server/engine/tests/support/turn_driver.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"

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
        const COleDateTime later = COleDateTime::GetCurrentTime() + COleDateTimeSpan(30, 0, 0, 0);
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
    static std::map<std::int64_t, double> secondsPerTurn;
    TurnBench bench(static_cast<int>(state.range(0)));
    const COleDateTime later = COleDateTime::GetCurrentTime() + COleDateTimeSpan(30, 0, 0, 0);
    int position = 0;
    double measured = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CCountedObjectPtr<CPageCall> done = bench.engine->GetActiveCalls().GetAt(position);
        done->m_state = kCallSent;
        auto* fresh = new CPageCall;
        fresh->Schedule(later, later);
        bench.engine->GetActiveCalls().Add(fresh, false);
        position = (position + 1) % 8;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bench.driver->Turn());
        measured += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["calls"] = static_cast<double>(bench.engine->GetActiveCalls().GetCount());
    secondsPerTurn[state.range(0)] = measured / static_cast<double>(state.iterations());
    if (const auto small = secondsPerTurn.find(10);
        small != secondsPerTurn.end() && state.range(0) != 10 && small->second > 0) {
        state.counters["ratio_to_10"] = secondsPerTurn[state.range(0)] / small->second;
    }
}
BENCHMARK(BM_EngineTurnOneCallFinishes)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond);

double ThreadSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// An idle server: 10 s of the loop's 100 ms ticks, each an idle step and a
// turn, with 10,000 calls that wait for tomorrow.
void BM_IdleEngineTenSecondsOfTurns(benchmark::State& state) {
    TurnBench bench(static_cast<int>(state.range(0)));
    double cpu = 0;
    for (auto _ : state) {
        const double start = ThreadSeconds();
        for (int tick = 0; tick < 100; ++tick) {
            bench.clock.Advance(100);
            benchmark::DoNotOptimize(bench.engine->IdleStep());
            benchmark::DoNotOptimize(bench.driver->Turn());
        }
        cpu += ThreadSeconds() - start;
    }
    state.counters["core_percent"] = cpu / static_cast<double>(state.iterations()) / 10.0 * 100.0;
}
BENCHMARK(BM_IdleEngineTenSecondsOfTurns)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);

// 100,000 messages accepted for one receiver and queued as jobs; the bytes
// the allocator holds for them, per job.
void BM_HundredThousandJobsAccepted(benchmark::State& state) {
    for (auto _ : state) {
        TurnBench bench(0);
        auto* receiver = new CReceiver;
        receiver->m_name = "Otto";
        receiver->m_id = "Otto";
        (void)bench.engine->GetTargetList().Add(receiver);
        const std::size_t before = ::mallinfo2().uordblks;
        const int jobs = static_cast<int>(state.range(0));
        int accepted = 0;
        for (int i = 0; i < jobs; ++i) {
            MessageSubmission message;
            message.target = "Otto";
            message.text = "Boiler 3 pressure high";
            message.sendTime = COleDateTime::GetCurrentTime();
            accepted += bench.engine->SubmitMessage(message).ok() ? 1 : 0;
        }
        const std::size_t after = ::mallinfo2().uordblks;
        state.counters["accepted"] = accepted;
        state.counters["bytes_per_job"] =
            static_cast<double>(after - before) / static_cast<double>(std::max(accepted, 1));
        state.counters["jobs_held"] = bench.engine->GetJobArray().GetCount();
    }
}
BENCHMARK(BM_HundredThousandJobsAccepted)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
