// The services dialog opening with every registered provider type: from
// the dialog's creation (one provider object per type) to its first
// event-loop turn. "open_ms" is the longest opening; above 200 ms is an
// error.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "server/engine/page_engine.h"
#include "server/model/provider_registry.h"
#include "server/setup/services_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBoundMs = 200;

QApplication& Application() {
    static int argc = 1;
    static char name[] = "bench_setup_services_open";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}

void BM_SetupServicesOpen(benchmark::State& state) {
    (void)Application();
    CServiceProviderInfoArray providers;
    for (const ProviderTypeRegistration& row : GetProviderTypeRegistrations()) {
        if (row.runtimeClass != nullptr) {
            providers.Add(row.typeId, row.runtimeClass);
        }
    }
    double longest = 0;
    int entries = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ServicesDialogContext context;
        context.providers = &providers;
        context.isdnSupport = true;
        CSetupProviderDlg dialog(std::move(context));
        entries = dialog.GetEntryCount();
        QTimer::singleShot(0, &dialog, [&] {
            longest = std::max(
                longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            dialog.reject();
        });
        (void)dialog.exec();
    }
    state.counters["open_ms"] = longest;
    state.counters["entries"] = entries;
    if (longest > kBoundMs) {
        std::fprintf(stderr, "the services dialog opened in %.1f ms\n", longest);
        state.SkipWithError("the services dialog took longer than 200 ms to open");
    }
}

} // namespace

BENCHMARK(BM_SetupServicesOpen)->Unit(benchmark::kMillisecond)->Iterations(3);
