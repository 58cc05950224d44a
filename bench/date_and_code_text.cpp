// The costs that every list refresh and every log line pays: a cached code
// text, the log-line time stamp, and parsing a date-time text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/code_text.h"
#include "base/date_format.h"
#include "base/date_parse.h"

namespace {

void BM_CachedCodeText(benchmark::State& state) {
    CodeTextCatalogue catalogue;
    catalogue.Open(MOLTRANE_PAGE_ENGINE_DAT);
    for (int code = 0; code <= 21; ++code) {
        benchmark::DoNotOptimize(catalogue.GetText(1, 1, code, ""));
    }
    int code = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(catalogue.GetText(1, 1, code, ""));
        code = (code + 1) % 22;
    }
}
BENCHMARK(BM_CachedCodeText);

void BM_LogTimeStamp(benchmark::State& state) {
    const COleDateTime value(2024, 1, 31, 8, 5, 9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatLocaleDateTime(value, kLogTimeStampParts));
    }
}
BENCHMARK(BM_LogTimeStamp);

void BM_ParseDateTime(benchmark::State& state) {
    const COleDateTime now(2024, 6, 15, 10, 20, 30);
    const std::string texts[] = {"2024-01-31 12:00:00", "31.01.2024 12:00", "+0:30",
                                 "20240131120000"};
    std::size_t i = 0;
    for (auto _ : state) {
        COleDateTime result;
        benchmark::DoNotOptimize(ParseDateTime(texts[i], result, now));
        i = (i + 1) % 4;
    }
}
BENCHMARK(BM_ParseDateTime);

} // namespace
