// Throughput of Crc16Build through the library's export, one call per byte
// as the telegram modules use it: the CCITT table path and the bitwise path
// of any other polynomial.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "comm/tambrel.h"

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t count) {
    std::mt19937 random(42);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

void RunCrc16Build(benchmark::State& state, std::uint16_t polynomial) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)));
    Crc16Record crc{0, 0xFFFF, 0};
    Crc16SetPolynom(&crc, polynomial);
    for (auto _ : state) {
        Crc16Reset(&crc);
        for (const std::uint8_t byte : data) {
            Crc16Build(&crc, byte);
        }
        benchmark::DoNotOptimize(Crc16Get(&crc));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc16BuildTable(benchmark::State& state) {
    RunCrc16Build(state, 0x8408);
}
void BM_Crc16BuildBitwise(benchmark::State& state) {
    RunCrc16Build(state, 0xA001);
}

BENCHMARK(BM_Crc16BuildTable)->Arg(64)->Arg(4096)->Arg(65536);
BENCHMARK(BM_Crc16BuildBitwise)->Arg(64)->Arg(4096)->Arg(65536);

} // namespace
