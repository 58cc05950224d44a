// The OPC client against the simulated server: a cached read among 10,000
// items (target: under 2 µs), and a data-change event of 1,000 and of
// 10,000 items (target: the larger costs at most 10 times the smaller,
// since each changed item is found by its client handle, not by a walk).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/tests/support/manual_clock.h"
#include "platform/tests/support/opc_simulator.h"
#include "platform/tests/support/temp_folder.h"
#include "script/plant/opc_client.h"

namespace {

struct Plant {
    explicit Plant(int items) {
        for (int i = 0; i < items; ++i) {
            sim.AddItem("Plant.Item" + std::to_string(i), platform::OpcVariant::Double(i * 0.5));
        }
        std::string text;
        std::uint32_t quality = 0;
        COleDateTime stamp;
        for (int i = 0; i < items; ++i) {
            (void)client.ReadItem("Sim.OpcServer", "", "Plant.Item" + std::to_string(i), text,
                                  quality, stamp);
        }
    }
    TempFolder folder;
    platform::ComClassRegistry registry{folder.Root() + "/classes"};
    ManualClock clock;
    OpcSimulator sim{registry, OpcSimulator::Options{}};
    COpcClient client{registry};
};

void BM_CachedReadAmong10000Items(benchmark::State& state) {
    Plant plant(10000);
    std::string text;
    std::uint32_t quality = 0;
    COleDateTime stamp;
    const std::string key = "Plant.Item4711";
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            plant.client.ReadItem("Sim.OpcServer", "", key, text, quality, stamp));
    }
}
BENCHMARK(BM_CachedReadAmong10000Items);

// The client's side of one event that changes every item of the group.
void BM_DataChangeOfAllItems(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Plant plant(count);
    COpcServerConnection* connection = plant.client.GetConnection("Sim.OpcServer", "");
    std::vector<platform::OpcVariant> handles, values, qualities, stamps;
    for (int i = 0; i < count; ++i) {
        const COpcItemInfo* info =
            connection->GetItemInfos().Find("Plant.Item" + std::to_string(i));
        handles.push_back(platform::OpcVariant::Int(VT_I4, info->clientHandle));
        values.push_back(platform::OpcVariant::Double(i * 0.25));
        qualities.push_back(platform::OpcVariant::Int(VT_I4, 0xC0));
        stamps.push_back(platform::OpcVariant::Date(46000.5));
    }
    const auto handleArray = platform::OpcVariant::Array(VT_I4, std::move(handles));
    const auto valueArray = platform::OpcVariant::Array(VT_VARIANT, std::move(values));
    const auto qualityArray = platform::OpcVariant::Array(VT_I4, std::move(qualities));
    const auto stampArray = platform::OpcVariant::Array(VT_DATE, std::move(stamps));
    for (auto _ : state) {
        connection->ApplyDataChange(count, handleArray, valueArray, qualityArray, stampArray);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DataChangeOfAllItems)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

} // namespace
