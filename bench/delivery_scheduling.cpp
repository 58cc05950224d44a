// The engine turn's share of delivery: one scheduling pass over a long job
// list, and finding the most urgent of many active calls.
#include <benchmark/benchmark.h>

#include "platform/tests/support/manual_clock.h"
#include "server/model/job_array.h"
#include "server/model/page_job.h"
#include "server/model/tests/support/job_engine.h"
#include "server/model/tests/support/test_targets.h"

namespace {

// 10,000 jobs waiting for a send time an hour ahead: a pass visits every
// one of them (none is due, so the four lines never stop it early).
void BM_SchedulingPassOverWaitingJobs(benchmark::State& state) {
    ManualClock clock;
    JobEngine engine;
    engine.lines = 4;
    engine.GetProviders().Register(1, DigitsProviderInfo(0));
    CReceiver* receiver = MakeReceiver("Miller", 1);
    receiver->m_id = "{Miller}";
    engine.targets.Add(receiver);
    const COleDateTime later = COleDateTime::GetCurrentTime() + COleDateTimeSpan(0, 1, 0, 0);
    for (int i = 0; i < state.range(0); ++i) {
        auto* job = new CPageJob;
        job->m_target = "Miller";
        job->m_sendTime = later;
        engine.jobs.AddJob(job);
    }
    engine.active.RemoveAll(); // the placeholders are not what is measured
    for (int64_t pass = 0; pass <= state.range(0) / 4; ++pass) {
        engine.jobs.HandleJobs(); // prepared four at a time
    }
    if (engine.jobs.GetAt(engine.jobs.GetCount() - 1)->m_state != kJobStart) {
        state.SkipWithError("the jobs were not prepared");
    }
    for (auto _ : state) {
        engine.jobs.HandleJobs();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SchedulingPassOverWaitingJobs)->Arg(10000)->Unit(benchmark::kMillisecond);

// The most urgent of 10,000 active calls after the list changed.
void BM_NextDueCall(benchmark::State& state) {
    ManualClock clock;
    CPageCallArray calls;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    for (int i = 0; i < state.range(0); ++i) {
        auto* call = new CPageCall;
        call->m_priority = static_cast<std::uint16_t>(1 + i % 9);
        call->Schedule(now, now + COleDateTimeSpan(0, 0, i % 120, 0));
        calls.Add(call, false);
    }
    for (auto _ : state) {
        CCountedObjectPtr<CPageCall> last = calls.GetAt(-1);
        calls.Remove(last.Get()); // hands back the list's reference ...
        calls.Add(last, false);   // ... which the list takes over again
        benchmark::DoNotOptimize(calls.GetSortedAt(0).Get());
    }
}
BENCHMARK(BM_NextDueCall)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
