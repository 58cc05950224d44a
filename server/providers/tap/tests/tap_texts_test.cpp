// The texts of the TAP providers byte for byte: both conversions, the reply
// table, the validity block in winter and in summer, and the message data
// with the framing characters a text may hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "platform/tests/support/scoped_environment.h"
#include "platform/text_encoding.h"
#include "server/providers/tap/tap_texts.h"

namespace {

struct ConversionCase {
    const char* text;
    const char* byTable;
    const char* byEscapes;
};

TEST(TapTexts, BothConversionsOfTheTable) {
    const ConversionCase cases[] = {
        {"Grüße", "Gr}~e", "!!0!Gr!CF!DEe"},
        {"Hallo!", "Hallo!", "!!0!Hallo!21"},
        // A one-character text gets its blank before the escapes.
        {"ü", "}", "!!0!!CF "},
        {"x", "x", "!!0!x "},
        {"", "", "!!0! "},
        // Characters that are replacements of others stay as they came.
        {"Ä[", "[(", "!!0!!D8!5B"},
        // CR and LF: blanks either way; other controls only in the table.
        {"a\r\nb", "a  b", "!!0!a  b"},
        // Whole code points: U+0178 is in the table, U+01C4 (low byte of
        // Ä) and U+0141 are not.
        {"Ÿ", "Y", "!!0!!EE "},
        {"\u01C4\u0141", "  ", "!!0!\u01C4\u0141"},
        {"€ 5", "  5", "!!0!€ 5"},
    };
    for (const ConversionCase& c : cases) {
        EXPECT_EQ(tap::ConvertByTable(c.text), c.byTable) << c.text;
        EXPECT_EQ(tap::ConvertByEscapes(c.text), c.byEscapes) << c.text;
    }
}

TEST(TapTexts, TheFirstCharactersCountCodePoints) {
    EXPECT_EQ(tap::FirstCharacters("äöü", 2), "äö");
    EXPECT_EQ(tap::FirstCharacters("ab", 160), "ab");
    EXPECT_EQ(tap::FirstCharacters(std::string(200, 'x'), 160), std::string(160, 'x'));
}

TEST(TapTexts, ReplyTextsGiveTheirCodes) {
    const std::pair<const char*, int> cases[] = {
        {"221 subscriber not on database\r", 40},
        {"Unbekannte Pagernummer", 40},
        {"ERR: validity period invalid", 150},
        {"invalid combination of operation types", 131},
        {"CHECKSUM ERROR", 129},
        {"CHECKSUM LESS THAN 3 CHARACTERS", 129},
        {"TIMEOUT WAITING FOR RED TO SEND MESSAGE", 20},
        {"system problem", 18},
        {"MESSAGE LIMIT EXCEEDED", 132},
        // Case-sensitive substrings; no match is 13.
        {"SUBSCRIBER NOT ON DATABASE", 13},
        {"211 Page accepted\r", 13},
        {"", 13},
    };
    for (const auto& [reply, code] : cases) {
        EXPECT_EQ(tap::ReplyCode(reply), code) << reply;
    }
}

class ValidityBlock : public ::testing::Test {
protected:
    void SetUp() override { tzset(); }
    void TearDown() override {
        m_zone.reset();
        tzset();
    }
    // Central Europe, with summer time from the last Sunday of March.
    std::optional<ScopedEnvironmentVariable> m_zone{std::in_place, "TZ",
                                                    "CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST_F(ValidityBlock, CarriesTheOffsetInForceAtTheEnd) {
    EXPECT_EQ(tap::ValidityBlock(COleDateTime(2026, 12, 24, 18, 30, 0)), ")#*&(V2612241830"
                                                                         "000"
                                                                         "04+");
    // The same time in July: summer time, two hours east.
    EXPECT_EQ(tap::ValidityBlock(COleDateTime(2026, 7, 24, 18, 30, 0)), ")#*&(V2607241830"
                                                                        "000"
                                                                        "08+");
}

TEST_F(ValidityBlock, WestOfUtcAndOnIt) {
    m_zone.reset();
    m_zone.emplace("TZ", "EST5");
    tzset();
    EXPECT_EQ(tap::ValidityBlock(COleDateTime(2027, 1, 2, 3, 4, 0)), ")#*&(V270102030400020-");
    m_zone.reset();
    m_zone.emplace("TZ", "UTC0");
    tzset();
    EXPECT_EQ(tap::ValidityBlock(COleDateTime(2027, 1, 2, 3, 4, 0)), ")#*&(V270102030400000-");
}

TEST(TapTexts, MessageDataIsWindows1252WithoutFramingCharacters) {
    EXPECT_EQ(tap::MessageData("4711", "Grüße"), "4711\r"
                                                 "Gr\xFC\xDF"
                                                 "e\r");
    // STX, ETX, EOT, ESC and CR inside a field would end the block or the
    // field early at the terminal.
    EXPECT_EQ(tap::MessageData("47\r11", "a\x02"
                                         "b\x03"
                                         "c\x04"
                                         "d\x1b"
                                         "e\rf"),
              "47 11\ra b c d e f\r");
}

TEST(TapTexts, ReplyTextsEndAtTheirFirstZero) {
    char buffer[160] = {};
    std::memcpy(buffer, "Gr\xFC\xDF", 4);
    EXPECT_EQ(tap::ReplyText(buffer, 4, sizeof buffer), "Grüß");
    // A longer reply was cut to the buffer by the module.
    char full[160];
    std::memset(full, 'x', sizeof full);
    EXPECT_EQ(tap::ReplyText(full, 400, sizeof full), std::string(160, 'x'));
}

} // namespace
