// The Crc16 family: a reflected CRC-16, least-significant bit first, on a
// register the caller keeps. The CCITT polynomial (0x8408 reflected) runs
// from a table; any other polynomial bit by bit. Both give the same
// register for 0x8408.
#include <array>
#include <cstdint>

#include "comm/tambrel.h"

namespace {

constexpr std::uint16_t kCcittReflected = 0x8408;

constexpr std::uint16_t StepBitwise(std::uint16_t crc, std::uint8_t byte,
                                    std::uint16_t polynomial) {
    for (int bit = 0; bit < 8; ++bit) {
        const bool feedback = ((crc ^ byte) & 1u) != 0;
        crc = static_cast<std::uint16_t>(crc >> 1);
        if (feedback) {
            crc = static_cast<std::uint16_t>(crc ^ polynomial);
        }
        byte = static_cast<std::uint8_t>(byte >> 1);
    }
    return crc;
}

// Entry i is i run through eight reflected shift steps.
constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        table[i] = StepBitwise(static_cast<std::uint16_t>(i), 0, kCcittReflected);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCcittTable = MakeTable();
static_assert(kCcittTable[1] == 0x1189 && kCcittTable[128] == 0x8408 && kCcittTable[255] == 0x0F78);

} // namespace

extern "C" {

void Crc16SetPolynom(Crc16Record* crc, uint16_t polynomial) noexcept {
    if (crc != nullptr) {
        crc->polynomial = polynomial;
    }
}

void Crc16Reset(Crc16Record* crc) noexcept {
    if (crc != nullptr) {
        crc->value = crc->preset;
    }
}

uint16_t Crc16Build(Crc16Record* crc, uint8_t byte) noexcept {
    if (crc == nullptr) {
        return 0;
    }
    if (crc->polynomial == kCcittReflected) {
        crc->value = static_cast<std::uint16_t>((crc->value >> 8) ^
                                                kCcittTable[(crc->value ^ byte) & 0xFFu]);
    } else {
        crc->value = StepBitwise(crc->value, byte, crc->polynomial);
    }
    return crc->value;
}

uint16_t Crc16Get(Crc16Record* crc) noexcept {
    return crc != nullptr ? crc->value : 0;
}

} // extern "C"
