// The status file's write with 10,000 active and 50 done calls: how long the
// engine thread holds the lists' locks while their records go into memory
// (the target: at most 50 ms), and the whole save with the file replaced.
#include <benchmark/benchmark.h>

#include <sstream>

#include "platform/archive.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/document_under_test.h"
#include "server/model/receiver.h"
#include "server/model/tests/support/test_targets.h"

namespace {

// Calls as a busy site has them: a receiver copy, a message of a line's
// length, a few attributes, due times spread over a day.
void Fill(DocumentUnderTest& under, int activeCalls, int doneCalls) {
    CReceiver* receiver = MakeReceiver("Night shift Miller", 1);
    const COleDateTime now = COleDateTime::GetCurrentTime();
    const auto make = [&](int i) {
        auto* call = new CPageCall;
        call->SetReceiver(receiver);
        call->m_messageText = "Fire alarm in hall " + std::to_string(i % 40) +
                              ", detector group 12, please acknowledge at once";
        call->m_clientId = "plant-" + std::to_string(i);
        call->m_attributes.SetAt("ESCALATION", "2");
        call->m_values.SetAt("AREA", "North");
        call->m_nextActionTime = now + COleDateTimeSpan(0, 0, 0, (i * 7919) % 86400);
        return call;
    };
    for (int i = 0; i < activeCalls; ++i) {
        under.active.Add(make(i), false);
    }
    for (int i = 0; i < doneCalls; ++i) {
        under.done.Add(make(i), false);
    }
    receiver->Release();
}

// The active list's order is stale after every change, so each write sorts
// it again, as it does after a busy minute.
void MarkChanged(DocumentUnderTest& under) {
    auto* call = new CPageCall;
    under.active.Add(call, false);
    under.active.Remove(call);
    call->Release();
}

void BM_SerialiseUnderTheLocks(benchmark::State& state) {
    ManualClock clock;
    DocumentUnderTest under;
    Fill(under, static_cast<int>(state.range(0)), 50);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MarkChanged(under);
        state.ResumeTiming();
        bytes = under.doc.StoreToMemory().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SerialiseUnderTheLocks)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SaveTheStatusFile(benchmark::State& state) {
    ManualClock clock;
    TempFolder folder;
    DocumentUnderTest under;
    Fill(under, static_cast<int>(state.range(0)), 50);
    const std::string path = folder.Path("Moltrane.sts");
    for (auto _ : state) {
        state.PauseTiming();
        MarkChanged(under);
        state.ResumeTiming();
        if (!under.doc.OnSaveDocument(path)) {
            state.SkipWithError("the status file was not written");
            break;
        }
    }
}
BENCHMARK(BM_SaveTheStatusFile)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
