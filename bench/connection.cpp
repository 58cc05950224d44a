// The ISDN connection's data channel against the simulated CAPI controller:
// ten B channels (one data call on each of ten controllers), fed through
// SendData and SendByte. Target: each way moves at least 80,000 bytes per
// second in all (the "bytes_per_second" column).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "server/lines/capi/capi_binding.h"
#include "server/lines/capi/tests/simulator/capi_simulator.h"
#include "server/lines/connection/connection_capi.h"

namespace {

constexpr int kChannels = 10;
constexpr std::uint32_t kChunk = 4096;

// Ten data calls, up; null when the controller would not take them.
std::vector<std::unique_ptr<CConnectionCAPI>> TenCalls() {
    setenv(kCapiLibraryVariable, CAPI_SIMULATOR_PATH, 0);
    capisim::Reset();
    capisim::SetControllers(kChannels);
    capisim::KeepSentData(false);
    std::vector<std::unique_ptr<CConnectionCAPI>> calls;
    for (int i = 0; i < kChannels; ++i) {
        auto conn = std::make_unique<CConnectionCAPI>();
        conn->SetController(i + 1);
        if (!conn->Open() || !conn->Connect("0301234", kServiceData, 30)) {
            return {};
        }
        for (int step = 0; step < 100 && !conn->Run(); ++step) {
        }
        if (conn->GetOutcome() != kConnOk || !conn->IsCallActive()) {
            return {};
        }
        calls.push_back(std::move(conn));
    }
    return calls;
}

void WaitAllSent(std::vector<std::unique_ptr<CConnectionCAPI>>& calls) {
    for (auto& conn : calls) {
        while (!conn->IsSendDone()) {
        }
    }
}

void BM_SendData(benchmark::State& state) {
    auto calls = TenCalls();
    if (calls.empty()) {
        state.SkipWithError("the simulated controller refused the calls");
        return;
    }
    std::vector<std::uint8_t> bytes(kChunk, 0x5A);
    for (auto _ : state) {
        for (auto& conn : calls) {
            conn->SendData(bytes.data(), kChunk);
        }
        WaitAllSent(calls);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk * kChannels);
}
BENCHMARK(BM_SendData)->Unit(benchmark::kMicrosecond);

void BM_SendByte(benchmark::State& state) {
    auto calls = TenCalls();
    if (calls.empty()) {
        state.SkipWithError("the simulated controller refused the calls");
        return;
    }
    for (auto _ : state) {
        for (auto& conn : calls) {
            for (std::uint32_t i = 0; i < kChunk; ++i) {
                conn->SendByte(static_cast<std::uint8_t>(i));
            }
        }
        WaitAllSent(calls);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kChunk * kChannels);
}
BENCHMARK(BM_SendByte)->Unit(benchmark::kMicrosecond);

} // namespace
