// CRockwellCodec: the ADPCM of voice modems with 2, 3 or 4 bits a sample.
// An 8-tap adaptive zero predictor (coefficients with a leak of about 0.98)
// over a circular delay line, a step that adapts by a multiplier per code
// between 31 and the largest step of the bit count, and on decoding a fixed
// pole of 0.4 on the output; all of it in 16-bit fixed point with rounding
// Q15 products and saturation.
//
// The stream packs codes from the least significant bit upward and is read
// back as 16-bit little-endian words; a word equal to the silence word,
// followed by a count c, stands for 2 c samples of silence. The encoder
// never completes that word: where a code would, it writes the neighbouring
// code of the smaller step and carries on from the code written, so speech
// cannot turn into a long silence on the far end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ulmora {

class CRockwellCodec {
public:
    // Reads the next 16-bit input sample; false at the end.
    using SampleSource = std::function<bool(std::int16_t& sample)>;
    using ByteSink = std::function<void(std::uint8_t byte)>;
    // Takes one decoded 16-bit sample; false stops the stream.
    using SampleSink = std::function<bool(std::int16_t sample)>;
    // Reads up to `size` bytes, the count read (0 at the end).
    using ByteSource = std::function<std::size_t(std::uint8_t* data, std::size_t size)>;

    explicit CRockwellCodec(int bits = 4);

    // Clears the coefficients, then Reset.
    void Start();
    // Delay line, step, pole memory and last difference back to the start;
    // the coefficients stay.
    void Reset();

    // One sample: the code it is sent as (already packed).
    int EncodeSample(std::int16_t x);
    // One code: the output sample.
    std::int16_t DecodeSample(int code);

    // A whole stream, from Start to the padded last byte.
    void Encode(const SampleSource& source, const ByteSink& sink);
    // A whole stream; false when the sink stopped it.
    bool Decode(const ByteSource& source, const SampleSink& sink);

    [[nodiscard]] int GetBits() const { return m_bits; }
    [[nodiscard]] std::uint16_t GetSilenceWord() const;

private:
    struct Tables;

    [[nodiscard]] std::int32_t Predict(std::int64_t start) const;
    void UpdateStep(int code);
    [[nodiscard]] std::int16_t Dequantise(int code) const;
    void AdaptZeros(std::int16_t q);
    void PutBits(int code, const ByteSink& sink);
    [[nodiscard]] bool CompletesSilenceWord(int code) const;

    int m_bits;
    const Tables* m_tables;
    std::int16_t m_b[8] = {};
    int m_head = 0;
    std::int16_t m_d[8] = {};
    std::int16_t m_step = 31;
    std::int16_t m_y = 0;
    std::int16_t m_q = 0;
    // Packing: the pending bits and the bits written since the start.
    std::uint32_t m_accumulator = 0;
    int m_pendingBits = 0;
    std::uint64_t m_bitsWritten = 0;
    std::uint32_t m_wordSoFar = 0; // the bits of the current 16-bit word
};

// The rounding Q15 product: a b doubled, 1 added at bit 15, upper 16 bits.
[[nodiscard]] std::int16_t QMul(std::int16_t a, std::int16_t b);

} // namespace ulmora
