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

// Two alphabet characters for each 12 bits, so that a group of 3 bytes
// takes two look-ups.
struct CharacterPair {
    char first;
    char second;
};
constexpr std::array<CharacterPair, 4096> MakePairTable() {
    std::array<CharacterPair, 4096> table{};
    for (std::size_t bits = 0; bits < 4096; ++bits) {
        table[bits] = {kAlphabet[bits >> 6], kAlphabet[bits & 0x3F]};
    }
    return table;
}
constexpr std::array<CharacterPair, 4096> kPairs = MakePairTable();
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

// The table's values already in place for each of the four characters of a
// group; anything outside the alphabet sets the top bit.
constexpr std::uint32_t kNotInGroup = 0x80000000u;
constexpr std::array<std::uint32_t, 256> MakeShiftedTable(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (int byte = 0; byte < 256; ++byte) {
        const std::uint8_t value = kDecodeTable[static_cast<std::size_t>(byte)];
        table[static_cast<std::size_t>(byte)] =
            value < 64 ? std::uint32_t{value} << shift : kNotInGroup;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kShifted18 = MakeShiftedTable(18);
constexpr std::array<std::uint32_t, 256> kShifted12 = MakeShiftedTable(12);
constexpr std::array<std::uint32_t, 256> kShifted6 = MakeShiftedTable(6);
constexpr std::array<std::uint32_t, 256> kShifted0 = MakeShiftedTable(0);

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
    // Locals, not the members: the output is char, which may alias them.
    const unsigned char* in = m_input;
    const unsigned char* const whole = in + (m_inputLength - m_inputLength % 3);
    for (; in != whole; in += 3) {
        const std::uint32_t group =
            (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, &kPairs[group >> 12], 2);
        std::memcpy(out + 2, &kPairs[group & 0xFFF], 2);
        out += 4;
    }
    m_inputPosition = static_cast<std::size_t>(whole - m_input);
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
        if (m_bitCount == 0) {
            const std::size_t groups = std::min((length - position) / 4, (capacity - written) / 3);
            const unsigned char* group = in + position;
            const unsigned char* const end = group + 4 * groups;
            Unit* target = out + written;
            while (group != end) {
                const std::uint32_t bits = kShifted18[group[0]] | kShifted12[group[1]] |
                                           kShifted6[group[2]] | kShifted0[group[3]];
                if ((bits & kNotInGroup) != 0) {
                    break;
                }
                target[0] = MakeUnit<Unit>(bits >> 16);
                target[1] = MakeUnit<Unit>((bits >> 8) & 0xFF);
                target[2] = MakeUnit<Unit>(bits & 0xFF);
                target += 3;
                group += 4;
            }
            position = static_cast<std::size_t>(group - in);
            written = static_cast<std::size_t>(target - out);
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
