// A-law as the common reference conversion does it: the magnitude of a
// negative sample is its one's complement (-sample - 1), so that -1 to -7
// fall into the smallest step like 0 to 7 do. (Taking -sample - 8 instead
// would send them to the far end of the first segment, a click of -248.)
#include "components/ulmora/alaw.h"

namespace ulmora {

namespace {

// The first segment end not below the magnitude; 8 when none is.
int SearchSegment(int magnitude) {
    static constexpr int kEnds[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};
    for (int segment = 0; segment < 8; ++segment) {
        if (magnitude <= kEnds[segment]) {
            return segment;
        }
    }
    return 8;
}

} // namespace

std::uint8_t LinearToALaw(std::int16_t sample) {
    int magnitude = sample;
    int mask = 0xD5;
    if (sample < 0) {
        mask = 0x55;
        magnitude = -static_cast<int>(sample) - 1;
    }
    const int segment = SearchSegment(magnitude);
    if (segment >= 8) {
        return static_cast<std::uint8_t>(0x7F ^ mask);
    }
    const int shift = segment < 2 ? 4 : segment + 3;
    const int code = (segment << 4) | ((magnitude >> shift) & 0x0F);
    return static_cast<std::uint8_t>(code ^ mask);
}

std::int16_t ALawToLinear(std::uint8_t code) {
    const int value = code ^ 0x55;
    const int segment = (value & 0x70) >> 4;
    int t = (value & 0x0F) << 4;
    if (segment == 0) {
        t += 8;
    } else {
        t = (t + 0x108) << (segment - 1);
    }
    return static_cast<std::int16_t>((value & 0x80) != 0 ? t : -t);
}

std::uint8_t ReverseBits(std::uint8_t byte) {
    std::uint8_t reversed = 0;
    for (int i = 0; i < 8; ++i) {
        reversed = static_cast<std::uint8_t>(reversed << 1 | ((byte >> i) & 1));
    }
    return reversed;
}

} // namespace ulmora
