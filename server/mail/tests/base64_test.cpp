// Base64 against the RFC 4648 test vectors and the decoder's error rules.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/mail/base64.h"

namespace {

std::string DecodeToBytes(std::string_view text, std::size_t capacity, std::size_t& count) {
    std::string bytes(capacity, '\x55');
    count = CBase64().Decode(text, reinterpret_cast<unsigned char*>(bytes.data()), capacity);
    return bytes;
}

TEST(Base64Test, EncodesTheRfcVectorsWithPadding) {
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"abc", "YWJj"},
                 {"ab", "YWI="},
                 {"a", "YQ=="}};
    CBase64 codec;
    for (const auto& c : cases) {
        EXPECT_EQ(codec.Encode(std::string_view(c.bytes)), c.text) << c.bytes;
        std::size_t count = 0;
        const std::string decoded = DecodeToBytes(c.text, 16, count);
        EXPECT_EQ(decoded.substr(0, count), c.bytes) << c.text;
    }
    EXPECT_EQ(codec.Encode(nullptr, 5), "");
    const std::string allBytes = [] {
        std::string all;
        for (int b = 0; b < 256; ++b) {
            all += static_cast<char>(b);
        }
        return all;
    }();
    EXPECT_EQ(codec.Encode(std::string_view("\xFF\xFE\x00", 3)), "//4A");
    EXPECT_EQ(codec.Encode(allBytes).size(), 344u);
}

TEST(Base64Test, DecodeWritesByteUnitsAndZeroesTheRest) {
    DecodedUnit units[6];
    CBase64 codec;
    ASSERT_EQ(codec.Decode("YWJj", units, 6), 3u);
    EXPECT_EQ(units[0], DecodedUnit::Byte(0x61));
    EXPECT_EQ(units[1], DecodedUnit::Byte(0x62));
    EXPECT_EQ(units[2], DecodedUnit::Byte(0x63));
    EXPECT_TRUE(units[3].IsZero() && units[5].IsZero());
    EXPECT_EQ(codec.Decode("YWJj", static_cast<DecodedUnit*>(nullptr), 6), 0u);
}

TEST(Base64Test, DecodeErrorsAndTheCapacity) {
    const struct {
        const char* text;
        std::size_t capacity;
        std::size_t result;
        const char* written; // what stands in the buffer before the zeroed rest
    } cases[] = {
        {"YW Jj", 8, 0, "a"},          // a blank is outside the alphabet
        {"YWJj\r\nYWJj", 8, 0, "abc"}, // so is a line break
        {"YW\xC1j", 8, 0, "a"},        // 0xC1 is no alias of "A"
        {"Y=W=J=j", 8, 3, "abc"},      // "=" is passed over anywhere
        {"YWJjYWJj", 4, 4, "abca"},    // stops at the capacity
        {"YWJjYWJj", 0, 0, ""},
        {"YWJj!", 3, 3, "abc"}, // the capacity is reached before the error
        {"Y", 8, 0, ""},        // six bits make no byte
        {"YQ", 8, 1, "a"},
        {"YWI", 8, 2, "ab"},
        {"", 8, 0, ""},
    };
    for (const auto& c : cases) {
        std::size_t count = 99;
        const std::string bytes = DecodeToBytes(c.text, c.capacity, count);
        EXPECT_EQ(count, c.result) << c.text;
        const std::string written(c.written);
        EXPECT_EQ(bytes.substr(0, written.size()), written) << c.text;
        EXPECT_EQ(bytes.substr(written.size()), std::string(c.capacity - written.size(), '\0'))
            << c.text;
    }
}

} // namespace
