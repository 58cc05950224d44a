// Encoded words in and out of header texts, and the charset a text goes in.
#include <string>

#include <gtest/gtest.h>

#include "server/mail/header_words.h"
#include "server/mail/mime_code.h"

namespace {

// Checks the four steps a header text takes between UTF-8 and encoded words, most of them
// rewriting the string in place. EncodeHeaderText turns a whole text into one "Q" word, in
// ISO-8859-1 when its characters fit and in UTF-8 otherwise. DecodeHeaderWord resolves the first
// word it can read, and DecodeHeaderWords goes on through the rest and drops quotes.
// DecodedUnitsToText is the last step, where carried bytes are read in the named charset and
// copied ones are kept as text.
TEST(HeaderWordTest, EncodeHeaderTextNamesTheCharsetItSends) {
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"Alarm 3", "=?iso-8859-1?Q?Alarm_3?="},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         "=?iso-8859-1?Q?Gr=FC=DFe?="},
        {"5 \xE2\x82\xAC", "=?utf-8?Q?5_=E2=82=AC?="}, // "€" is not in ISO-8859-1
        {"\xC2\x85", "=?utf-8?Q?=C2=85?="},            // nor are its C1 controls as text
        {"\xE8\xAD\xA6\xE5\xA0\xB1", "=?utf-8?Q?=E8=AD=A6=E5=A0=B1?="},
        {"bad \xFF", "=?utf-8?Q?bad_=EF=BF=BD?="}, // broken UTF-8 goes as U+FFFD
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(EncodeHeaderText(text), 1);
        EXPECT_EQ(text, c.encoded) << c.text;
    }
}

// Result 1 means one word was replaced, and the text around it stays, as do later words. Result 0
// must leave the string byte for byte as it was, which is why the rows with 0 repeat their input.
TEST(HeaderWordTest, DecodeHeaderWordDecodesTheFirstWord) {
    const struct {
        const char* text;
        int result;
        const char* decoded;
    } cases[] = {
        {"Re: =?iso-8859-1?Q?Gr=FC=DFe?= x", 1,
         "Re: Gr\xC3\xBC\xC3\x9F"
         "e x"},
        {"=?ISO-8859-1?q?a_b?=", 1, "a b"},
        {"=?utf-8?Q?=E2=82=AC?= =?utf-8?Q?x?=", 1, "\xE2\x82\xAC =?utf-8?Q?x?="},
        {"=?utf-8*de?Q?a?=", 1, "a"},
        {"=?a?Q?", 0, "=?a?Q?"},                         // shorter than 8
        {"=?koi8-r?Q?=E1?= x", 0, "=?koi8-r?Q?=E1?= x"}, // unknown charset
        {"=?utf-8?B?w7w=?= x", 0, "=?utf-8?B?w7w=?= x"}, // not "Q"
        {"=?utf-8?Q?open end", 0, "=?utf-8?Q?open end"}, // no "?="
        {"a =? b =?utf-8?Q?c?=", 1, "a =? b c"},         // a stray "=?" is text
        {"=?utf-8?Q?=FF?=", 1, "\xEF\xBF\xBD"},          // broken UTF-8 bytes
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(DecodeHeaderWord(text), c.result) << c.text;
        EXPECT_EQ(text, c.decoded) << c.text;
    }
}

// White space between two decoded words vanishes, even a folded line end, so the blank in "und
// mehr" comes from the "_" inside the second word. Next to plain text, or to a word of unknown
// charset, the blank stays.
TEST(HeaderWordTest, DecodeHeaderWordsHandlesQuotesAndAdjacentWords) {
    const struct {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"=?iso-8859-1?Q?Gr=FC=DFe_und?=\r\n\t=?iso-8859-1?Q?_mehr?=", "Gr\xC3\xBC\xC3\x9F"
                                                                       "e und mehr"},
        {"=?utf-8?Q?a?= b =?utf-8?Q?c?=", "a b c"},
        {"\"M\\\"ller, Hans\" <h@example.org>", "Mller, Hans <h@example.org>"},
        {"\"=?utf-8?Q?M=C3=BCller?=\" <m@example.org>", "M\xC3\xBCller <m@example.org>"},
        {"=?unknown?Q?x?= =?utf-8?Q?y?=", "=?unknown?Q?x?= y"},
        {"plain_text", "plain_text"},
        {"\"open", "open"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        DecodeHeaderWords(text);
        EXPECT_EQ(text, c.decoded) << c.text;
    }
    // True reports that something was decoded. The second call gets plain "a" and has to answer
    // false, or a caller that repeats until false would not end.
    std::string text = "=?utf-8?Q?a?=";
    EXPECT_TRUE(DecodeHeaderWordsOnce(text));
    EXPECT_FALSE(DecodeHeaderWordsOnce(text));
}

// Carried C3 BC is one "ü" in UTF-8 but two characters in ISO-8859-1, each widened to two bytes.
// The copied "€" is the same in both results. The stray E4 becomes U+FFFD under UTF-8 and "ä"
// under ISO-8859-1.
TEST(HeaderWordTest, UnitsBackToTextByCharset) {
    // "a", the carried bytes C3 BC, a copied "€", a copied stray 0xE4.
    const DecodedUnit units[] = {DecodedUnit::Copied('a'),  DecodedUnit::Byte(0xC3),
                                 DecodedUnit::Byte(0xBC),   DecodedUnit::Copied(0xE2),
                                 DecodedUnit::Copied(0x82), DecodedUnit::Copied(0xAC),
                                 DecodedUnit::Copied(0xE4)};
    EXPECT_EQ(DecodedUnitsToText(units, 7, "UTF-8"), "a\xC3\xBC\xE2\x82\xAC\xEF\xBF\xBD");
    EXPECT_EQ(DecodedUnitsToText(units, 7, "iso-8859-1"), "a\xC3\x83\xC2\xBC\xE2\x82\xAC\xC3\xA4");
    EXPECT_TRUE(IsKnownMailCharset("Windows-1252"));
    EXPECT_FALSE(IsKnownMailCharset("koi8-r"));
}

} // namespace
