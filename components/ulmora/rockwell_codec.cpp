// The voice-modem ADPCM codec, sample by sample in fixed point.
#include "components/ulmora/rockwell_codec.h"

#include <limits>

namespace ulmora {

namespace {

// The floor of the step size. The step only changes by multiplication, so it could never grow
// again from 0.
constexpr std::int16_t kMinStep = 31;
constexpr std::int32_t kPole = 26214; // 0.4 in Q16
constexpr std::int32_t kLeak = 64226; // about 0.98 in Q16

std::int16_t Clamp16(std::int64_t value) {
    if (value < std::numeric_limits<std::int16_t>::min()) {
        return std::numeric_limits<std::int16_t>::min();
    }
    if (value > std::numeric_limits<std::int16_t>::max()) {
        return std::numeric_limits<std::int16_t>::max();
    }
    return static_cast<std::int16_t>(value);
}

// Returned in 64 bits so that callers can go on adding, but always within the 32-bit range, which
// makes their narrowing casts exact.
std::int64_t Clamp32(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return value;
}

// The upper 16 bits of a 32-bit value, as a signed value.
std::int16_t High16(std::int64_t value) {
    return static_cast<std::int16_t>(static_cast<std::int32_t>(value) >> 16);
}

} // namespace

// One row per code width of 2, 3 or 4 bits. The arrays are sized for 4 bits, and narrower rows
// leave the rest zero. Thresholds, multipliers and levels are scaled by 8192, because their users
// multiply the QMul result by 4: 13107 stands for about 1.6.
struct CRockwellCodec::Tables {
    int thresholdCount;
    std::int16_t thresholds[7];
    std::int16_t multipliers[16];
    std::int16_t levels[16];
    std::uint16_t silenceWord;
    std::int16_t maxStep;
};

// The product divided by 32768 and rounded: 13107 and 31 give 12 (406317 / 32768 is 12.4).
std::int16_t QMul(std::int16_t a, std::int16_t b) {
    // Doubled in 32 bits: -32768 squared wraps, as the fixed-point unit does.
    const std::uint32_t doubled =
        static_cast<std::uint32_t>(std::int32_t{a} * std::int32_t{b}) * 2U + 0x8000U;
    return static_cast<std::int16_t>(static_cast<std::int32_t>(doubled) >> 16);
}

CRockwellCodec::CRockwellCodec(int bits) : m_bits(bits < 2 ? 2 : (bits > 4 ? 4 : bits)) {
    static constexpr Tables kTables[3] = {
        {1, {8041}, {13107, 6554, 6554, 13107}, {-12370, -3709, 3709, 12370}, 0x13EC, 21700},
        {3,
         {4101, 8602, 14320},
         {14336, 10240, 7373, 7373, 7373, 7373, 10240, 14336},
         {-17629, -11010, -6193, -2008, 2008, 6193, 11010, 17629},
         0x23DE,
         15226},
        {7,
         {2115, 4280, 6550, 9003, 11772, 15106, 19670},
         {19661, 16384, 13107, 9830, 7373, 7373, 7373, 7373, 7373, 7373, 7373, 7373, 9830, 13107,
          16384, 19661},
         {-22389, -16949, -13271, -10289, -7720, -5381, -3179, -1052, 1052, 3179, 5381, 7720, 10289,
          13271, 16949, 22389},
         0xC11C,
         11989},
    };
    // The clamped width keeps the index within 0 to 2. The rows are static, so the pointer
    // outlives every codec.
    m_tables = &kTables[m_bits - 2];
    Start();
}

std::uint16_t CRockwellCodec::GetSilenceWord() const {
    return m_tables->silenceWord;
}

void CRockwellCodec::Start() {
    for (std::int16_t& b : m_b) {
        b = 0;
    }
    Reset();
    m_accumulator = 0;
    m_pendingBits = 0;
    m_bitsWritten = 0;
    m_wordSoFar = 0;
}

// Clears the history, the step and the output filter but keeps the coefficients in m_b, which
// Start alone sets to zero. Decode relies on this after a silence.
void CRockwellCodec::Reset() {
    m_head = 0;
    for (std::int16_t& d : m_d) {
        d = 0;
    }
    m_step = kMinStep;
    m_y = 0;
    m_q = 0;
}

// The weighted sum of the eight history values, newest at m_head, with the sample in the upper 16
// bits. It saturates after each term, so the order of the terms is part of the result.
std::int32_t CRockwellCodec::Predict(std::int64_t start) const {
    std::int64_t sum = start;
    for (int i = 0; i < 8; ++i) {
        sum = Clamp32(sum + 2 * std::int64_t{m_b[i]} * m_d[(m_head + i) & 7]);
    }
    return static_cast<std::int32_t>(sum);
}

void CRockwellCodec::UpdateStep(int code) {
    // Outer codes enlarge the step and inner ones shrink it. With 2 bits and a step of 31, code 3
    // gives 4 * 12 = 48, while code 2 gives 4 * 6 = 24, which is raised to 31.
    std::int16_t step = Clamp16(4 * std::int32_t{QMul(m_tables->multipliers[code], m_step)});
    if (step < kMinStep) {
        step = kMinStep;
    }
    if (step > m_tables->maxStep) {
        step = m_tables->maxStep;
    }
    m_step = step;
}

// Uses the step the code was chosen with, so it must run before UpdateStep.
std::int16_t CRockwellCodec::Dequantise(int code) const {
    return Clamp16(4 * std::int32_t{QMul(m_tables->levels[code], m_step)});
}

// Each coefficient leaks toward zero and is then pushed by a fixed gain, whose sign tells whether
// q and that history value agree; a product of 0 counts as agreement. From 0, the first
// coefficient goes to 393 and then to 385 + 393 = 778. It must run before m_head moves, while the
// history is still the one Predict used.
void CRockwellCodec::AdaptZeros(std::int16_t q) {
    for (int i = 0; i < 8; ++i) {
        const std::int16_t r = QMul(q, m_d[(m_head + i) & 7]);
        const std::int32_t leaked = High16(std::int64_t{m_b[i]} * kLeak + 0x8000);
        const std::int32_t gain = i < 2 ? 393 : 197;
        m_b[i] = Clamp16(leaked + (r >= 0 ? gain : -gain));
    }
}

// Decode takes a 16-bit word equal to the silence word as a marker followed by a count, so coded
// samples must not form one. Only a code that fills the word is tested: with 3 bits that happens
// at 13, 14 or 15 used bits, and the mask drops what spills into the next word.
bool CRockwellCodec::CompletesSilenceWord(int code) const {
    const int used = static_cast<int>(m_bitsWritten % 16);
    if (used + m_bits < 16) {
        return false;
    }
    const std::uint32_t mask = (1U << m_bits) - 1U;
    const std::uint32_t word =
        (m_wordSoFar | ((static_cast<std::uint32_t>(code) & mask) << used)) & 0xFFFFU;
    return word == m_tables->silenceWord;
}

// Codes the difference between the prediction and the sample. With 2 bits, a fresh state and x =
// 1000, the prediction is 0 and m is 1000, above the threshold of 32, so k is 2 and the code 3;
// the quantised difference is then 48 and the next step 48.
int CRockwellCodec::EncodeSample(std::int16_t x) {
    const int t = m_tables->thresholdCount;
    const std::int16_t p = High16(Predict(0));
    const std::int16_t e = Clamp16(std::int32_t{p} - x);
    const std::int32_t m = e < 0 ? -std::int32_t{e} : e;
    int k = 1;
    for (int j = 0; j < t; ++j) {
        if (m < Clamp16(4 * std::int32_t{QMul(m_tables->thresholds[j], m_step)})) {
            break;
        }
        ++k;
    }
    // e is the prediction minus the sample, so a sample below the prediction gets the lower half
    // of the codes. With 3 bits, k from 1 to 4 maps to 3 down to 0 there and to 4 up to 7
    // otherwise.
    int code = e > 0 ? t + 1 - k : t + k;
    if (CompletesSilenceWord(code)) {
        // The neighbour toward the smaller difference on the same side.
        if (code > t) {
            // The innermost code has no smaller neighbour on its side and moves outward instead. A
            // move by one flips the lowest bit, which always lies in the word being filled, so the
            // new word differs from the marker.
            code = code == t + 1 ? code + 1 : code - 1;
        } else {
            code = code == t ? code - 1 : code + 1;
        }
    }
    // From here on the state follows the code actually sent, not the sample, since the decoder has
    // nothing else to follow.
    const std::int16_t q = Dequantise(code);
    UpdateStep(code);
    AdaptZeros(q);
    m_head = (m_head + 7) & 7;
    m_d[m_head] = Clamp16(std::int32_t{p} + q);
    // The slot two places on held the reconstructed value that has just aged out. The history is
    // therefore the last two reconstructed values followed by the last six quantised differences,
    // which is why AdaptZeros uses a larger gain for the first two.
    m_d[(m_head + 2) & 7] = q;
    m_q = q;
    return code;
}

std::int16_t CRockwellCodec::DecodeSample(int code) {
    code &= (1 << m_bits) - 1;
    const std::int16_t q = Dequantise(code);
    UpdateStep(code);
    const std::int32_t sum = Predict(std::int64_t{q} * 65536);
    const std::int16_t z = High16(sum);
    // Adds 0.4 of the previous output, so m_y must still be the old one here. The history takes z,
    // without this filter, just as EncodeSample stores p + q.
    const std::int64_t output = Clamp32(std::int64_t{sum} + std::int64_t{kPole} * m_y);
    m_y = High16(output);
    AdaptZeros(q);
    m_head = (m_head + 7) & 7;
    m_d[m_head] = z;
    m_d[(m_head + 2) & 7] = q;
    m_q = q;
    return m_y;
}

void CRockwellCodec::PutBits(int code, const ByteSink& sink) {
    const std::uint32_t bits = static_cast<std::uint32_t>(code) & ((1U << m_bits) - 1U);
    const int used = static_cast<int>(m_bitsWritten % 16);
    m_wordSoFar = (m_wordSoFar | (bits << used)) & 0xFFFFU;
    // The part of the code beyond the word opens the next one: with 15 bits used and 3 new ones,
    // two are carried over.
    if (used + m_bits >= 16) {
        m_wordSoFar = bits >> (16 - used);
    }
    m_bitsWritten += static_cast<std::uint64_t>(m_bits);
    m_accumulator |= bits << m_pendingBits;
    m_pendingBits += m_bits;
    while (m_pendingBits >= 8) {
        sink(static_cast<std::uint8_t>(m_accumulator));
        m_accumulator >>= 8;
        m_pendingBits -= 8;
    }
}

void CRockwellCodec::Encode(const SampleSource& source, const ByteSink& sink) {
    Start();
    std::int16_t x = 0;
    while (source(x)) {
        // The code is chosen before its bits are counted, because CompletesSilenceWord needs the
        // place where it will go.
        PutBits(EncodeSample(x), sink);
    }
    // The last byte is filled up with zero bits.
    if (m_pendingBits > 0) {
        sink(static_cast<std::uint8_t>(m_accumulator));
        m_accumulator = 0;
        m_pendingBits = 0;
    }
}

bool CRockwellCodec::Decode(const ByteSource& source, const SampleSink& sink) {
    Start();
    const std::uint32_t mask = (1U << m_bits) - 1U;
    std::uint32_t pending = 0;
    int pendingBits = 0;
    std::uint8_t bytes[2];
    for (;;) {
        // Words are read in pairs of bytes, so the source may return a single byte only at its
        // end; otherwise the silence words would be looked for in the wrong places.
        const std::size_t got = source(bytes, 2);
        if (got == 0) {
            return true;
        }
        const std::uint32_t word = got == 2 ? std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8
                                            : std::uint32_t{bytes[0]};
        const int wordBits = got == 2 ? 16 : 8;
        if (got == 2 && word == m_tables->silenceWord) {
            const std::size_t countBytes = source(bytes, 2);
            if (countBytes == 0) {
                return true;
            }
            const std::uint32_t count = countBytes == 2
                                            ? std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8
                                            : std::uint32_t{bytes[0]};
            // The count is in units of two samples: 100 gives 200 zeros.
            for (std::uint32_t i = 0; i < 2 * count; ++i) {
                if (!sink(0)) {
                    return false;
                }
            }
            Reset();
            // Bits of a code begun before the marker are thrown away; the next word starts with a
            // whole code.
            pending = 0;
            pendingBits = 0;
            continue;
        }
        pending |= word << pendingBits;
        pendingBits += wordBits;
        // Fewer than m_bits bits stay behind for the next word, so 32 bits always hold them and 16
        // more.
        while (pendingBits >= m_bits) {
            if (!sink(DecodeSample(static_cast<int>(pending & mask)))) {
                return false;
            }
            pending >>= m_bits;
            pendingBits -= m_bits;
        }
    }
}

} // namespace ulmora
