// The script engine: a short condition evaluated the way the engine checks
// targets and cycle programs (target: 100,000 evaluations a second on one
// core), and the syntax check of a 1 MB script (target: 10 MB/s).
#include <benchmark/benchmark.h>

#include <string>

#include "script/script_run.h"
#include "script/value_storage.h"

namespace {

void SetUpStore(CDataValueStorage& store) {
    store.SetPlantIo(PlantIo{});
    store.SetVariable("a", "7");
    store.SetVariable("b", "2");
    store.SetVariable("c", "0");
}

// Ten tokens: a > 5 AND b < 3 OR NOT c.
void BM_TenTokenCondition(benchmark::State& state) {
    CDataValueStorage store;
    SetUpStore(store);
    const std::string_view condition = "a > 5 AND b < 3 OR NOT c";
    for (auto _ : state) {
        const ScriptRunResult result = RunScript(&store, condition);
        benchmark::DoNotOptimize(result.integer);
        if (!result.Succeeded() || result.ResultInteger() != 1) {
            state.SkipWithError("the condition did not evaluate to 1");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TenTokenCondition);

std::string MegabyteScript() {
    std::string script;
    int i = 0;
    while (script.size() < 1024 * 1024) {
        script += "(* step " + std::to_string(i) + " *)\r\n";
        script += "IF %I" + std::to_string(i % 16 + 1) + " AND level[" + std::to_string(i % 10) +
                  "] > 12.5 THEN\r\n";
        script += "  %Q" + std::to_string(i % 8 + 1) + " := 1;\r\n";
        script += "  text := 'Pump $'" + std::to_string(i) + "$' ' + DT#2024-1-2-3:4:5;\r\n";
        script += "ELSIF counter MOD 16#10 = 0 THEN counter := counter + 1\r\n";
        script += "ELSE CLRVAR('x" + std::to_string(i) + "') END_IF;\r\n";
        ++i;
    }
    script += "0";
    return script;
}

void BM_CheckOnlyMegabyte(benchmark::State& state) {
    CDataValueStorage store;
    SetUpStore(store);
    const std::string script = MegabyteScript();
    ScriptRunOptions check;
    check.checkOnly = true;
    for (auto _ : state) {
        const ScriptRunResult result = RunScript(&store, std::string_view(script), check);
        if (!result.Succeeded()) {
            state.SkipWithError(("the script did not check: " + result.errorText).c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_CheckOnlyMegabyte)->Unit(benchmark::kMillisecond);

} // namespace
