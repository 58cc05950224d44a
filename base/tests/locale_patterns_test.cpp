/*
 * Checks texts in the locale's date and time format used as patterns, where question marks stand
 * for any digit. Parsing yields flags for the parts a text contains; matching compares a time with
 * those parts, and the search finds the next time that fits. Expected texts and times depend on
 * locale and time zone, so each test fixes both and is skipped where the zone is not available.
 */
#include "base/locale_patterns.h"

#include <gtest/gtest.h>

#include "base/date_format.h"
#include "base/date_parse.h"
#include "platform/tests/support/test_locale.h"

namespace {

class LocalePatternTest : public ::testing::Test {
protected:
    void SetUp() override { SKIP_WITHOUT_TIME_ZONE("Europe/Berlin"); }

    ScopedTestEnvironment m_environment{"de_DE.UTF-8", "Europe/Berlin"};
};

// Zero is what the search returns when it finds nothing; it is shown as "0" rather than as a date.
std::string Show(CTime time) {
    return time.GetTime() == 0 ? "0" : FormatIsoDateTime(time);
}

TEST_F(LocalePatternTest, RecognisedPartsAndTheirTexts) {
    // The flags add up by part: a date is 0x07, the week in brackets 0x08, the weekday 0x10, hours
    // with minutes 0x60 and seconds 0x80. So "Mo 08:00" gives 0x10 + 0x60 = 0x70. Parts in the
    // wrong order or with a foreign separator make the whole text fail. The backslash in "(?\?)"
    // keeps the compiler from reading a trigraph.
    const std::pair<const char*, unsigned> cases[] = {
        {"", 0},
        {"Mi (05) 31.01.2024 08:00:00", 0xFF},
        {"31.01.2024", 0x07},
        {"08:00", 0x60},
        {"08:00:00", 0xE0},
        {"Mo 08:00", 0x70},
        {"??.??.???? 08:00", 0x67},
        {"(?\?)", 0x08},
        {"31.01.2024 8:00", 0x67},
        {"31-01-2024", 0},
        {"hello world", 0},
        {"08:00 Mo", 0},
    };
    for (const auto& [text, flags] : cases) {
        EXPECT_EQ(ParseLocaleDateTime(text), flags) << text;
        // Empty text has no flags yet still counts as valid, unlike other texts that yield 0.
        EXPECT_EQ(IsLocaleDateTimeText(text), flags != 0 || *text == '\0') << text;
    }
    std::vector<std::string> parts;
    EXPECT_EQ(ParseLocaleDateTime("Mi (05) 31.01.2024 08:00:00", &parts), 0xFFu);
    // The five slots have a fixed order, week before weekday, whatever the order in the text. A
    // part that is absent leaves its slot empty, so the indexes stay valid.
    EXPECT_EQ(parts, (std::vector<std::string>{"(05)", "Mi", "31.01.2024", "08:00", "08:00:00"}));
    parts.clear();
    EXPECT_EQ(ParseLocaleDateTime("Sa 10:30", &parts), 0x70u);
    EXPECT_EQ(parts, (std::vector<std::string>{"", "Sa", "", "10:30", ""}));
    parts.clear();
    EXPECT_EQ(ParseLocaleDateTime("31-01-2024", &parts), 0u);
    EXPECT_TRUE(parts.empty());
}

TEST_F(LocalePatternTest, MatchingATime) {
    // A Wednesday in ISO week 5, which is what "Mi" and "(05)" are compared with.
    const CTime wednesday(2024, 1, 31, 8, 0, 0);
    EXPECT_TRUE(MatchesLocalePattern(wednesday, "??.??.2024", 0));
    EXPECT_FALSE(MatchesLocalePattern(wednesday, "??.??.2025", 0));
    EXPECT_TRUE(MatchesLocalePattern(wednesday, "Mi 08:00", 0));
    EXPECT_FALSE(MatchesLocalePattern(wednesday, "Do 08:00", 0));
    EXPECT_TRUE(MatchesLocalePattern(wednesday, "(05)", 0));
    // Here the caller names the parts to compare, hours and minutes, instead of passing 0.
    EXPECT_TRUE(MatchesLocalePattern(wednesday, "0?:??", 0x60));
    // A text with no recognised part sets no condition, so it matches.
    EXPECT_TRUE(MatchesLocalePattern(wednesday, "not a pattern", 0));
}

TEST_F(LocalePatternTest, NextMatchingTime) {
    const CTime early(2024, 6, 15, 7, 0, 0); // a Saturday
    const CTime late(2024, 6, 15, 9, 0, 0);
    struct Case {
        CTime start;
        const char* pattern;
        const char* expected;
    };
    // With a date part in the pattern the search begins on the following day: from 07:00 the
    // wildcard date with 08:00 gives the 16th, while plain "08:00" still gives the 15th. "Sa" from
    // a Saturday is likewise a week later, and "(27)" gives that week's Monday. In Berlin 02:30
    // does not exist on 31 March 2024, when the clocks go forward, so the result is 1 April. A
    // date years ahead ends in zero.
    const Case cases[] = {
        {early, "??.??.???? 08:00", "2024-06-16 08:00:00"},
        {late, "??.??.???? 08:00", "2024-06-16 08:00:00"},
        {early, "08:00", "2024-06-15 08:00:00"},
        {late, "08:00", "2024-06-16 08:00:00"},
        {early, "08:00:30", "2024-06-15 08:00:30"},
        {early, "Mo 08:00", "2024-06-17 08:00:00"},
        {early, "Sa", "2024-06-22 00:00:00"},
        {early, "(27)", "2024-07-01 00:00:00"},
        {early, "24.12.????", "2024-12-24 00:00:00"},
        {CTime(2024, 10, 26, 12, 0, 0), "01.11.2024", "2024-11-01 00:00:00"},
        {CTime(2024, 3, 30, 12, 0, 0), "??.??.???? 02:30", "2024-04-01 02:30:00"},
        {early, "31.12.2030", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Show(NextMatchingTime(c.start, c.pattern)), c.expected) << c.pattern;
    }
    // An unreadable pattern hands the start time back unchanged, not zero.
    EXPECT_EQ(NextMatchingTime(early, "not a pattern"), early);
}

// Stands outside the fixture because it needs the American locale and zone. The AM or PM mark adds
// no flag of its own but shifts the hour: 08:00 PM is found as 20:00.
TEST(LocalePatterns, TwelveHourLocale) {
    SKIP_WITHOUT_TIME_ZONE("America/New_York");
    ScopedTestEnvironment environment("en_US.UTF-8", "America/New_York");
    EXPECT_EQ(ParseLocaleDateTime("Mon 08:00 AM"), 0x70u);
    EXPECT_EQ(ParseLocaleDateTime("01/31/2024 08:00:00 PM"), 0xE7u);
    EXPECT_EQ(FormatIsoDateTime(NextMatchingTime(CTime(2024, 6, 15, 7, 0, 0), "Mon 08:00 PM")),
              "2024-06-17 20:00:00");
}

} // namespace
