// The hex codec against hand-written cases and a round trip over every byte.
#include "base/hex_codec.h"

#include <gtest/gtest.h>

namespace {

// Digits and values run in parallel, so position 16, 'A', must give 10 just as position 10, 'a',
// does.
TEST(HexCodec, DigitsOfEitherCaseAndNothingElse) {
    const std::string digits = "0123456789abcdefABCDEF";
    const int values[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                          11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < digits.size(); ++i) {
        EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << digits[i];
    }
    // Most of these are the direct neighbours of the digit ranges in ASCII: '/' and ':' enclose 0
    // to 9, '@' and 'G' enclose A to F, '`' and 'g' enclose a to f. '\xC4' is negative where char
    // is signed.
    for (const char c : {'g', 'G', '/', ':', '@', '`', ' ', '\0', '\xC4'}) {
        EXPECT_EQ(HexDigitValue(c), -1) << static_cast<int>(c);
    }
    EXPECT_EQ(HexDigitChar(0x0A), 'A');
    EXPECT_EQ(HexDigitChar(0x1F), 'F'); // only the low four bits count
}

TEST(HexCodec, DecodesAllOrNothing) {
    struct Case {
        const char* digits;
        bool ok;
        std::string bytes;
    };
    // The length is given for 00C4 because its first byte is zero and would otherwise end the
    // string at once.
    const Case cases[] = {
        {"", true, ""},       {"00C4", true, std::string("\0\xC4", 2)},
        {"4a6B", true, "Jk"}, {"ABC", false, ""}, // odd count
        {"0G", false, ""},                        // not a digit
        {"41 42", false, ""},                     // a blank inside
        {"41-", false, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.digits);
        // Starts non-empty so that a failed decode has to clear the output, not merely leave it
        // alone.
        std::string bytes = "left over";
        EXPECT_EQ(DecodeHex(row.digits, bytes), row.ok);
        EXPECT_EQ(bytes, row.bytes);
    }
}

TEST(HexCodec, EveryByteRoundTripsInUpperCase) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    const std::string hex = EncodeHex(all);
    ASSERT_EQ(hex.size(), 512u);
    // Two digits per byte: the last three bytes, 253 to 255, start at digit 506.
    EXPECT_EQ(hex.substr(0, 6), "000102");
    EXPECT_EQ(hex.substr(506), "FDFEFF");
    EXPECT_EQ(hex.find_first_of("abcdef"), std::string::npos);
    std::string back;
    ASSERT_TRUE(DecodeHex(hex, back));
    EXPECT_EQ(back, all);
}

} // namespace
