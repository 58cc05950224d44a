// Base64: the encoder takes whole groups of 3 bytes at a time and leaves the
// last, short group to the bit reader, which fills it with zero bits; the
// decoder takes 4 characters at a time while they are all in the alphabet
// and falls back to one character at a time around "=" and at the end.
#include "server/mail/base64.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kSkip = 0xFE;
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> MakeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table) {
        entry = kInvalid;
    }
    for (std::uint8_t index = 0; index < 64; ++index) {
        table[static_cast<unsigned char>(kAlphabet[index])] = index;
    }
    table[static_cast<unsigned char>('=')] = kSkip;
    return table;
}

// Looked up by the whole byte: a byte above 0x7F is outside the alphabet,
// not an alias of its low 7 bits.
constexpr std::array<std::uint8_t, 256> kDecodeTable = MakeDecodeTable();

template <typename Unit> Unit MakeUnit(std::uint32_t byte) {
    if constexpr (std::is_same_v<Unit, DecodedUnit>) {
        return DecodedUnit::Byte(static_cast<unsigned char>(byte));
    } else {
        return static_cast<Unit>(byte);
    }
}

} // namespace

std::string CBase64::Encode(std::string_view bytes) {
    return Encode(bytes.data(), bytes.size());
}

std::string CBase64::Encode(const void* bytes, std::size_t length) {
    m_input = static_cast<const unsigned char*>(bytes);
    m_inputLength = bytes == nullptr ? 0 : length;
    m_inputPosition = 0;
    m_accumulator = 0;
    m_bitCount = 0;
    std::string result;
    if (m_inputLength == 0) {
        return result;
    }
    result.resize((m_inputLength + 2) / 3 * 4);
    char* out = result.data();
    const std::size_t whole = m_inputLength - m_inputLength % 3;
    for (; m_inputPosition < whole; m_inputPosition += 3) {
        const std::uint32_t group = (std::uint32_t{m_input[m_inputPosition]} << 16) |
                                    (std::uint32_t{m_input[m_inputPosition + 1]} << 8) |
                                    m_input[m_inputPosition + 2];
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 0x3F];
        out[2] = kAlphabet[(group >> 6) & 0x3F];
        out[3] = kAlphabet[group & 0x3F];
        out += 4;
    }
    int bitsRead = 0;
    for (std::uint32_t group = ReadBits(6, bitsRead); bitsRead > 0; group = ReadBits(6, bitsRead)) {
        *out++ = kAlphabet[group];
    }
    while (out != result.data() + result.size()) {
        *out++ = '=';
    }
    return result;
}

std::uint32_t CBase64::ReadBits(int count, int& bitsRead) {
    while (m_bitCount < count && m_inputPosition < m_inputLength) {
        m_accumulator = (m_accumulator << 8) | m_input[m_inputPosition++];
        m_bitCount += 8;
    }
    const std::uint32_t mask = (1u << count) - 1;
    if (m_bitCount >= count) {
        m_bitCount -= count;
        bitsRead = count;
        return (m_accumulator >> m_bitCount) & mask;
    }
    bitsRead = m_bitCount;
    const std::uint32_t group = (m_accumulator << (count - m_bitCount)) & mask;
    m_bitCount = 0;
    return group;
}

std::size_t CBase64::Decode(std::string_view text, DecodedUnit* out, std::size_t capacity) {
    return DecodeInto(text, out, capacity);
}

std::size_t CBase64::Decode(std::string_view text, unsigned char* out, std::size_t capacity) {
    return DecodeInto(text, out, capacity);
}

template <typename Unit>
std::size_t CBase64::DecodeInto(std::string_view text, Unit* out, std::size_t capacity) {
    m_bitCount = 0;
    m_accumulator = 0;
    if (out == nullptr) {
        return 0;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t length = text.size();
    std::size_t position = 0;
    std::size_t written = 0;
    bool failed = false;
    while (position < length && written < capacity) {
        // Whole groups while nothing is pending in the accumulator.
        while (m_bitCount == 0 && position + 4 <= length && written + 3 <= capacity) {
            const std::uint32_t a = kDecodeTable[in[position]];
            const std::uint32_t b = kDecodeTable[in[position + 1]];
            const std::uint32_t c = kDecodeTable[in[position + 2]];
            const std::uint32_t d = kDecodeTable[in[position + 3]];
            if ((a | b | c | d) >= 64) {
                break;
            }
            const std::uint32_t group = (a << 18) | (b << 12) | (c << 6) | d;
            out[written] = MakeUnit<Unit>(group >> 16);
            out[written + 1] = MakeUnit<Unit>((group >> 8) & 0xFF);
            out[written + 2] = MakeUnit<Unit>(group & 0xFF);
            written += 3;
            position += 4;
        }
        if (position >= length || written >= capacity) {
            break;
        }
        const std::uint8_t value = kDecodeTable[in[position++]];
        if (value == kInvalid) {
            failed = true;
            break;
        }
        if (value == kSkip) {
            continue;
        }
        m_accumulator = ((m_accumulator << 6) | value) & 0xFFFFu;
        m_bitCount += 6;
        if (m_bitCount >= 8) {
            m_bitCount -= 8;
            out[written++] = MakeUnit<Unit>((m_accumulator >> m_bitCount) & 0xFF);
        }
    }
    std::fill(out + written, out + capacity, Unit{});
    return failed ? 0 : written;
}
