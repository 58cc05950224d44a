// A reload holds the engine thread: the whole configuration load of 1,000
// receivers, 100 groups and 200 signals must stay under 500 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/profile.h"
#include "base/text.h"
#include "server/app/configuration.h"
#include "server/engine/page_engine.h"

namespace {

constexpr int kReceivers = 1000;
constexpr int kGroups = 100;
constexpr int kSignals = 200;

class LargeConfiguration {
public:
    LargeConfiguration() {
        m_path = (std::filesystem::temp_directory_path() /
                  ("moltrane-bench-configuration-" + std::to_string(::getpid()) + ".cfg"))
                     .string();
        std::string content = "[Settings]\nName=Bench\nSocketPort=20000\n"
                              "BlacklistedNumbers=0301;0302;0303\n"
                              "[Modem]\nCommPort=1\nInit=ATZ\n[Modem2]\nCommPort=2\n";
        for (int n = 1; n <= kReceivers; ++n) {
            content += FormatText("[Receiver%d]\nID={%08X-0000-0000-0000-000000000000}\n"
                                  "Name=Receiver %d\nType=8\nCountryCode=49\nAreaCode=160\n"
                                  "Number=%07d\nSign=1/2\nComment=on call\nPriority=3\n",
                                  n, n, n, n);
        }
        for (int n = 1; n <= kGroups; ++n) {
            content += FormatText("[Group%d]\nID=G%d\nName=Group %d\nType=%d\n", n, n, n, n % 3);
            for (int m = 1; m <= 10; ++m) {
                content += FormatText("Member%d=Receiver %d\n", m, (n * 10 + m) % kReceivers + 1);
            }
        }
        for (int n = 1; n <= kSignals; ++n) {
            content += FormatText("[Signal%d]\nName=Signal %d\nInput=%d\nReceiver=Group %d\n"
                                  "MsgText=Input %d active\nExpression=%%I%d\n",
                                  n, n, n, n % kGroups + 1, n, n);
        }
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~LargeConfiguration() { std::filesystem::remove(m_path); }
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void BM_LoadConfiguration(benchmark::State& state) {
    const LargeConfiguration file;
    CProfile settings(file.Path());
    CPageEngine engine;
    engine.SetSettingsFile(&settings);
    CSetup setup;
    CMoltraneConfiguration configuration(engine, setup, settings);
    for (auto _ : state) {
        benchmark::DoNotOptimize(configuration.LoadConfiguration());
    }
    if (engine.GetTargetList().GetCount() != kReceivers + kGroups ||
        configuration.GetSignals().GetCount() != kSignals) {
        state.SkipWithError("the configuration was not read whole");
    }
}
BENCHMARK(BM_LoadConfiguration)->Unit(benchmark::kMillisecond);

} // namespace
