// The costs that every list refresh and every log line pays: a cached code
// text, the log-line time stamp, and parsing a date-time text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "bench/peer_ratio.h"

#include "base/code_text.h"
#include "base/date_format.h"
#include "base/date_parse.h"

namespace {

// Opening the catalogue and a first request for each of the codes 0 to 21 happen before the timed
// loop, so the loop asks only for codes that were requested before.
void BM_CachedCodeText(benchmark::State& state) {
    CodeTextCatalogue catalogue;
    catalogue.Open(MOLTRANE_PAGE_ENGINE_DAT);
    for (int code = 0; code <= 21; ++code) {
        benchmark::DoNotOptimize(catalogue.GetText(1, 1, code, ""));
    }
    int code = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(catalogue.GetText(1, 1, code, ""));
        // Wraps from 21 back to 0, since (21 + 1) % 22 is 0. The 22 has to follow the bound of the
        // loop above, or the timed loop would ask for codes outside the first round.
        code = (code + 1) % 22;
    }
}
BENCHMARK(BM_CachedCodeText);

void BM_LogTimeStamp(benchmark::State& state) {
    const COleDateTime value(2024, 1, 31, 8, 5, 9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatLocaleDateTime(value, kDatePartDateTime));
    }
}
BENCHMARK(BM_LogTimeStamp);

void BM_ParseDateTime(benchmark::State& state) {
    const COleDateTime now(2024, 6, 15, 10, 20, 30);
    // One iteration parses one text, so the reported time is an average over the four forms.
    const std::string texts[] = {"2024-01-31 12:00:00", "31.01.2024 12:00", "+0:30",
                                 "20240131120000"};
    std::size_t i = 0;
    for (auto _ : state) {
        COleDateTime result;
        benchmark::DoNotOptimize(ParseDateTime(texts[i], result, now));
        // The 4 is the number of texts; a larger value would index past the array.
        i = (i + 1) % 4;
    }
}
BENCHMARK(BM_ParseDateTime);

// Parsing one date-time text, beside strptime and mktime of the same form.
void ParseOurs(benchmark::State& state, const char* text) {
    const COleDateTime now(2024, 6, 15, 10, 20, 30);
    // Built once here, so that constructing the string is not part of the timed work.
    const std::string input = text;
    for (auto _ : state) {
        COleDateTime result;
        benchmark::DoNotOptimize(ParseDateTime(input, result, now));
        benchmark::DoNotOptimize(result);
    }
}

void ParsePeer(benchmark::State& state, const char* text, const char* format) {
    for (auto _ : state) {
        // Cleared in each round because strptime sets only the fields its format names, and mktime
        // writes its normalised values back into the structure.
        std::tm fields{};
        // A negative value lets mktime work out whether daylight saving time applies; the 0 from
        // the clearing would claim that it does not.
        fields.tm_isdst = -1;
        benchmark::DoNotOptimize(::strptime(text, format, &fields));
        benchmark::DoNotOptimize(std::mktime(&fields));
    }
}

BENCHMARK_CAPTURE(ParseOurs, iso, "2024-01-31 12:00:00")->Name("ParseIsoDateTime/ours");
BENCHMARK_CAPTURE(ParsePeer, iso, "2024-01-31 12:00:00", "%Y-%m-%d %H:%M:%S")
    ->Name("ParseIsoDateTime/peer");
BENCHMARK_CAPTURE(ParseOurs, german, "31.01.2024 12:00:00")->Name("ParseGermanDateTime/ours");
BENCHMARK_CAPTURE(ParsePeer, german, "31.01.2024 12:00:00", "%d.%m.%Y %H:%M:%S")
    ->Name("ParseGermanDateTime/peer");

// Formatting, beside strftime of the same form on a broken-down time.
void FormatPatternOurs(benchmark::State& state) {
    const COleDateTime value(2024, 1, 31, 8, 5, 9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatDateTimePattern("%Y-%m-%d %H:%M:%S", value));
    }
}
BENCHMARK(FormatPatternOurs)->Name("FormatDateTimePattern/ours");

void FormatIsoOurs(benchmark::State& state) {
    const COleDateTime value(2024, 1, 31, 8, 5, 9);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FormatIsoDateTime(value));
    }
}
BENCHMARK(FormatIsoOurs)->Name("FormatIsoDateTime/ours");

void FormatPeer(benchmark::State& state) {
    std::tm fields{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 mean January 2024, the same moment
    // that the two functions above format.
    fields.tm_year = 124;
    fields.tm_mon = 0;
    fields.tm_mday = 31;
    fields.tm_hour = 8;
    fields.tm_min = 5;
    fields.tm_sec = 9;
    char text[64];
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(FormatPeer)->Name("FormatDateTimePattern/peer");
// The same function is registered a second time, so that FormatIsoDateTime also has a peer under
// its own prefix.
BENCHMARK(FormatPeer)->Name("FormatIsoDateTime/peer");

} // namespace

MOLTRANE_BENCHMARK_MAIN_WITH_INTERLEAVED_RATIOS({"ParseIsoDateTime", 1.5},
                                                {"ParseGermanDateTime", 1.5},
                                                {"FormatDateTimePattern", 2.0},
                                                {"FormatIsoDateTime", 2.0})
