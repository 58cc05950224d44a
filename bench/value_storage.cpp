// The value store's entry points: a typical target condition evaluated
// through EvaluateInt with 1,000 variables in the store (target: within 1.2
// times RunScript of the same text on a nearly empty store, which
// BM_RunScriptBaseline measures here as bench_script does), and one GetValue
// of a variable (target: under 1 µs).
#include <benchmark/benchmark.h>

#include <string>

#include "script/script_run.h"
#include "script/value_storage.h"

namespace {

constexpr std::string_view kCondition = "a > 5 AND b < 3 OR NOT c";

void SetUpStore(CDataValueStorage& store, int extraVariables) {
    store.SetPlantIo(PlantIo{});
    store.SetVariable("a", "7");
    store.SetVariable("b", "2");
    store.SetVariable("c", "0");
    for (int i = 0; i < extraVariables; ++i) {
        store.SetVariable("$VAR" + std::to_string(i), std::to_string(i * 7));
    }
}

void BM_RunScriptBaseline(benchmark::State& state) {
    CDataValueStorage store;
    SetUpStore(store, 0);
    for (auto _ : state) {
        const ScriptRunResult result = RunScript(&store, kCondition);
        benchmark::DoNotOptimize(result.integer);
        if (!result.Succeeded() || result.ResultInteger() != 1) {
            state.SkipWithError("the condition did not evaluate to 1");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunScriptBaseline);

void BM_EvaluateIntWithThousandVariables(benchmark::State& state) {
    CDataValueStorage store;
    SetUpStore(store, 1000);
    for (auto _ : state) {
        std::int32_t value = 0;
        if (!store.EvaluateInt(kCondition, value, ScriptMode::Full) || value != 1) {
            state.SkipWithError("the condition did not evaluate to 1");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateIntWithThousandVariables);

void BM_GetValueWithThousandVariables(benchmark::State& state) {
    CDataValueStorage store;
    SetUpStore(store, 1000);
    const std::string name = "$VAR500";
    std::string value;
    for (auto _ : state) {
        if (!store.GetValue(name, value, ScriptMode::Full)) {
            state.SkipWithError("the variable was not found");
            break;
        }
        benchmark::DoNotOptimize(value.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetValueWithThousandVariables);

} // namespace
