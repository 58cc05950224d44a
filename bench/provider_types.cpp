// The type descriptions (the XML command GetTypeDescriptions, the setup
// dialogs' type lists) ask the registry, on the engine thread, for the
// name, display text, image and enabled state of every registered type;
// each name, text and state comes from a provider object made for the
// purpose, and each enabled state reads the settings file anew. All 100
// types with a settings file of 5,000 lines must fit into one engine turn:
// at most 100 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/text.h"
#include "server/engine/page_engine.h"
#include "server/providers/base/service_provider_isdn.h"
#include "server/providers/base/service_provider_offline.h"
#include "server/config/setup.h"

namespace {

constexpr int kLines = 5000;
constexpr double kTurnBudgetMs = 100.0;

// Stand-ins of the three bases (no provider family is built yet); each
// reads the section of a real type's short name.
class CBenchModemProvider : public CServiceProviderAutomat {
    DECLARE_CREATABLE_CLASS(CBenchModemProvider)

public:
    CPhoneNumber GetDefaultAccessNumber() const override { return {"49", "171", "2092522", false}; }
    std::uint16_t GetTypeId() const override { return 7; }
    std::string GetName() const override { return "SMS D1"; }
    std::string GetDisplayName() const override { return "D1 SMS"; }
    std::uint32_t GetLineKindMask() const override { return 10; }
    void SendCall(CPageCall& /*call*/) override {}
};
IMPLEMENT_CREATABLE_CLASS(CBenchModemProvider, CServiceProviderAutomat)

class CBenchIsdnProvider : public CServiceProviderAutomatIsdn {
    DECLARE_CREATABLE_CLASS(CBenchIsdnProvider)

public:
    CPhoneNumber GetDefaultAccessNumber() const override { return {"49", "171", "2092522", false}; }
    std::uint16_t GetTypeId() const override { return 68; }
    std::string GetName() const override { return "SMS D1 ISDN"; }
    std::string GetDisplayName() const override { return "D1 SMS /ISDN/"; }
    std::uint32_t GetLineKindMask() const override { return 4; }
    void SendCall(CPageCall& /*call*/) override {}
};
IMPLEMENT_CREATABLE_CLASS(CBenchIsdnProvider, CServiceProviderAutomatIsdn)

class CBenchOfflineProvider : public CServiceProviderAutomatOffline {
    DECLARE_CREATABLE_CLASS(CBenchOfflineProvider)

public:
    CPhoneNumber GetDefaultAccessNumber() const override { return {}; }
    std::uint16_t GetTypeId() const override { return 72; }
    std::string GetName() const override { return "eMail SMTP"; }
    std::string GetDisplayName() const override { return "eMail SMTP"; }
    std::uint32_t GetLineKindMask() const override { return 32; }
    void SendCall(CPageCall& /*call*/) override {}
};
IMPLEMENT_CREATABLE_CLASS(CBenchOfflineProvider, CServiceProviderAutomatOffline)

// 250 receiver sections of 19 keys, then the sections of the stand-ins.
class SettingsFileOf5000Lines {
public:
    SettingsFileOf5000Lines() {
        m_path = (std::filesystem::temp_directory_path() /
                  ("moltrane-bench-types-" + std::to_string(::getpid()) + ".cfg"))
                     .string();
        std::string content;
        int lines = 0;
        for (int receiver = 1; lines < kLines - 6; ++receiver) {
            content += FormatText("[Receiver%d]\n", receiver);
            ++lines;
            for (int key = 1; key <= 19 && lines < kLines - 6; ++key, ++lines) {
                content += FormatText("Key%d=value %d of receiver %d\n", key, key, receiver);
            }
        }
        content += "[SMS D1]\nEnabled=1\n[SMS D1 ISDN]\nEnabled=0\n[eMail SMTP]\nEnabled=1\n";
        std::ofstream(m_path, std::ios::binary) << content;
    }
    ~SettingsFileOf5000Lines() { std::filesystem::remove(m_path); }
    [[nodiscard]] const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

void BM_DescriptionsOfAllTypes(benchmark::State& state) {
    const SettingsFileOf5000Lines file;
    CSetup setup;
    setup.SetSettingsFilePath(file.Path());
    const ScopedSetup installed(setup);
    CServiceProviderInfoArray registry;
    int index = 0;
    for (const ProviderTypeRegistration& row : GetProviderTypeRegistrations()) {
        const CRuntimeClass* standIn = row.condition == ProviderTypeCondition::Isdn ||
                                               row.condition == ProviderTypeCondition::IsdnFax
                                           ? RUNTIME_CLASS(CBenchIsdnProvider)
                                       : index++ % 2 == 0 ? RUNTIME_CLASS(CBenchModemProvider)
                                                          : RUNTIME_CLASS(CBenchOfflineProvider);
        registry.Add(row.typeId, standIn);
    }
    double worstMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t characters = 0;
        int enabled = 0;
        int images = 0;
        for (int i = 0; i < registry.GetSize(); ++i) {
            const auto type = static_cast<std::uint16_t>(registry.GetAt(i).m_nTypeId);
            characters += registry.GetName(type).size() + registry.GetDisplayText(type).size();
            images += CServiceProviderInfoArray::GetTypeImage(type);
            enabled += registry.IsEnabled(type) ? 1 : 0;
        }
        benchmark::DoNotOptimize(characters);
        benchmark::DoNotOptimize(images);
        benchmark::DoNotOptimize(enabled);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        worstMs = std::max(worstMs, took.count());
    }
    state.counters["types"] = registry.GetSize();
    state.counters["worst_ms"] = worstMs;
    if (worstMs > kTurnBudgetMs) {
        state.SkipWithError("the type descriptions take longer than one engine turn (100 ms)");
    }
}
BENCHMARK(BM_DescriptionsOfAllTypes)->Unit(benchmark::kMillisecond);

} // namespace
