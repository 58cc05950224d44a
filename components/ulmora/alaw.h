// ITU-T G.711 A-law on 16-bit samples, and the bit order ISDN carries it in
// (bit 0 first on the line, so each byte of an A-law file is reversed).
#pragma once

#include <cstdint>

namespace ulmora {

[[nodiscard]] std::uint8_t LinearToALaw(std::int16_t sample);
[[nodiscard]] std::int16_t ALawToLinear(std::uint8_t code);
[[nodiscard]] std::uint8_t ReverseBits(std::uint8_t byte);

} // namespace ulmora
