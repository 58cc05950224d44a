// A 60-second announcement (a 22,050 Hz WAVE file) converted on the
// conversion worker, as a voice provider converts before its call:
//   to_rockwell, to_alaw: the time from Start to the result the poll hands
//                         out; an error above 100 ms;
//   waiting_turns:        turns of an engine-like loop that polls the worker
//                         once a turn while the conversions run; the longest
//                         turn is an error above 20 ms.
// The converter is the built libulmora.so, registered in a private folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "platform/com_in_process.h"
#include "platform/tests/support/scoped_environment.h"
#include "platform/tests/support/temp_folder.h"
#include "server/providers/voice/voice_conversion_worker.h"
#include "server/providers/voice/voice_files.h"

namespace {

constexpr double kBoundConversionMs = 100;
constexpr double kBoundTurnMs = 20;
constexpr std::uint32_t kRate = 22050;
constexpr std::uint32_t kSeconds = 60;

using Clock = std::chrono::steady_clock;

void PutLittle(std::string& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Speech-like: a few tones whose levels come and go.
std::string Announcement() {
    std::string data;
    data.reserve(kRate * kSeconds * 2);
    for (std::uint32_t i = 0; i < kRate * kSeconds; ++i) {
        const double t = double(i) / kRate;
        const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        const double value = envelope * (6000 * std::sin(2 * M_PI * 220 * t) +
                                         3000 * std::sin(2 * M_PI * 1250 * t) +
                                         1500 * std::sin(2 * M_PI * 2700 * t));
        PutLittle(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))),
                  2);
    }
    std::string form = "RIFF";
    PutLittle(form, static_cast<std::uint32_t>(36 + data.size()), 4);
    form += "WAVEfmt ";
    PutLittle(form, 16, 4);
    PutLittle(form, 1, 2);
    PutLittle(form, 1, 2);
    PutLittle(form, kRate, 4);
    PutLittle(form, kRate * 2, 4);
    PutLittle(form, 2, 2);
    PutLittle(form, 16, 2);
    form += "data";
    PutLittle(form, static_cast<std::uint32_t>(data.size()), 4);
    return form + data;
}

class Setting {
public:
    Setting() {
        m_bus.Unset();
        std::ofstream(m_folder.Path("announcement.WAV"), std::ios::binary) << Announcement();
        auto library = platform::ComInProcessLibrary::Load(MOLTRANE_ULMORA_LIBRARY);
        m_registered = library.ok() && library.value()->RegisterServer() == S_OK;
    }
    [[nodiscard]] bool IsRegistered() const { return m_registered; }
    [[nodiscard]] std::string Path(const std::string& name) const { return m_folder.Path(name); }

private:
    TempFolder m_folder;
    ScopedEnvironmentVariable m_data{"XDG_DATA_HOME", m_folder.Root()};
    ScopedEnvironmentVariable m_bus{"MOLTRANE_BUS"};
    bool m_registered = false;
};

Setting& TheSetting() {
    static Setting setting;
    return setting;
}

// One conversion on the worker; its time in ms, or a negative value.
double Convert(CVoiceConversionWorker& worker, int type) {
    const Setting& setting = TheSetting();
    const std::string target = setting.Path(type == kVoiceFileALaw ? "out.ALW" : "out.RW4");
    const Clock::time_point start = Clock::now();
    const std::uint64_t ticket =
        worker.Start({setting.Path("announcement.WAV"), target, type, true, false});
    std::optional<bool> result;
    while (ticket != 0 && !(result = worker.Poll(ticket))) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return result.value_or(false) ? ms : -1;
}

void Conversion(benchmark::State& state, int type) {
    if (!TheSetting().IsRegistered()) {
        state.SkipWithError("libulmora.so could not be registered");
        return;
    }
    CVoiceConversionWorker worker(false);
    double longest = 0;
    for (auto _ : state) {
        const double ms = Convert(worker, type);
        if (ms < 0) {
            state.SkipWithError("the conversion failed");
            return;
        }
        state.SetIterationTime(ms / 1000);
        longest = std::max(longest, ms);
    }
    state.counters["longest_ms"] = longest;
    if (longest > kBoundConversionMs) {
        state.SkipWithError("out of bounds: each conversion within 100 ms");
    }
}

void BM_VoiceToRockwell(benchmark::State& state) {
    Conversion(state, kVoiceFileRockwell);
}
void BM_VoiceToALaw(benchmark::State& state) {
    Conversion(state, kVoiceFileALaw);
}

// The engine's side: one poll a turn, turns 1 ms apart, while a provider
// waits for both conversions.
void BM_VoiceWaitingTurns(benchmark::State& state) {
    if (!TheSetting().IsRegistered()) {
        state.SkipWithError("libulmora.so could not be registered");
        return;
    }
    const Setting& setting = TheSetting();
    CVoiceConversionWorker worker(false);
    double longestTurn = 0;
    std::int64_t turns = 0;
    for (auto _ : state) {
        const std::uint64_t tickets[] = {
            worker.Start({setting.Path("announcement.WAV"), setting.Path("wait.RW4"),
                          kVoiceFileRockwell, true, true}),
            worker.Start({setting.Path("announcement.WAV"), setting.Path("wait.ALW"),
                          kVoiceFileALaw, true, false})};
        int open = 2;
        while (open > 0) {
            const Clock::time_point start = Clock::now();
            for (const std::uint64_t ticket : tickets) {
                if (std::optional<bool> done = worker.Poll(ticket)) {
                    --open;
                    if (!*done) {
                        state.SkipWithError("a conversion failed");
                        return;
                    }
                }
            }
            longestTurn = std::max(
                longestTurn,
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            ++turns;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    state.counters["longest_turn_ms"] = longestTurn;
    state.counters["turns"] = double(turns);
    if (longestTurn > kBoundTurnMs) {
        state.SkipWithError("out of bounds: a longest turn <= 20 ms");
    }
}

BENCHMARK(BM_VoiceToRockwell)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VoiceToALaw)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VoiceWaitingTurns)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
