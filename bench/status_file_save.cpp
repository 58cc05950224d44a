// The status file's save with 10,000 active and 50 done calls. The minute's
// save holds the engine thread only while it copies the records under the
// lists' locks (bound: 10 ms); the worker then makes the bytes and writes
// the file. Beside it: the whole serialisation under the locks that the
// synchronous save does, and that save with the file replaced.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>

#include "platform/archive.h"
#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/temp_folder.h"
#include "server/app/tests/support/document_under_test.h"
#include "server/model/receiver.h"
#include "server/model/status_file.h"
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

constexpr double kEngineBoundMs = 10.0;

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The engine thread's share of the minute's save: StartBackgroundSave, with
// the worker's write waited for outside the timing. The copies are kept
// from one save to the next; the first save, which makes them, is shown
// apart.
void BM_BackgroundSaveEngineThread(benchmark::State& state) {
    ManualClock clock;
    TempFolder folder;
    DocumentUnderTest under;
    Fill(under, static_cast<int>(state.range(0)), 50);
    if (!under.doc.OnNewDocument(folder.Path("Moltrane.sts"))) {
        state.SkipWithError("the status file was not written");
        return;
    }
    auto start = std::chrono::steady_clock::now();
    (void)under.doc.StartBackgroundSave();
    const double firstMs = MillisecondsSince(start);
    under.doc.FinishBackgroundSave();
    double totalMs = 0;
    double longestMs = 0;
    std::int64_t saves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MarkChanged(under);
        state.ResumeTiming();
        start = std::chrono::steady_clock::now();
        const bool started = under.doc.StartBackgroundSave();
        const double ms = MillisecondsSince(start);
        state.PauseTiming();
        under.doc.FinishBackgroundSave();
        state.ResumeTiming();
        if (!started) {
            state.SkipWithError("the save did not start");
            return;
        }
        totalMs += ms;
        longestMs = std::max(longestMs, ms);
        ++saves;
    }
    const double meanMs = saves > 0 ? totalMs / static_cast<double>(saves) : 0;
    state.counters["engine_ms"] = meanMs;
    state.counters["longest_ms"] = longestMs;
    state.counters["first_ms"] = firstMs;
    char label[160];
    std::snprintf(label, sizeof label,
                  "engine thread holds %.2f ms (longest %.2f, first save %.2f; bound %.0f ms)",
                  meanMs, longestMs, firstMs, kEngineBoundMs);
    state.SetLabel(label);
    if (meanMs > kEngineBoundMs) {
        state.SkipWithError((std::string("above the bound: ") + label).c_str());
    }
}
BENCHMARK(BM_BackgroundSaveEngineThread)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond);

// The worker's share: the bytes made from the copies.
void BM_BackgroundSaveWorkerBytes(benchmark::State& state) {
    ManualClock clock;
    DocumentUnderTest under;
    Fill(under, static_cast<int>(state.range(0)), 50);
    CStatusFileSnapshot snapshot;
    (void)snapshot.Take(under.lists);
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = snapshot.Store().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetLabel("on the worker thread");
}
BENCHMARK(BM_BackgroundSaveWorkerBytes)->Arg(10000)->Unit(benchmark::kMillisecond);

// The synchronous save's serialisation (the start, the end), all of it
// under the lists' locks on the engine thread.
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
    state.SetLabel("synchronous save: engine thread holds all of it");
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
