// Throughput of Crc16Build through the library's export, one call per byte
// as the telegram modules use it: the CCITT table path and the bitwise path
// of any other polynomial.
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/crc.hpp>

#include "bench/peer_ratio.h"
#include "comm/crc16_block.h"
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

// The block routine the library's own callers use, beside a slicing-by-8
// reference and Boost's table CRC of the same register.
void Crc16BlockOurs(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tambrel::Crc16Block(0xFFFF, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Crc16BlockOurs)->Name("Crc16Block/ours")->Arg(1024)->Arg(1 << 20);

// Slicing-by-8 written the textbook way, tables built at start-up.
class SlicingBy8 {
public:
    SlicingBy8() {
        for (unsigned i = 0; i < 256; ++i) {
            std::uint16_t crc = static_cast<std::uint16_t>(i);
            for (int bit = 0; bit < 8; ++bit) {
                crc = static_cast<std::uint16_t>((crc & 1u) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1);
            }
            m_table[0][i] = crc;
        }
        for (unsigned k = 1; k < 8; ++k) {
            for (unsigned i = 0; i < 256; ++i) {
                m_table[k][i] = static_cast<std::uint16_t>((m_table[k - 1][i] >> 8) ^
                                                           m_table[0][m_table[k - 1][i] & 0xFF]);
            }
        }
    }
    [[nodiscard]] std::uint16_t Run(std::uint16_t crc, const std::uint8_t* p, std::size_t n) const {
        for (; n >= 8; n -= 8, p += 8) {
            crc = static_cast<std::uint16_t>(
                m_table[7][(crc ^ p[0]) & 0xFF] ^ m_table[6][((crc >> 8) ^ p[1]) & 0xFF] ^
                m_table[5][p[2]] ^ m_table[4][p[3]] ^ m_table[3][p[4]] ^ m_table[2][p[5]] ^
                m_table[1][p[6]] ^ m_table[0][p[7]]);
        }
        for (; n > 0; --n, ++p) {
            crc = static_cast<std::uint16_t>((crc >> 8) ^ m_table[0][(crc ^ *p) & 0xFF]);
        }
        return crc;
    }

private:
    std::uint16_t m_table[8][256];
};

void Crc16BlockPeer(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)));
    static const SlicingBy8 reference;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference.Run(0xFFFF, data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Crc16BlockPeer)->Name("Crc16Block/peer")->Arg(1024)->Arg(1 << 20);

void Crc16BoostPeer(benchmark::State& state) {
    const auto data = RandomBytes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        boost::crc_optimal<16, 0x1021, 0xFFFF, 0, true, true> crc;
        crc.process_bytes(data.data(), data.size());
        benchmark::DoNotOptimize(crc.checksum());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Crc16BoostPeer)->Name("Crc16BlockBoost/peer")->Arg(1024)->Arg(1 << 20);
BENCHMARK(Crc16BlockOurs)->Name("Crc16BlockBoost/ours")->Arg(1024)->Arg(1 << 20);

} // namespace

MOLTRANE_BENCHMARK_MAIN_WITH_INTERLEAVED_RATIOS({"Crc16Block", 1.0})
