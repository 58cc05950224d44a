// Evaluate calls a second over the bus from one client, for a short
// expression, against the data-store server on a private bus (the server on
// its own thread, as the program runs it). Bound: at least 2,000 a second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "components/keldry/keldry_server.h"
#include "platform/com_bus_client.h"
#include "platform/com_keldry.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_folder.h"

namespace {

void BM_KeldryEvaluate(benchmark::State& state) {
    PrivateBus bus;
    if (!PrivateBus::DaemonFound() || !bus.Start()) {
        state.SkipWithError("no private bus");
        return;
    }
    TempFolder folder;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    // The server is created, opened and served on this one thread; the flags are captured by
    // reference and so must outlive it, which the joins below ensure.
    std::thread serving([&] {
        CKeldryServer server(folder.Path("keldry.cfg"));
        if (server.Open(bus.Location()).ok()) {
            ready = true;
            server.Serve(stop, false);
        }
        // Also set when Open fails, so that the wait below ends in either case.
        ready = true;
    });
    while (!ready) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto client = platform::ComBusClient::Create(bus.Location(), kLocalKeldryProgId);
    if (!client) {
        // The thread must be joined before the return, because destroying a joinable std::thread
        // ends the program.
        stop = true;
        serving.join();
        state.SkipWithError(client.error().c_str());
        return;
    }
    const platform::ComBusMethod* evaluate = nullptr;
    // The method is looked up once, before the loop, so the search is not part of the timed calls.
    for (const platform::ComBusMethod& method : platform::KeldryBusInterface().methods) {
        if (method.name == "Evaluate") {
            evaluate = &method;
        }
    }
    std::vector<platform::ComValue> out;
    const std::vector<platform::ComValue> in = {std::string("a := 6; a * 7")};
    for (auto _ : state) {
        if (client.value()->Call(platform::KeldryBusInterface().name, *evaluate, in, out) != S_OK) {
            state.SkipWithError("Evaluate failed");
            // Leaves the loop but not the function, so the release, the stop and the join below
            // still run.
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    // kIsRate divides by the elapsed time: 3,000 calls in 1.5 s show as 2,000.
    state.counters["calls_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    client.value()->Release();
    stop = true;
    serving.join();
}
// Real time is used because the server's work is done on another thread, which this thread's
// processor time would miss.
BENCHMARK(BM_KeldryEvaluate)->UseRealTime()->MinTime(1.0);

} // namespace
