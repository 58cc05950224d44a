// The gateway's frames and their check.
#include "server/providers/sonofon/sonofon_frame.h"

#include <array>

namespace sonofon {

namespace {

// Builds the gateway's request frames and checks its answers. BuildFrame and AnswerStatus both
// rest on Crc, which covers the digit and the body but neither SOH nor LF. The table Crc uses is
// computed at compile time by MakeTable.
constexpr std::array<std::uint16_t, 256> MakeTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            // Only bit 15 decides, and bits pushed above it are cut off by the mask below. Entry 1
            // starts as 0x0100, reaches bit 15 after seven shifts and ends as 0x1021.
            value = (value & 0x8000U) != 0 ? (value << 1) ^ 0x1021U : value << 1;
        }
        table[i] = static_cast<std::uint16_t>(value & 0xFFFFU);
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();
constexpr char kHexDigits[] = "0123456789ABCDEF";

int UpperHexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::uint16_t Crc(std::string_view bytes) {
    std::uint32_t crc = 0;
    for (const char c : bytes) {
        // The byte enters at the low end, so the first two bytes only fill the register: "a" gives
        // 0x0061 and "ab" 0x6162. With "abc" the table acts on 0x61 and the result is 0x1EE4.
        crc = kTable[(crc >> 8) & 0xFFU] ^ ((crc << 8) & 0xFFFFU) ^ static_cast<unsigned char>(c);
    }
    return static_cast<std::uint16_t>(crc);
}

char SequenceDigit(std::uint32_t counter) {
    return kHexDigits[counter % 16];
}

std::string BuildFrame(char digit, std::string_view body) {
    std::string inner(1, digit);
    inner += body;
    const std::uint16_t crc = Crc(inner);
    std::string frame(1, kSoh);
    frame += inner;
    for (int shift = 12; shift >= 0; shift -= 4) {
        frame += kHexDigits[(crc >> shift) & 0xFU];
    }
    frame += kLf;
    return frame;
}

std::string WithoutControls(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (const char c : text) {
        // The cast keeps bytes from 0x80 up, which a signed char would make negative and drop.
        if (static_cast<unsigned char>(c) >= 0x20) {
            kept += c;
        }
    }
    return kept;
}

std::optional<int> AnswerStatus(std::string_view line, char digit) {
    // SOH, digit, two status digits, four check digits, LF.
    constexpr std::size_t kShortest = 9;
    if (line.size() < kShortest || line.size() > kMaxAnswer || line.front() != kSoh ||
        line.back() != kLf || line[1] != digit) {
        return std::nullopt;
    }
    const std::string_view check = line.substr(line.size() - 5, 4);
    unsigned value = 0;
    for (const char c : check) {
        const int nibble = UpperHexValue(c);
        if (nibble < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<unsigned>(nibble);
    }
    // In the shortest answer of 9 bytes this covers the 3 bytes from index 1, the digit and the
    // status.
    if (value != Crc(line.substr(1, line.size() - 6))) {
        return std::nullopt;
    }
    const int high = UpperHexValue(line[2]);
    const int low = UpperHexValue(line[3]);
    if (high < 0 || low < 0) {
        return std::nullopt;
    }
    return high * 16 + low;
}

} // namespace sonofon
