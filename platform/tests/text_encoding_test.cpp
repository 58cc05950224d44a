#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

using namespace platform;

TEST(TextEncodingTest, Windows1252RoundTripsEveryByte) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(one)), one) << byte;
    }
    EXPECT_EQ(Windows1252ToUtf8("\x80\x8A\xE4"), "€Šä");
    EXPECT_EQ(Utf8ToWindows1252("日本"), "??");
}

TEST(TextEncodingTest, MalformedUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");           // truncated sequence
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAFx"), u"\uFFFDx");     // overlong form
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");   // encoded surrogate
    EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx"); // lone surrogate
}

TEST(TextEncodingTest, AReplacementStandsForTheWholeSequenceOrForEachByte) {
    struct Case {
        const char* bytes;
        std::size_t whole; // code points with MalformedUtf8::kWholeSequence
        std::size_t each;  // with MalformedUtf8::kEachByte
    };
    const Case cases[] = {
        {"a\xC3", 2, 2},
        {"\xED\xA0\x80", 1, 3}, // encoded surrogate
        {"\xC0\xAFx", 2, 3},
        {"\xE2\x82"
         "A",
         2, 3}, // overlong; cut short
        {"\xF8\x88\x80\x80", 4, 4},
        {"\xC3\xA4\xF0\x9F\x98\x80", 2, 2},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.bytes);
        const std::string_view text(row.bytes);
        for (const auto& [mode, expected] : {std::pair{MalformedUtf8::kWholeSequence, row.whole},
                                             std::pair{MalformedUtf8::kEachByte, row.each}}) {
            std::size_t count = 0;
            for (std::size_t pos = 0; pos < text.size(); ++count) {
                (void)DecodeUtf8(text, pos, mode);
            }
            EXPECT_EQ(count, expected);
        }
    }
}

// The strict form is for peers whose text must be whole; the scanner reads
// a lone surrogate as it is.
TEST(TextEncodingTest, LoneSurrogatesFailTheStrictFormAndDecodeAsThemselves) {
    struct Case {
        std::u16string units;
        std::optional<std::string> strict;
    };
    const Case cases[] = {
        {u"Hi\U0001F600", "Hi\xF0\x9F\x98\x80"},
        {u"", ""},
        {std::u16string(1, 0xD83D) + u"A", std::nullopt},       // high, no low
        {std::u16string(1, 0xDE00), std::nullopt},              // low alone
        {std::u16string{0xD83D, 0xD83D, 0xDE00}, std::nullopt}, // two highs
        {std::u16string(1, 0xD83D), std::nullopt},              // high at the end
    };
    for (const Case& row : cases) {
        EXPECT_EQ(Utf16ToUtf8Strict(row.units), row.strict);
        std::u16string back;
        for (std::size_t pos = 0; pos < row.units.size();) {
            AppendUtf16(back, DecodeUtf16(row.units, pos));
        }
        EXPECT_EQ(back, row.units); // lone surrogates come back unchanged
    }
    EXPECT_EQ(Utf16ToUtf8(std::u16string{0xD83D, 0xD83D, 0xDE00}), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
    std::u16string beyond;
    AppendUtf16(beyond, 0x110000);
    EXPECT_EQ(beyond, u"\uFFFD");
}

TEST(TextEncodingTest, CountsCodePoints) {
    EXPECT_EQ(Utf8Length("Grüße 😀"), 7u);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("Grüße 😀")), "Grüße 😀");
}

} // namespace
