// CRC-16 over a whole block, for the library's own callers (the telegram
// modules): the same reflected register as the Crc16 exports, sixteen bytes
// a step through sixteen tables for the CCITT polynomial (0x8408 reflected),
// bit by bit for any other. Header-only, so that modules outside the shared
// library use it without a new export.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tambrel {

inline constexpr std::uint16_t kCrc16CcittReflected = 0x8408;

constexpr std::uint16_t Crc16StepBitwise(std::uint16_t crc, std::uint8_t byte,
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

// Table k holds the register of byte i followed by k zero bytes.
// Sixteen: half the steps of eight, whose chain through the register bounds
// the speed, for 8 KiB of tables.
inline constexpr std::size_t kCrc16Slices = 16;

constexpr std::array<std::array<std::uint16_t, 256>, kCrc16Slices> MakeCrc16CcittTables() {
    std::array<std::array<std::uint16_t, 256>, kCrc16Slices> tables{};
    for (unsigned i = 0; i < 256; ++i) {
        tables[0][i] = Crc16StepBitwise(static_cast<std::uint16_t>(i), 0, kCrc16CcittReflected);
    }
    for (std::size_t k = 1; k < kCrc16Slices; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint16_t previous = tables[k - 1][i];
            tables[k][i] =
                static_cast<std::uint16_t>((previous >> 8) ^ tables[0][previous & 0xFFu]);
        }
    }
    return tables;
}

inline constexpr auto kCrc16CcittTables = MakeCrc16CcittTables();

constexpr std::uint16_t Crc16CcittByte(std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc >> 8) ^ kCrc16CcittTables[0][(crc ^ byte) & 0xFFu]);
}

// The register after `size` bytes from `crc` on.
constexpr std::uint16_t Crc16Block(std::uint16_t crc, const std::uint8_t* bytes, std::size_t size,
                                   std::uint16_t polynomial = kCrc16CcittReflected) {
    if (polynomial != kCrc16CcittReflected) {
        for (std::size_t i = 0; i < size; ++i) {
            crc = Crc16StepBitwise(crc, bytes[i], polynomial);
        }
        return crc;
    }
    const auto& t = kCrc16CcittTables;
    for (; size >= 16; size -= 16, bytes += 16) {
        // The register meets the first two bytes; the others enter as they are.
        const unsigned low = (crc ^ bytes[0]) & 0xFFu;
        const unsigned high = ((crc >> 8) ^ bytes[1]) & 0xFFu;
        crc = static_cast<std::uint16_t>(
            t[15][low] ^ t[14][high] ^ t[13][bytes[2]] ^ t[12][bytes[3]] ^ t[11][bytes[4]] ^
            t[10][bytes[5]] ^ t[9][bytes[6]] ^ t[8][bytes[7]] ^ t[7][bytes[8]] ^ t[6][bytes[9]] ^
            t[5][bytes[10]] ^ t[4][bytes[11]] ^ t[3][bytes[12]] ^ t[2][bytes[13]] ^
            t[1][bytes[14]] ^ t[0][bytes[15]]);
    }
    if (size >= 8) {
        const unsigned low = (crc ^ bytes[0]) & 0xFFu;
        const unsigned high = ((crc >> 8) ^ bytes[1]) & 0xFFu;
        crc = static_cast<std::uint16_t>(t[7][low] ^ t[6][high] ^ t[5][bytes[2]] ^ t[4][bytes[3]] ^
                                         t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^
                                         t[0][bytes[7]]);
        size -= 8;
        bytes += 8;
    }
    for (; size > 0; --size, ++bytes) {
        crc = Crc16CcittByte(crc, *bytes);
    }
    return crc;
}

} // namespace tambrel
