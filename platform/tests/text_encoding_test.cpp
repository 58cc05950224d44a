#include "platform/text_encoding.h"

#include <gtest/gtest.h>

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

TEST(TextEncodingTest, CountsCodePoints) {
    EXPECT_EQ(Utf8Length("Grüße 😀"), 7u);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("Grüße 😀")), "Grüße 😀");
}

} // namespace
