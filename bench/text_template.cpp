// A text template against its expressions evaluated one by one: ExpandText
// of a 2 KB text with 20 expressions ("ours") costs at most 1.5 times 20
// EvaluateText calls of the same expressions ("peer").
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/peer_ratio.h"
#include "script/value_storage.h"

namespace {

constexpr int kExpressions = 20;

std::vector<std::string> Expressions() {
    std::vector<std::string> expressions;
    for (int i = 0; i < kExpressions; ++i) {
        expressions.push_back(i % 2 == 0 ? "CONCAT('Pump ', " + std::to_string(i) + ", ' ', state)"
                                         : "level * " + std::to_string(i) + " + 1");
    }
    return expressions;
}

std::string Template(const std::vector<std::string>& expressions) {
    std::string text;
    const std::string filler(80, 'x');
    for (const std::string& expression : expressions) {
        text += filler + " {{" + expression + "}} ";
    }
    text.resize(std::max<std::size_t>(text.size(), 2048), ' ');
    return text;
}

void SetUp(CDataValueStorage& store) {
    store.SetPlantIo(PlantIo{});
    store.SetVariable("state", "running");
    store.SetVariable("level", "42");
}

void ExpandTemplate(benchmark::State& state) {
    CDataValueStorage store;
    SetUp(store);
    const std::string text = Template(Expressions());
    for (auto _ : state) {
        std::string expanded = text;
        store.ExpandText(expanded, false, 1, ScriptMode::Full);
        benchmark::DoNotOptimize(expanded.data());
    }
}
BENCHMARK(ExpandTemplate)->Name("ExpandText2K/ours");

void EvaluateEach(benchmark::State& state) {
    CDataValueStorage store;
    SetUp(store);
    const std::vector<std::string> expressions = Expressions();
    for (auto _ : state) {
        for (const std::string& expression : expressions) {
            std::string value;
            std::string error;
            benchmark::DoNotOptimize(
                store.EvaluateText(expression, value, ScriptMode::Full, &error));
            benchmark::DoNotOptimize(value.data());
        }
    }
}
BENCHMARK(EvaluateEach)->Name("ExpandText2K/peer");

} // namespace

MOLTRANE_BENCHMARK_MAIN_WITH_RATIOS({"ExpandText2K", 1.5})
