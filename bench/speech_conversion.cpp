// Text to speech through the bus: a 160-character text from the server's
// client to the converter (served here on a thread of its own, on a private
// bus) into a WAVE file, bound 1 s; and the longest step of an engine turn
// that polls a started conversion meanwhile ("longest_poll_ms", bound 20 ms).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "components/sonelk/sonelk_server.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_folder.h"
#include "server/providers/voice/speech_converter_client.h"

namespace {

constexpr double kBoundConversionMs = 1000;
constexpr double kBoundTurnMs = 20;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

const std::string kText = "Brandalarm in Halle drei, Melder zwei ausgeloest. Bitte sofort den "
                          "Zugang zur Halle sperren und die Feuerwehr am Haupttor einweisen. "
                          "Ende der Meldung.";

struct ServedConverter {
    ServedConverter() {
        if (!bus.Start() || !server.Open(bus.Location())) {
            return;
        }
        serving = std::thread([this] { server.Serve(stop, std::chrono::hours(1)); });
        ready = true;
    }
    ~ServedConverter() {
        stop = true;
        if (serving.joinable()) {
            serving.join();
        }
    }
    PrivateBus bus;
    CSonelkServer server;
    std::atomic<bool> stop{false};
    std::thread serving;
    bool ready = false;
};

void BM_SpeechConversionThroughTheBus(benchmark::State& state) {
    ServedConverter converter;
    if (!converter.ready) {
        state.SkipWithError("no private bus or no converter");
        return;
    }
    TempFolder folder;
    SpeechConverterClient client(converter.bus.Location());
    if (!client.IsAvailable()) {
        state.SkipWithError("the converter has no voice");
        return;
    }
    double longest = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!client.ConvertTextToWave(kText.substr(0, 160), 1031, 2, folder.Path("bench.wav"))) {
            state.SkipWithError("the conversion failed");
            return;
        }
        longest = std::max(longest, Ms(Clock::now() - start));
    }
    state.counters["longest_conversion_ms"] = longest;
    std::printf("160 characters into a WAVE file: at most %.1f ms (bound %.0f ms)\n", longest,
                kBoundConversionMs);
    if (longest > kBoundConversionMs) {
        state.SkipWithError("a conversion took longer than 1 s");
    }
}
BENCHMARK(BM_SpeechConversionThroughTheBus)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_SpeechPolledFromTheEngineTurn(benchmark::State& state) {
    ServedConverter converter;
    if (!converter.ready) {
        state.SkipWithError("no private bus or no converter");
        return;
    }
    TempFolder folder;
    SpeechConversionWorker worker(converter.bus.Location());
    double longest = 0;
    std::int64_t polls = 0;
    for (auto _ : state) {
        const auto timed = [&](auto&& work) {
            const auto start = Clock::now();
            auto result = work();
            longest = std::max(longest, Ms(Clock::now() - start));
            return result;
        };
        const std::uint64_t ticket = timed([&] {
            return worker.Start({kText.substr(0, 160), 1031, 2, folder.Path("polled.wav")});
        });
        std::optional<bool> outcome;
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!outcome && Clock::now() < end) {
            outcome = timed([&] { return worker.Poll(ticket); });
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (outcome != std::optional<bool>(true)) {
            state.SkipWithError("the polled conversion failed");
            return;
        }
    }
    state.counters["longest_poll_ms"] = longest;
    state.counters["polls"] = static_cast<double>(polls);
    std::printf("longest engine step while a conversion runs: %.3f ms (bound %.0f ms)\n", longest,
                kBoundTurnMs);
    if (longest > kBoundTurnMs) {
        state.SkipWithError("a step took longer than 20 ms");
    }
}
BENCHMARK(BM_SpeechPolledFromTheEngineTurn)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
