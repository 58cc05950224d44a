/*
 * Checks the date formatter, ISO week numbers, locale-dependent texts and duration wording against
 * fixed strings and against the C library's own strftime. Expected texts depend on the process
 * locale and time zone, so tests that need them set up a ScopedTestEnvironment before they build
 * local times or format them. Most expectations sit in tables of input and result, with the input
 * streamed into the message so that a failing row can be told apart. The round-trip test feeds
 * formatted text to the parser, so a change to one side has to keep the other in step. Dates with
 * an invalid status are passed in as well, because the formatters must answer them without
 * failing.
 */
#include "base/date_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <random>

#include "base/date_parse.h"
#include "platform/tests/support/test_locale.h"

namespace {

// Builds a time with a fraction of a second, which the six-field constructor cannot take. The
// value counts days, so 600 ms adds 600 / 86400000, about 0.0000069. Adding works for dates from
// 30.12.1899 on; in negative values the time of day counts away from zero.
COleDateTime WithMilliseconds(int year, int month, int day, int hour, int minute, int second,
                              int milliseconds) {
    return COleDateTime(COleDateTime(year, month, day, hour, minute, second).GetValue() +
                        milliseconds / 86400000.0);
}

TEST(FormatDateTimePattern, FieldsAndEscapes) {
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    ScopedTestEnvironment environment("C.UTF-8", "Europe/Berlin");
    // On this day the two week counts differ: 1 January 2024 was a Monday, so %W is still in week
    // 1, while the first Sunday opens a new week for %U, which this formatter counts from 1 and so
    // gives 02.
    const COleDateTime value(2024, 1, 7, 13, 5, 9); // a Sunday
    // Besides the plain fields, the table fixes what happens to other letters. The names, %j, %p
    // and the zone letters vanish from the output, an unknown letter such as q loses its percent
    // sign and stays, and a percent sign at the end of the pattern is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"%d.%m.%Y %H:%M:%S", "07.01.2024 13:05:09"},
        {"%y%m%d%H%M", "2401071305"},
        {"DT#%Y-%m-%d-%H:%M:%S", "DT#2024-01-07-13:05:09"},
        {"#%m/%d/%Y %H:%M:%S#", "#01/07/2024 13:05:09#"},
        {"'%Y/%m/%d'", "'2024/01/07'"},
        {"%I", "01"},
        {"100%", "100%"},
        {"%%", "%"},
        {"%q%", "q%"},
        {"[%A%a%B%b%c%j%p%X%x%Z%z]", "[]"},
        {"%U %W %w", "02 01 0"},
    };
    for (const auto& [pattern, expected] : cases) {
        EXPECT_EQ(FormatDateTimePattern(pattern, value), expected) << pattern;
    }
    // Day 166 of the year counted from 0, a Saturday: the library's %U gives (166 + 7 - 6) / 7 =
    // 23, here one more, and %W gives (166 + 7 - 5) / 7 = 24.
    EXPECT_EQ(FormatDateTimePattern("%U %W %w", COleDateTime(2024, 6, 15, 0, 0, 0)), "24 24 6");
    EXPECT_EQ(FormatDateTimePattern("%d.%m.%Y", CTime(2024, 1, 7, 13, 5, 9)), "07.01.2024");
    COleDateTime broken;
    broken.SetStatus(COleDateTime::invalid);
    // An invalid date still fills the pattern, with zeros in the usual widths, so the length of
    // the text does not change.
    EXPECT_EQ(FormatDateTimePattern("%d.%m.%Y %H", broken), "00.00.0000 00");
}

// The week fields hold across the whole range, before 1970 and before 1900
// too: each day against the standard library's own count on fields that
// the calendar of <chrono> worked out.
TEST(FormatDateTimePattern, WeekFieldsAcrossTheWholeRange) {
    EXPECT_EQ(FormatDateTimePattern("%w", COleDateTime(1.0)), "0"); // 31.12.1899, a Sunday
    EXPECT_EQ(FormatDateTimePattern("%w", COleDateTime(1969, 7, 20, 20, 17, 0)), "0");
    using namespace std::chrono;
    // 100 and 9999 are the ends of the COleDateTime range. 1600 and 2000 are leap years and 1900
    // is not, which shifts the day of the year from March on.
    const int years[] = {100, 1600, 1752, 1899, 1900, 1901, 1968, 1969, 1970, 2000, 2038, 9999};
    for (const int year : years) {
        for (const unsigned month : {1u, 2u, 3u, 12u}) {
            // The first seven days hold each weekday once, so the step from one week to the next
            // is met whatever day the month begins with.
            for (const unsigned day : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 28u}) {
                const year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                          std::chrono::day(day)};
                const sys_days days{date};
                // The week fields of strftime depend on tm_wday and tm_yday alone, so the rest can
                // stay zero. No mktime is involved, and with it no limit on the years.
                std::tm fields{};
                fields.tm_wday = static_cast<int>(weekday(days).c_encoding());
                fields.tm_yday = static_cast<int>(
                    (days - sys_days{std::chrono::year(year) / January / 1}).count());
                // One buffer holds two texts: "%W %w" takes four characters and its terminator at
                // the front, and %U goes to offset 8, clear of both.
                char expected[16] = {};
                std::strftime(expected, sizeof expected, "%W %w", &fields);
                std::strftime(expected + 8, 8, "%U", &fields);
                // The library numbers the days before the first Sunday as week 0, the formatter as
                // week 1. For 7 January 2024 the library's 01 becomes 2 here, and the comparison
                // below pads it to "02".
                const std::string week = std::to_string(std::atoi(expected + 8) + 1);
                const std::string text = FormatDateTimePattern(
                    "%U|%W %w",
                    COleDateTime(year, static_cast<int>(month), static_cast<int>(day), 12, 0, 0));
                EXPECT_EQ(text, (week.size() < 2 ? "0" : "") + week + "|" + expected)
                    << year << "-" << month << "-" << day;
            }
        }
    }
}

TEST(FormatDateTimePattern, TwelveHourClockAndMilliseconds) {
    // On the twelve-hour clock both midnight and noon are 12, never 00, and 13 becomes 01.
    EXPECT_EQ(FormatDateTimePattern("%I", COleDateTime(2024, 1, 1, 0, 30, 0)), "12");
    EXPECT_EQ(FormatDateTimePattern("%I", COleDateTime(2024, 1, 1, 13, 0, 0)), "01");
    EXPECT_EQ(FormatDateTimePattern("%I", COleDateTime(2024, 1, 1, 12, 0, 0)), "12");
    // The same instant gives two different seconds. %S by itself rounds 0.6 up to 01, but next to
    // %s the seconds are cut, since 12:00:01.600 would be a whole second late.
    const COleDateTime late = WithMilliseconds(2024, 1, 1, 12, 0, 0, 600);
    EXPECT_EQ(FormatDateTimePattern("%s", late), "600");
    EXPECT_EQ(FormatDateTimePattern("%S", late), "01"); // rounded alone
    EXPECT_EQ(FormatDateTimePattern("%H:%M:%S.%s", late), "12:00:00.600");
    // Rounding here would carry through seconds, minutes and hours into the next day, so this
    // shows that no field is rounded when the milliseconds are printed.
    EXPECT_EQ(FormatDateTimePattern("%M:%S.%s", WithMilliseconds(2024, 1, 1, 23, 59, 59, 999)),
              "59:59.999");
    EXPECT_EQ(FormatDateTimePattern("%s", WithMilliseconds(2024, 1, 1, 0, 0, 0, 7)), "007");
}

TEST(IsoWeek, KnownDaysAndTheLibrarysOwnCount) {
    // An ISO week belongs to the year that holds its Thursday. 1 January 2021 was a Friday and so
    // falls in week 53 of 2020, while Monday 30 December 2024 already opens week 1 of 2025.
    const std::tuple<int, int, int, int> known[] = {
        {2021, 1, 1, 53}, {2021, 1, 4, 1}, {2024, 12, 30, 1}, {2020, 12, 31, 53},
        {2010, 1, 3, 53}, {2026, 1, 1, 1}, {2027, 1, 1, 53},  {2024, 6, 15, 24},
    };
    for (const auto& [year, month, day, week] : known) {
        EXPECT_EQ(GetIsoWeekNumberOle(COleDateTime(year, month, day, 12, 0, 0)), week)
            << year << "-" << month << "-" << day;
    }
    // Every day of fifty years against the C library's ISO week (%V).
    ScopedTestEnvironment environment("", "UTC");
    COleDateTime day(1990, 1, 1, 0, 0, 0);
    // 18250 days from 1 January 1990 lead to 19 December 2039, past the end of 32-bit time in
    // January 2038. UTC has no clock changes, so midnight exists on each of these days.
    for (int i = 0; i < 365 * 50; ++i, day += COleDateTimeSpan(1.0)) {
        const CTime time = DateTimeToTime(day);
        std::tm fields{};
        ASSERT_TRUE(time.GetLocalTm(fields));
        char library[4];
        std::strftime(library, sizeof library, "%V", &fields);
        // Both overloads must agree with the library. ASSERT ends the test at the first wrong day
        // instead of reporting thousands that follow from it.
        ASSERT_EQ(GetIsoWeekNumberOle(day), std::atoi(library)) << FormatIsoDate(day);
        ASSERT_EQ(GetIsoWeekNumber(time), std::atoi(library)) << FormatIsoDate(day);
    }
    COleDateTime broken;
    broken.SetStatus(COleDateTime::invalid);
    // 0 is no possible ISO week, so a caller can tell it from a real result.
    EXPECT_EQ(GetIsoWeekNumberOle(broken), 0);
}

TEST(FixedForms, IsoAndManagementInterface) {
    const COleDateTime value(2024, 1, 31, 12, 0, 5);
    EXPECT_EQ(FormatIsoDateTime(value), "2024-01-31 12:00:05");
    EXPECT_EQ(FormatIsoDate(value), "2024-01-31");
    EXPECT_EQ(FormatIsoDateTimeMs(WithMilliseconds(2024, 1, 31, 10, 4, 59, 600)),
              "2024-01-31 10:04:59.600");
    // 59.9996 seconds would round to 1000 milliseconds. The text stops at 999 rather than show
    // four digits or move on to 10:05:00.
    EXPECT_EQ(FormatIsoDateTimeMs(
                  COleDateTime(COleDateTime(2024, 1, 31, 10, 4, 59).GetValue() + 0.9996 / 86400.0)),
              "2024-01-31 10:04:59.999");
    COleDateTime broken;
    broken.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(FormatIsoDateTime(broken), "");
    EXPECT_EQ(FormatIsoDateTimeMs(broken), "");
    EXPECT_EQ(FormatWmiDateTime(broken), "");
    {
        // The braces end the Berlin environment before the New York one is set up below.
        SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
        ScopedTestEnvironment environment("", "Europe/Berlin");
        EXPECT_EQ(FormatIsoDateTime(CTime(1706698800)), "2024-01-31 12:00:00");
        // The suffix is the number of minutes to add to local time to reach UTC, so zones east of
        // Greenwich are negative: 12:00:05 less 60 minutes is 11:00:05 UTC.
        EXPECT_EQ(FormatWmiDateTime(value), "20240131120005.000000-060");
        // Summer time too writes the standard bias.
        EXPECT_EQ(FormatWmiDateTime(COleDateTime(2024, 7, 1, 0, 0, 0)),
                  "20240701000000.000000-060");
    }
    SKIP_WITHOUT_TIME_ZONE("America/New_York");
    ScopedTestEnvironment environment("", "America/New_York");
    // West of Greenwich the sign turns: five hours behind gives +300.
    EXPECT_EQ(FormatWmiDateTime(value), "20240131120005.000000+300");
}

TEST(LocaleForms, GermanPartsAndTheLogTimeStamp) {
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    ScopedTestEnvironment environment("de_DE.UTF-8", "Europe/Berlin");
    const COleDateTime value(2024, 1, 31, 8, 5, 9); // a Wednesday in week 5
    // The parts are bits that combine: 0x02 alone gives the month, 0x06 the day as well and 0x03
    // the year. A separator appears only between parts that are present, and 0x80 brings hours and
    // minutes along with the seconds.
    const std::pair<unsigned, const char*> cases[] = {
        {kDatePartDateTime, "31.01.2024 08:05:09"},
        {0xFF, "Mi (05) 31.01.2024 08:05:09"},
        {0x06, "31.01"},
        {0x03, "01.2024"},
        {0x02, "01"},
        {0x60, "08:05"},
        {0x20, "08:05"},
        {0x80, "08:05:09"},
        {0x10, "Mi"},
        {0x08, "(05)"},
        {0x00, ""},
    };
    for (const auto& [parts, expected] : cases) {
        EXPECT_EQ(FormatLocaleDateTime(value, parts), expected) << parts;
    }
    // A default date holds the value 0, which is midnight. It has a time to show when only time
    // bits are set, but 0x67 also asks for date bits.
    EXPECT_EQ(FormatLocaleDateTime(COleDateTime(), 0x60), "00:00");
    EXPECT_EQ(FormatLocaleDateTime(COleDateTime(), 0x67), "");
    // The value itself is a usable date, so this case shows that the status decides and not the
    // number.
    COleDateTime broken(45000.0);
    broken.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(FormatLocaleDateTime(broken, 0x60), "");
    EXPECT_EQ(FormatLocaleTime(CTime(0), kDatePartDateTime), "");
    EXPECT_EQ(FormatLocaleTime(CTime(1706684709), kDatePartDateTime), "31.01.2024 08:05:09");
}

TEST(LocaleForms, AmericanTwelveHourClock) {
    SKIP_WITHOUT_TIME_ZONE("America/New_York");
    ScopedTestEnvironment environment("en_US.UTF-8", "America/New_York");
    const COleDateTime value(2024, 1, 31, 13, 5, 9);
    // The locale decides the order of the fields and puts the PM mark behind the seconds; the hour
    // 13 is shown as 01.
    EXPECT_EQ(FormatLocaleDateTime(value, kDatePartDateTime), "01/31/2024 01:05:09 PM");
    EXPECT_EQ(FormatLocaleDateTime(value, 0x60), "01:05 PM");
    EXPECT_EQ(FormatLocaleDateTime(value, 0x16), "Wed 01/31");
}

TEST(RoundTrips, FormattedTextsParseBackToTheSameTime) {
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    ScopedTestEnvironment environment("de_DE.UTF-8", "Europe/Berlin");
    // The fixed seed repeats the same times on each run with the same library, so a failure can be
    // reproduced. The upper bound of 2000000000 seconds lies in May 2033.
    std::mt19937 random(42);
    std::uniform_int_distribution<std::int64_t> seconds(0, 2000000000);
    for (int i = 0; i < 300; ++i) {
        const CTime time(seconds(random));
        const COleDateTime value = TimeToDateTime(time);
        ASSERT_EQ(value.GetStatus(), COleDateTime::valid);
        // The texts take different routes through the parser: the ISO form, the German form, the
        // DT# prefix and fourteen bare digits.
        const std::string texts[] = {
            FormatIsoDateTime(value),
            FormatLocaleDateTime(value, kDatePartDateTime),
            FormatDateTimePattern("DT#%Y-%m-%d-%H:%M:%S", value),
            FormatDateTimePattern("%Y%m%d%H%M%S", value),
        };
        for (const auto& text : texts) {
            COleDateTime parsed;
            ASSERT_TRUE(ParseDateTime(text, parsed)) << text;
            EXPECT_EQ(parsed, value) << text;
            CTime parsedTime;
            ASSERT_TRUE(ParseDateTimeToTime(text, parsedTime)) << text;
            // An hour that the clock shows twice in autumn may come back as
            // the other one; every other time comes back exactly.
            const std::int64_t difference = parsedTime.GetTime() - time.GetTime();
            EXPECT_TRUE(difference == 0 || std::abs(difference) == 3600) << text;
        }
        // The management-interface form reads back as UTC in winter.
        std::tm fields{};
        ASSERT_TRUE(time.GetLocalTm(fields));
        // The text carries the standard bias in summer too, so adding it gives UTC only while
        // summer time is off.
        if (fields.tm_isdst == 0) {
            COleDateTime utc;
            ASSERT_TRUE(ParseDateTime(FormatWmiDateTime(value), utc));
            EXPECT_NEAR(utc.GetValue(), LocalToUtcDateTime(value).GetValue(), 1e-9);
        }
    }
}

TEST(WeekdayNames, LocaleOrList) {
    const COleDateTime sunday(2024, 1, 7, 0, 0, 0);
    const COleDateTime wednesday(2024, 1, 31, 0, 0, 0);
    {
        ScopedTestEnvironment environment("de_DE.UTF-8");
        EXPECT_EQ(GetWeekdayName(wednesday, ""), "Mittwoch");
    }
    // A list begins with Monday, while Sunday is the first day in the C library's count, so Sunday
    // must map to the seventh entry and not to the first.
    EXPECT_EQ(GetWeekdayName(sunday, "Mo,Di,Mi,Do,Fr,Sa,So"), "So");
    EXPECT_EQ(GetWeekdayName(wednesday, "Mo,Di,Mi,Do,Fr,Sa,So"), "Mi");
    // Quotes protect a comma inside a name. Split at each comma, the third entry would be c
    // instead of d.
    EXPECT_EQ(GetWeekdayName(wednesday, "\"a,b\",c,\"d\""), "d");
    EXPECT_EQ(GetWeekdayName(wednesday, "Mo;Di;Mi"), "Mi"); // no comma: ";" separates
    COleDateTime broken;
    broken.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(GetWeekdayName(broken, ""), "");
}

TEST(Durations, UnitsWordsAndZero) {
    const unsigned dayToSecond =
        kDurationDays | kDurationHours | kDurationMinutes | kDurationSeconds;
    struct Case {
        std::int64_t seconds;
        unsigned units;
        const char* words;
        const char* expected;
    };
    // The largest requested unit takes what it can and hands the rest on; units that come to zero
    // are left out. With 30 days to a month, 40 days leave 10, which make 1 week and 3 days. A
    // unit not asked for is never used, so 3600 seconds without hours stay seconds. A zero or
    // negative length still prints the seconds as 0. A list of words names singular and plural in
    // turn from year to second, so the eleventh entry is one minute.
    const Case cases[] = {
        {90061, dayToSecond, "", "1 Tag, 1 Stunde, 1 Minute, 1 Sekunde"},
        {0, kDurationMinutes | kDurationSeconds, "", "0 Sekunden"},
        {125, kDurationSeconds, "", "125 Sekunden"},
        {125, kDurationMinutes | kDurationSeconds, "", "2 Minuten, 5 Sekunden"},
        {3600, kDurationDays | kDurationHours, "", "1 Stunde"},
        {3600, kDurationDays | kDurationSeconds, "", "3600 Sekunden"},
        {365 * 86400, kDurationYears | kDurationDays, "", "1 Jahr"},
        {366 * 86400, kDurationYears | kDurationDays, "", "1 Jahr, 1 Tag"},
        {356 * 86400, kDurationYears | kDurationDays, "", "356 Tage"},
        {40 * 86400, kDurationMonths | kDurationWeeks | kDurationDays, "",
         "1 Monat, 1 Woche, 3 Tage"},
        {-5, kDurationSeconds, "", "0 Sekunden"},
        {7200, kDurationHours,
         "year,years,month,months,week,weeks,day,days,hour,hours,minute,minutes,second,seconds",
         "2 hours"},
        {60, kDurationMinutes, "\"a,b\",c,d,e,f,g,h,i,j,k,min,\"m,n\"", "1 min"},
        {59, 0, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDurationWords(c.seconds, c.units, c.words), c.expected) << c.seconds;
    }
    // The fraction is rounded and not cut: 1.5 seconds become 2.
    EXPECT_EQ(FormatDurationText(COleDateTimeSpan(1.5 / 86400.0), kDurationSeconds, ""),
              "2 Sekunden");
    EXPECT_EQ(FormatDurationText(COleDateTimeSpan(0, 1, 30, 0), kDurationMinutes, ""),
              "90 Minuten");
    EXPECT_EQ(FormatDurationText(CTimeSpan(2, 0, 0, 0), kDurationDays, ""), "2 Tage");
}

} // namespace
