// The receivers-and-groups sheet opening on 5,000 receivers and 500 groups
// of 10 members: from the sheet's creation to its first event-loop turn
// with both pages filled. "open_ms" is the longest opening; above 500 ms is
// an error.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "server/engine/page_engine.h"
#include "server/model/group.h"
#include "server/model/receiver.h"
#include "server/model/target_list.h"
#include "server/setup/target_dialogs.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBoundMs = 500;
constexpr int kReceivers = 5000;
constexpr int kGroups = 500;
constexpr int kMembers = 10;

QApplication& Application() {
    static int argc = 1;
    static char name[] = "bench_setup_targets_open";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}

void BM_SetupTargetsOpen(benchmark::State& state) {
    (void)Application();
    CPageEngine engine;
    CTargetList& targets = engine.GetTargetList();
    for (int index = 0; index < kReceivers; ++index) {
        auto* receiver = new CReceiver;
        receiver->m_name = "Receiver " + std::to_string(index);
        receiver->m_providerType = static_cast<std::uint16_t>(1 + index % 100);
        receiver->m_phoneNumber = CPhoneNumber("49", "30", std::to_string(100000 + index), false);
        (void)targets.Add(receiver);
    }
    for (int index = 0; index < kGroups; ++index) {
        auto* group = new CGroup;
        group->m_name = "Group " + std::to_string(index);
        group->m_groupType = static_cast<std::uint16_t>(index % 3);
        for (int member = 0; member < kMembers; ++member) {
            group->m_members.push_back("Receiver " +
                                       std::to_string((index * kMembers + member) % kReceivers));
        }
        (void)targets.Add(group);
    }
    TargetEditorContext context;
    context.targets = &targets;
    context.providers = &engine.GetProviders();
    double longest = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        CSetupTargetsDlg sheet(context, nullptr);
        QTimer::singleShot(0, &sheet, [&] {
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            sheet.accept();
        });
        (void)sheet.OpenPage("E");
    }
    state.counters["open_ms"] = longest;
    if (longest > kBoundMs) {
        std::fprintf(stderr, "the sheet opened in %.1f ms\n", longest);
        state.SkipWithError("the sheet took longer than 500 ms to open");
    }
}

} // namespace

BENCHMARK(BM_SetupTargetsOpen)->Unit(benchmark::kMillisecond)->Iterations(3);
