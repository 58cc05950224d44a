// The main view's rebuild for 10,000 active and 1,000 done calls: both
// upper lists' variables, the send list and the log list, as one update of
// the status document does it on the GUI thread. "rebuild_ms" is the
// longest rebuild; above 50 ms is an error.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "server/app/pager_doc.h"
#include "server/app/window/pager_view.h"
#include "server/engine/page_engine.h"
#include "server/model/page_call.h"
#include "server/model/receiver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBoundMs = 50;
constexpr int kActive = 10000;
constexpr int kDone = 1000;

QApplication& Application() {
    static int argc = 1;
    static char name[] = "bench_view_rebuild";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}

void BM_ViewRebuild(benchmark::State& state) {
    (void)Application();
    CPageEngine engine;
    for (int index = 0; index < kActive + kDone; ++index) {
        auto* call = new CPageCall;
        CReceiver receiver;
        receiver.m_name = "Receiver " + std::to_string(index % 300);
        receiver.m_providerType = 7;
        call->SetReceiver(&receiver);
        call->m_messageText = "Alarm " + std::to_string(index);
        call->m_nextActionTime = COleDateTime(2026, 3, 2, 12, index % 60, 0);
        const bool done = index >= kActive;
        call->m_state = done ? kCallProcessDone : kCallWaitingForSign;
        (done ? engine.GetDoneCalls() : engine.GetActiveCalls()).Add(call, false);
    }
    PagerViewLists lists(engine.GetActiveCalls(), engine.GetDoneCalls(), engine.GetValueStorage());
    CPagerView view(lists, {});
    view.resize(900, 700);
    double longest = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        view.OnUpdate(CPagerDoc::kHintActiveCalls | CPagerDoc::kHintDoneCalls);
        longest = std::max(longest,
                           std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["rebuild_ms"] = longest;
    // Where the time goes: the lists alone, without the widgets.
    const auto start = Clock::now();
    (void)lists.BuildSendList(nullptr);
    lists.UpdateMessageVariables();
    (void)lists.BuildLogList(-1, 0);
    state.counters["lists_only_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (longest > kBoundMs) {
        std::fprintf(stderr, "rebuild %.1f ms, lists alone %.1f ms\n", longest,
                     state.counters["lists_only_ms"].value);
        state.SkipWithError("a rebuild held the GUI thread longer than 50 ms");
    }
}

} // namespace

BENCHMARK(BM_ViewRebuild)->Unit(benchmark::kMillisecond)->Iterations(5);
