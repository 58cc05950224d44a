// Settings are read with their defaults at each use, so a read of one key
// from a large settings file must stay cheap; a write replaces the file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "base/profile.h"
#include "base/text.h"

namespace {

// A settings file of 200 receivers with 20 keys each.
class LargeSettingsFile {
public:
    LargeSettingsFile() {
        m_path = (std::filesystem::temp_directory_path() /
                  ("moltrane-bench-" + std::to_string(::getpid()) + ".cfg"))
                     .string();
        std::string content;
        for (int receiver = 1; receiver <= 200; ++receiver) {
            content += FormatText("[Receiver%d]\n", receiver);
            for (int key = 1; key <= 20; ++key) {
                content += FormatText("Key%d=value %d of receiver %d\n", key, key, receiver);
            }
            content += "\n";
        }
        FILE* file = std::fopen(m_path.c_str(), "w");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
    }
    ~LargeSettingsFile() { std::filesystem::remove(m_path); }
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void BM_ReadOneKey(benchmark::State& state) {
    const LargeSettingsFile file;
    CProfile profile(file.Path());
    CSection section(profile, "Receiver", 150);
    for (auto _ : state) {
        benchmark::DoNotOptimize(section.GetString("Key17"));
    }
}
BENCHMARK(BM_ReadOneKey);

void BM_WriteOneKey(benchmark::State& state) {
    const LargeSettingsFile file;
    CProfile profile(file.Path());
    CSection section(profile, "Receiver", 150);
    int value = 0;
    for (auto _ : state) {
        section.WriteInt("Key17", ++value);
    }
}
BENCHMARK(BM_WriteOneKey)->Unit(benchmark::kMicrosecond);

// Saving a receiver's 20 keys in one batch: one replacement of the file.
void BM_WriteReceiverInABatch(benchmark::State& state) {
    const LargeSettingsFile file;
    CProfile profile(file.Path());
    int value = 0;
    for (auto _ : state) {
        ProfileWriteBatch batch(profile);
        CSection section(profile, "Receiver", 150);
        for (int key = 1; key <= 20; ++key) {
            section.WriteInt(FormatText("Key%d", key), ++value);
        }
    }
}
BENCHMARK(BM_WriteReceiverInABatch)->Unit(benchmark::kMicrosecond);

void BM_GetToken(benchmark::State& state) {
    const std::string command = "send(\"Gruppe 7\",\"Alarm in Halle 3, Tor 2\",5,\"x;y\")";
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetToken(command, 2, ',', Quotes::On));
    }
}
BENCHMARK(BM_GetToken);

} // namespace
