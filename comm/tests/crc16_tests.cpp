// CRC-16 against published check values and against a reference written
// here in the other bit order: the plain (most-significant-bit-first) CRC
// of the bit-reversed input, with the polynomial and preset bit-reversed,
// is the bit-reversed reflected CRC.
#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "comm/crc16_block.h"
#include "comm/tambrel.h"

namespace {

// Takes the bits from the low end and pushes each one up through the result, so the first bit
// taken ends at the top: 0x8408 becomes 0x1021.
std::uint16_t Reverse16(std::uint16_t value) {
    std::uint16_t result = 0;
    for (int bit = 0; bit < 16; ++bit) {
        result = static_cast<std::uint16_t>((result << 1) | ((value >> bit) & 1u));
    }
    return result;
}

// The same for one byte: 0x31 becomes 0x8C.
std::uint8_t Reverse8(std::uint8_t value) {
    std::uint8_t result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        result = static_cast<std::uint8_t>((result << 1) | ((value >> bit) & 1u));
    }
    return result;
}

// Works most significant bit first on reversed input and shares neither table nor shift direction
// with the library, so an error in one is unlikely to be repeated in the other.
std::uint16_t ReferenceCrc(std::uint16_t reflectedPolynomial, std::uint16_t preset,
                           const std::vector<std::uint8_t>& data) {
    const std::uint16_t polynomial = Reverse16(reflectedPolynomial);
    std::uint16_t crc = Reverse16(preset);
    for (const std::uint8_t byte : data) {
        // This bit order takes the byte in at the high end of the register, hence the shift by 8.
        crc = static_cast<std::uint16_t>(crc ^ (Reverse8(byte) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            // The bit about to leave at the top decides whether the polynomial is applied; the
            // cast then drops that bit.
            crc = (crc & 0x8000u) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ polynomial)
                                       : static_cast<std::uint16_t>(crc << 1);
        }
    }
    // Reversing back makes the result directly comparable with the library's value.
    return Reverse16(crc);
}

std::uint16_t LibraryCrc(std::uint16_t polynomial, std::uint16_t preset,
                         const std::vector<std::uint8_t>& data) {
    // The fields are value, preset and polynomial. 0x1234 is a leftover that Crc16Reset must
    // replace; if it stayed, the results would be wrong.
    Crc16Record crc{0x1234, preset, 0};
    Crc16SetPolynom(&crc, polynomial);
    Crc16Reset(&crc);
    for (const std::uint8_t byte : data) {
        const std::uint16_t value = Crc16Build(&crc, byte);
        // EXPECT_ and not ASSERT_, because the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_EQ(value, Crc16Get(&crc));
    }
    return Crc16Get(&crc);
}

// Copies just the characters of the view; no closing zero gets into the CRC.
std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The last line holds the reference itself against a known value, since the random test below is
// only as good as the reference.
TEST(Crc16Test, CheckValuesOfTheNineDigits) {
    const auto digits = Bytes("123456789");
    EXPECT_EQ(LibraryCrc(0x8408, 0x0000, digits), 0x2189); // CRC-16/KERMIT
    EXPECT_EQ(LibraryCrc(0x8408, 0xFFFF, digits), 0x6F91);
    EXPECT_EQ(LibraryCrc(0x8408, 0xFFFF, digits) ^ 0xFFFF, 0x906E); // X.25 frame check
    EXPECT_EQ(LibraryCrc(0xA001, 0x0000, digits), 0xBB3D);          // CRC-16/ARC, bitwise path
    EXPECT_EQ(ReferenceCrc(0x8408, 0x0000, digits), 0x2189);
}

TEST(Crc16Test, ResetLoadsThePresetAndEmptyInputKeepsIt) {
    Crc16Record crc{0xAAAA, 0x5555, 0x8408};
    EXPECT_EQ(Crc16Get(&crc), 0xAAAA);
    Crc16Reset(&crc);
    EXPECT_EQ(Crc16Get(&crc), 0x5555);
    // Changing the polynomial leaves the running value alone, so a caller that switches has to
    // reset as well.
    Crc16SetPolynom(&crc, 0x1021);
    EXPECT_EQ(crc.polynomial, 0x1021);
    EXPECT_EQ(crc.value, 0x5555);
}

TEST(Crc16Test, TableAndBitwiseStepsMatchTheReferenceOverRandomData) {
    // A fixed seed, so a failing round can be repeated.
    std::mt19937 random(20070122);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> word(0, 0xFFFF);
    std::uniform_int_distribution<int> length(0, 300);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::uint8_t> data(static_cast<std::size_t>(length(random)));
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(byte(random));
        }
        const auto preset = static_cast<std::uint16_t>(word(random));
        // 0x8408 runs from the table; the others (one random) bit by bit.
        for (const std::uint16_t polynomial : {std::uint16_t{0x8408}, std::uint16_t{0xA001},
                                               static_cast<std::uint16_t>(word(random) | 0x8000)}) {
            // The third polynomial has its top bit forced on, which becomes the lowest term once
            // the reference reverses it.
            ASSERT_EQ(LibraryCrc(polynomial, preset, data), ReferenceCrc(polynomial, preset, data))
                << "round " << round << " polynomial " << polynomial << " preset " << preset;
            // The block routine, from any offset (the sixteen- and eight-byte
            // steps meet every alignment and every rest of 0 to 15 bytes).
            const std::size_t offset =
                data.empty() ? 0 : static_cast<std::size_t>(round) % 16 % (data.size() + 1);
            // Taking the rest by size + 1 keeps the offset within the data: round 21 with 3 bytes
            // gives 5 % 4 = 1, and the largest offset, 3, leaves an empty tail.
            const std::vector<std::uint8_t> tail(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                                 data.end());
            // Crc16Block needs no record: the start value and the polynomial are arguments and the
            // finished CRC is the result.
            ASSERT_EQ(
                tambrel::Crc16Block(preset, data.data() + offset, data.size() - offset, polynomial),
                ReferenceCrc(polynomial, preset, tail))
                << "round " << round << " polynomial " << polynomial << " offset " << offset;
        }
    }
}

} // namespace
