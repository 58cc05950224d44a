// A provider reads its settings at each telegram, on the engine thread,
// and every read opens the settings file anew: one read in a settings file
// of 5,000 lines must stay under 1 ms, also when the file has just been
// changed by another program and must be read again.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "server/config/setup.h"

namespace {

constexpr int kLines = 5000;

// 250 receiver sections of 19 keys, then the provider's section.
class SettingsFileOf5000Lines {
public:
    SettingsFileOf5000Lines() {
        m_path = (std::filesystem::temp_directory_path() /
                  ("moltrane-bench-providers-" + std::to_string(::getpid()) + ".cfg"))
                     .string();
        std::string content;
        int lines = 0;
        for (int receiver = 1; lines < kLines - 3; ++receiver) {
            content += FormatText("[Receiver%d]\n", receiver);
            ++lines;
            for (int key = 1; key <= 19 && lines < kLines - 3; ++key, ++lines) {
                content += FormatText("Key%d=value %d of receiver %d\n", key, key, receiver);
            }
        }
        content += "[SMS D1]\nAccessNumber=01712092522\nAddRingOnlyCall=0x1\n";
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~SettingsFileOf5000Lines() { std::filesystem::remove(m_path); }
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void BM_ProviderSettingRead(benchmark::State& state) {
    const SettingsFileOf5000Lines file;
    CSetup setup;
    setup.SetSettingsFilePath(file.Path());
    for (auto _ : state) {
        benchmark::DoNotOptimize(setup.GetServiceSettingLong("SMS D1", "AddRingOnlyCall", 0));
    }
}
BENCHMARK(BM_ProviderSettingRead)->Unit(benchmark::kMicrosecond);

// The file's time changes before every read, so every read parses it whole.
void BM_ProviderSettingReadAfterAnOutsideChange(benchmark::State& state) {
    const SettingsFileOf5000Lines file;
    CSetup setup;
    setup.SetSettingsFilePath(file.Path());
    long nanoseconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const struct timespec times[2] = {{0, UTIME_OMIT},
                                          {1700000000, ++nanoseconds % 1000000000}};
        ::utimensat(AT_FDCWD, file.Path().c_str(), times, 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(setup.GetServiceSetting("SMS D1", "AccessNumber", ""));
    }
}
BENCHMARK(BM_ProviderSettingReadAfterAnOutsideChange)->Unit(benchmark::kMicrosecond);

} // namespace
