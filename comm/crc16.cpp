// The Crc16 family: a reflected CRC-16, least-significant bit first, on a
// register the caller keeps. The CCITT polynomial (0x8408 reflected) runs
// from a table; any other polynomial bit by bit. Both give the same
// register for 0x8408.
#include <array>
#include <cstdint>

#include "comm/crc16_block.h"
#include "comm/tambrel.h"

namespace {

using tambrel::kCrc16CcittReflected;
static_assert(tambrel::kCrc16CcittTables[0][1] == 0x1189 &&
              tambrel::kCrc16CcittTables[0][128] == 0x8408 &&
              tambrel::kCrc16CcittTables[0][255] == 0x0F78);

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
    crc->value = crc->polynomial == kCrc16CcittReflected
                     ? tambrel::Crc16CcittByte(crc->value, byte)
                     : tambrel::Crc16StepBitwise(crc->value, byte, crc->polynomial);
    return crc->value;
}

uint16_t Crc16Get(Crc16Record* crc) noexcept {
    return crc != nullptr ? crc->value : 0;
}

} // extern "C"
