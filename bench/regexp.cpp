// CRegExp against glibc's POSIX regexec on the same patterns and texts: the
// kinds of expressions the server uses (dates, times, file wildcards, target
// lists) and a closure over a group on a long text.
#include <benchmark/benchmark.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <regex.h>

#include <string>
#include <vector>

#include "platform/text_encoding.h"

#include "base/regexp.h"

#include "bench/peer_ratio.h"

namespace {

struct Workload {
    const char* name;
    const char* pattern;
    std::string text;
    int groups;
};

std::string LongText() {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "Alarm from building " + std::to_string(i) + " floor 2, room 117; ";
    }
    return text;
}

// A megabyte of plant messages without digits: what the tries run over.
std::string Megabyte() {
    std::string text;
    while (text.size() < 1024 * 1024) {
        text += "Alarm from the boiler house, second floor, north wing; ";
    }
    return text;
}

std::vector<Workload> Workloads() {
    const std::string longText = LongText();
    return {
        {"Literal", "hello", longText + "hello", 0},
        {"Time", "([0-9][0-9]?):([0-9][0-9])", longText + "at 12:45", 2},
        {"GermanDate", "^([0-9][0-9]?)\\.([0-9][0-9]?)\\.([0-9][0-9][0-9][0-9])$", "05.12.2024", 3},
        {"Wildcard", "^(.*)\\.txt$", "PageEngine_20240512_120000.txt", 1},
        {"Alternation", "(fire|smoke|water) alarm", longText + "water alarm", 1},
        {"GroupClosure", "x(a|b)*y", "x" + std::string(500, 'a') + std::string(500, 'b') + "y", 1},
        {"NoMatch", "[0-9]+ kPa", longText, 0},
        {"Alternation1MB", "(fire|smoke|water) alarm", Megabyte() + "water alarm", 1},
        {"Bracket1MB", "[0-9]+ kPa", Megabyte() + "17 kPa", 0},
        {"Literal1MB", "hello", Megabyte() + "hello", 0},
        {"ModemAnswer", "^\\+CMGS: ([0-9]+)$", "+CMGS: 217", 1},
    };
}

void RunOurs(benchmark::State& state, const Workload& work) {
    CRegExp expression(work.pattern);
    const std::u16string text = platform::Utf8ToUtf16(work.text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(expression.Match(text.c_str()));
        benchmark::DoNotOptimize(expression.GetSubStart(work.groups));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(work.text.size()));
}

void RunOursUtf8(benchmark::State& state, const Workload& work) {
    CRegExp expression(work.pattern);
    for (auto _ : state) {
        benchmark::DoNotOptimize(expression.Match(work.text));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(work.text.size()));
}

void RunPosix(benchmark::State& state, const Workload& work) {
    regex_t posix;
    if (::regcomp(&posix, work.pattern, REG_EXTENDED) != 0) {
        state.SkipWithError("regcomp failed");
        return;
    }
    std::vector<regmatch_t> matches(static_cast<std::size_t>(work.groups) + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ::regexec(&posix, work.text.c_str(), matches.size(), matches.data(), 0));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(work.text.size()));
    ::regfree(&posix);
}

// PCRE2 without its just-in-time compiler, a second peer on the same texts.
void RunPcre2(benchmark::State& state, const Workload& work) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(work.pattern),
                                     PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
    if (code == nullptr) {
        state.SkipWithError("pcre2_compile failed");
        return;
    }
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(work.text.data()),
                                             work.text.size(), 0, 0, match, nullptr));
    }
    pcre2_match_data_free(match);
    pcre2_code_free(code);
}

void BM_CompileDate(benchmark::State& state) {
    for (auto _ : state) {
        CRegExp expression("^([0-9][0-9]?)\\.([0-9][0-9]?)\\.([0-9][0-9][0-9][0-9])$");
        benchmark::DoNotOptimize(expression.IsValid());
    }
}
BENCHMARK(BM_CompileDate);

const int kRegistered = [] {
    static const std::vector<Workload> workloads = Workloads();
    for (const auto& work : workloads) {
        const std::string name = work.name;
        benchmark::RegisterBenchmark((name + "/ours").c_str(),
                                     [&work](benchmark::State& s) { RunOurs(s, work); });
        benchmark::RegisterBenchmark((name + "/peer").c_str(),
                                     [&work](benchmark::State& s) { RunPosix(s, work); });
        benchmark::RegisterBenchmark((name + "Pcre2/ours").c_str(),
                                     [&work](benchmark::State& s) { RunOurs(s, work); });
        benchmark::RegisterBenchmark((name + "Pcre2/peer").c_str(),
                                     [&work](benchmark::State& s) { RunPcre2(s, work); });
        benchmark::RegisterBenchmark((name + "Utf8/ours").c_str(),
                                     [&work](benchmark::State& s) { RunOursUtf8(s, work); });
        benchmark::RegisterBenchmark((name + "Utf8/peer").c_str(),
                                     [&work](benchmark::State& s) { RunPosix(s, work); });
    }
    return 0;
}();

} // namespace

MOLTRANE_BENCHMARK_MAIN_WITH_RATIOS({"Alternation1MB", 1.5}, {"Bracket1MB", 1.5},
                                    {"Literal1MBUtf8", 1.5})
