/*
 * Checks the parsers that turn user and machine text into the two time types, and the conversions
 * between those types and between UTC and local time. The parse tables pair a text with a success
 * flag and an expected result, and pass in a fixed current time so that spans, bare times and
 * dates without a year give the same answer on any day. The two parsers are tested apart because
 * they treat bad input differently: one may hand back an invalid date, the other falls back to the
 * current time. Local results depend on the process time zone, so it is set before any CTime is
 * built from fields.
 */
#include "base/date_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/tests/support/test_locale.h"

namespace {

// A fixed "now": Saturday 15 June 2024 10:20:30 (summer time in Berlin).
const COleDateTime kNow(2024, 6, 15, 10, 20, 30);

// Turns a result into text so that one string comparison covers status and value. A failed
// GetAsFields has two causes, told apart here by the status: the date is marked invalid, or it is
// valid but has no calendar fields.
std::string Describe(const COleDateTime& value) {
    COleDateTime::Fields f;
    if (!value.GetAsFields(f)) {
        return value.GetStatus() == COleDateTime::valid ? "out of range" : "invalid";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day,
                  f.hour, f.minute, f.second);
    return text;
}

// The flag and the result are separate on purpose of the checks: a refused text may leave either
// the current time, as "ab" does, or an invalid date, as "garbage" does.
struct ParseCase {
    const char* text;
    bool ok;
    const char* expected; // "now", "invalid" or the date-time
};

TEST(ParseDateTime, EveryForm) {
    // A sign makes a span from now, whose parts may exceed 59: ninety seconds after 10:20:30 is
    // 10:22:00. Without a sign it is a time of today and 25:00 is refused. 4294967297 is 2^32 + 1
    // and would turn into 1 if it wrapped. Two-digit years up to 69 belong to 2000 and from 70 to
    // 1900, while three digits are taken as they stand. A date without a year takes the year of
    // now.
    const ParseCase cases[] = {
        // Empty, short, DT# and NOW.
        {"", true, "now"},
        {"ab", false, "now"},
        {"DT#NOW", true, "now"},
        {"NOW", false, "invalid"},
        {" DT#NOW", false, "invalid"},
        {"DT#now", false, "invalid"},
        // Spans from now and times of today.
        {"+0:30", true, "2024-06-15 10:50:30"},
        {"-1:00:00", true, "2024-06-15 09:20:30"},
        {"+48:00", true, "2024-06-17 10:20:30"},
        {" +0:00:90 ", true, "2024-06-15 10:22:00"},
        {"12:30", true, "2024-06-15 12:30:00"},
        {"8:05:09", true, "2024-06-15 08:05:09"},
        {"25:00", false, "invalid"},
        {"+90000000:00", false, "invalid"},
        {"+4294967297:00", false, "invalid"}, // too long a number never wraps
        {"1.1.4294967297", false, "invalid"},
        // Fourteen digits and the ISO-like forms.
        {"20240131120000", true, "2024-01-31 12:00:00"},
        {"20240229235959", true, "2024-02-29 23:59:59"},
        {"20230229000000", false, "invalid"},
        {"99999999999999", false, "invalid"},
        {"2024-01-31 12:00:00.5", true, "2024-01-31 12:00:00"},
        {"2024-01-31-12:00:00", true, "2024-01-31 12:00:00"},
        {"DT#2024-01-31-12:00:00", true, "2024-01-31 12:00:00"},
        {"  2024-1-31 12:0:0  ", true, "2024-01-31 12:00:00"},
        // German day.month.year with and without time.
        {"31.12.99 23:59:59", true, "1999-12-31 23:59:59"},
        {"31.12.69", true, "2069-12-31 00:00:00"},
        {"31.12.70", true, "1970-12-31 00:00:00"},
        {"1.1.150", true, "0150-01-01 00:00:00"},
        {"31.12.99 23:59", false, "invalid"},
        {"15.6.24 8:00", true, "2024-06-15 08:00:00"},
        {"1.2.", true, "2024-02-01 00:00:00"},
        {"1.2.2024", true, "2024-02-01 00:00:00"},
        {"1.2.2024 10:15", true, "2024-02-01 10:15:00"},
        {"1.2. 10:15", true, "2024-02-01 10:15:00"},
        {"1.2. 10:15:20", true, "2024-02-01 10:15:20"},
        {"1.2.2024  10:15:20", true, "2024-02-01 10:15:20"},
        {"31.2.2024", false, "invalid"},
        {"DT#31.1.2024", true, "2024-01-31 00:00:00"},
        // The management-interface form: the minutes are added.
        {"20240131120000.000000+060", true, "2024-01-31 13:00:00"},
        {"20240131120000.000000-030", true, "2024-01-31 11:30:00"},
        // The platform parser (C locale) and what nobody reads.
        {"2024-01-31", true, "2024-01-31 00:00:00"},
        {"31 January 2024 6:00 PM", true, "2024-01-31 18:00:00"},
        {"garbage", false, "invalid"},
        {"31.1.2024 12", false, "invalid"},
    };
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    // The locale matters for the texts that reach the platform parser, such as the English month
    // name and PM.
    ScopedTestEnvironment environment("C.UTF-8", "Europe/Berlin");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // 1.0 is 31.12.1899, neither now nor invalid, so a parser that left the result untouched
        // would fail in each row.
        COleDateTime result(1.0);
        EXPECT_EQ(ParseDateTime(c.text, result, kNow), c.ok);
        if (std::string(c.expected) == "now") {
            EXPECT_EQ(result, kNow);
        } else {
            EXPECT_EQ(Describe(result), c.expected);
        }
    }
}

TEST(ParseDateTime, WithoutAFixedNowStartsFromTheCurrentTime) {
    COleDateTime result;
    // Taken before the parse, so the parser's own clock reading can only be a little later; the
    // two seconds allow for that gap.
    const COleDateTime before = COleDateTime::GetCurrentTime();
    EXPECT_TRUE(ParseDateTime("", result));
    EXPECT_LE(std::abs((result - before).GetTotalSeconds()), 2.0);
    EXPECT_TRUE(ParseDateTime("+1:00", result));
    EXPECT_NEAR((result - before).GetTotalSeconds(), 3600.0, 2.0);
}

struct TimeCase {
    const char* text;
    bool ok;
    const char* expected; // "now" or local date-time
};

TEST(ParseDateTimeToTime, TheSecondsBasedForms) {
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    ScopedTestEnvironment environment("C.UTF-8", "Europe/Berlin");
    // Built after the environment, because CTime reads these fields as local time in the current
    // zone. In another zone it would be a different instant.
    const CTime now(2024, 6, 15, 10, 20, 30);
    // Each refused text yields now. Days beyond the end of the month roll over instead of failing:
    // February 2024 has 29 days, so the 31st becomes 2 March. Dates before 1970 are refused, since
    // this type counts seconds from there.
    const TimeCase cases[] = {
        {"", true, "now"},
        {"xy", false, "now"},
        {"DT#NOW", true, "now"},
        {"31.2.2024", true, "2024-03-02 00:00:00"},
        {"1.1.1950", false, "now"},
        {"18500101000000", false, "now"},
        {"31.12.99 23:59", false, "now"},
        {"20240131120000", true, "2024-01-31 12:00:00"},
        {"2024-01-31 12:00:00", true, "2024-01-31 12:00:00"},
        {"+1:00:05", true, "2024-06-15 11:20:35"},
        {"-48:00", true, "2024-06-13 10:20:30"},
        {"12:30", true, "2024-06-15 12:30:00"},
        {"25:00", false, "now"},
        {"1.2. 10:15", true, "2024-02-01 10:15:00"},
        {"2024-01-31", true, "2024-01-31 00:00:00"},
        {"20240131120000.000000+060", false, "now"}, // no management form here
        {"garbage", false, "now"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // An arbitrary time early in 1970 that no row expects, so a result that was never written
        // shows up.
        CTime result(12345);
        EXPECT_EQ(ParseDateTimeToTime(c.text, result, now), c.ok);
        if (std::string(c.expected) == "now") {
            EXPECT_EQ(result, now);
        } else {
            // Goes back through the local conversion, so the expected texts are Berlin clock times
            // and not UTC.
            EXPECT_EQ(Describe(TimeToDateTime(result)), c.expected);
        }
    }
}

TEST(ParseTimeText, HoursMinutesSeconds) {
    struct Case {
        const char* text;
        bool ok;
        int hour, minute, second;
    };
    // The parts are split but not checked for range, so 99:99 passes and the caller must judge it.
    // Numbers are decimal even with a leading zero: 010 is 10, not octal 8. A refused text sets
    // all three parts to 0.
    const Case cases[] = {
        {"", true, 0, 0, 0},        {"08:09", true, 8, 9, 0},   {"1:2:3", true, 1, 2, 3},
        {"99:99", true, 99, 99, 0}, {"8.30", false, 0, 0, 0},   {"1:2:3:4", false, 0, 0, 0},
        {" 1:02", false, 0, 0, 0},  {"010:08", true, 10, 8, 0},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that the outputs are written on failure too.
        std::int32_t hour = -1, minute = -1, second = -1;
        EXPECT_EQ(ParseTimeText(c.text, hour, minute, second), c.ok) << c.text;
        EXPECT_EQ(hour, c.hour) << c.text;
        EXPECT_EQ(minute, c.minute) << c.text;
        EXPECT_EQ(second, c.second) << c.text;
    }
}

TEST(DateConversions, BetweenTheTwoTimeTypes) {
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    ScopedTestEnvironment environment("", "Europe/Berlin");
    // Noon in Berlin is 11:00 UTC in January and 10:00 UTC in July, so the offset must come from
    // the date and not from the day the test runs.
    EXPECT_EQ(DateTimeToTime(COleDateTime(2024, 1, 31, 12, 0, 0)).GetTime(), 1706698800);
    EXPECT_EQ(DateTimeToTime(COleDateTime(2024, 7, 1, 12, 0, 0)).GetTime(), 1719828000);
    // Times before 1970 and invalid dates give 0, not a negative count, so 0 cannot be told from
    // the epoch itself.
    EXPECT_EQ(DateTimeToTime(COleDateTime(1899, 12, 31, 0, 0, 0)).GetTime(), 0);
    EXPECT_EQ(DateTimeToTime(COleDateTime(1950, 1, 1, 0, 0, 0)).GetTime(), 0);
    COleDateTime broken;
    broken.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(DateTimeToTime(broken).GetTime(), 0);
    EXPECT_EQ(Describe(TimeToDateTime(CTime(1706698800))), "2024-01-31 12:00:00");

    // Unlike the rollover in ParseDateTimeToTime, fields that name no real day or hour give an
    // invalid date; 24:00 is refused as well.
    EXPECT_EQ(MakeDateTime(2024, 2, 30, 0, 0, 0).GetStatus(), COleDateTime::invalid);
    EXPECT_EQ(MakeDateTime(2024, 2, 29, 23, 59, 59).GetStatus(), COleDateTime::valid);
    EXPECT_EQ(MakeDateTime(2024, 1, 1, 24, 0, 0).GetStatus(), COleDateTime::invalid);
}

TEST(DateConversions, UtcAndLocalUseTheOffsetOfTheDateConverted) {
    struct Case {
        const char* zone;
        COleDateTime utc;
        const char* local;
    };
    // Winter and summer rows in one zone show that the offset belongs to the converted date. 23:30
    // UTC on New Year's Eve moves day, month and year. 29.12.1899 06:00 is stored as -1.25, where
    // the fraction still counts forward in the day, so plain arithmetic on the number would go
    // wrong.
    const Case cases[] = {
        {"Europe/Berlin", COleDateTime(2024, 1, 15, 12, 0, 0), "2024-01-15 13:00:00"},
        {"Europe/Berlin", COleDateTime(2024, 7, 15, 12, 0, 0), "2024-07-15 14:00:00"},
        {"Europe/Berlin", COleDateTime(2024, 12, 31, 23, 30, 0), "2025-01-01 00:30:00"},
        {"America/New_York", COleDateTime(2024, 1, 15, 12, 0, 0), "2024-01-15 07:00:00"},
        {"America/New_York", COleDateTime(2024, 7, 15, 12, 0, 0), "2024-07-15 08:00:00"},
        {"UTC", COleDateTime(1899, 12, 29, 6, 0, 0), "1899-12-29 06:00:00"},
    };
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    SKIP_WITHOUT_TIME_ZONE("America/New_York");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.local);
        // Set anew for each row, as the zone differs; the UTC value was built from bare fields and
        // does not depend on it.
        ScopedTestEnvironment environment("", c.zone);
        const COleDateTime local = UtcToLocalDateTime(c.utc);
        EXPECT_EQ(Describe(local), c.local);
        EXPECT_NEAR(LocalToUtcDateTime(local).GetValue(), c.utc.GetValue(), 1e-9);
    }
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    ScopedTestEnvironment environment("", "Europe/Berlin");
    const double halfSecond = 0.5 / 86400.0;
    const COleDateTime precise(COleDateTime(2024, 1, 15, 12, 0, 0).GetValue() + halfSecond);
    // The shift must be exactly one hour with the half second kept. Half a second is about 5.8e-6
    // days, far above the tolerance of 1e-9, so losing it would fail.
    EXPECT_NEAR(UtcToLocalDateTime(precise).GetValue() - precise.GetValue(), 1.0 / 24.0, 1e-9);
    COleDateTime broken;
    broken.SetStatus(COleDateTime::invalid);
    EXPECT_EQ(UtcToLocalDateTime(broken).GetStatus(), COleDateTime::invalid);
}

TEST(DateConversions, SpansAndValidity) {
    // 90061 is 86400 + 3600 + 60 + 1, one of each unit, so a mixed-up part would show.
    const COleDateTimeSpan span = SecondsToDateTimeSpan(90061);
    EXPECT_EQ(span.GetDays(), 1);
    EXPECT_EQ(span.GetHours(), 1);
    EXPECT_EQ(span.GetMinutes(), 1);
    EXPECT_EQ(span.GetSeconds(), 1);
    // The largest unsigned 32-bit count, about 49710 days. Read as signed it would be -1.
    EXPECT_EQ(SecondsToDateTimeSpan(4294967295u).GetStatus(), COleDateTimeSpan::valid);
    EXPECT_EQ(SecondsToTimeSpan(90061).GetTotalSeconds(), 90061);

    // A status of valid is not enough here: the value 0 of a default date counts as not set.
    EXPECT_FALSE(IsValidDateTime(COleDateTime()));
    EXPECT_FALSE(IsValidDateTime(COleDateTime(0.0)));
    EXPECT_TRUE(IsValidDateTime(COleDateTime(45658.0)));
    COleDateTime broken(45658.0);
    broken.SetStatus(COleDateTime::invalid);
    EXPECT_FALSE(IsValidDateTime(broken));
}

} // namespace
