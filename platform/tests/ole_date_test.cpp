#include "platform/ole_date.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/tests/support/test_locale.h"
#include "platform/user_locale.h"

namespace {

struct KnownDate {
    double value;
    int year, month, day, hour, minute, second;
};

// Values as the OLE automation date defines them.
const KnownDate kKnownDates[] = {
    {0.0, 1899, 12, 30, 0, 0, 0},    {1.0, 1899, 12, 31, 0, 0, 0},
    {2.0, 1900, 1, 1, 0, 0, 0},      {2.5, 1900, 1, 1, 12, 0, 0},
    {-1.0, 1899, 12, 29, 0, 0, 0},   {-1.25, 1899, 12, 29, 6, 0, 0},
    {-1.75, 1899, 12, 29, 18, 0, 0}, {60.0, 1900, 2, 28, 0, 0, 0},
    {61.0, 1900, 3, 1, 0, 0, 0},     {36526.0, 2000, 1, 1, 0, 0, 0},
    {45658.0, 2025, 1, 1, 0, 0, 0},  {45322.5, 2024, 1, 31, 12, 0, 0},
    {-657434.0, 100, 1, 1, 0, 0, 0}, {2958465.0, 9999, 12, 31, 0, 0, 0},
    {45351.0, 2024, 2, 29, 0, 0, 0},
};

TEST(COleDateTime, KnownValuesBreakDownAndBuildUp) {
    for (const auto& known : kKnownDates) {
        SCOPED_TRACE(known.value);
        const COleDateTime value(known.value);
        COleDateTime::Fields fields;
        ASSERT_TRUE(value.GetAsFields(fields));
        EXPECT_EQ(fields.year, known.year);
        EXPECT_EQ(fields.month, known.month);
        EXPECT_EQ(fields.day, known.day);
        EXPECT_EQ(fields.hour, known.hour);
        EXPECT_EQ(fields.minute, known.minute);
        EXPECT_EQ(fields.second, known.second);

        const COleDateTime built(known.year, known.month, known.day, known.hour, known.minute,
                                 known.second);
        ASSERT_EQ(built.GetStatus(), COleDateTime::valid);
        EXPECT_DOUBLE_EQ(built.GetValue(), known.value);
    }
}

TEST(COleDateTime, WeekdayAndDayOfYear) {
    EXPECT_EQ(COleDateTime(0.0).GetDayOfWeek(), 7);     // Saturday
    EXPECT_EQ(COleDateTime(45658.0).GetDayOfWeek(), 4); // Wednesday 1 Jan 2025
    EXPECT_EQ(COleDateTime(-1.0).GetDayOfWeek(), 6);    // Friday
    EXPECT_EQ(COleDateTime(2024, 12, 31, 0, 0, 0).GetDayOfYear(), 366);
}

TEST(COleDateTime, FieldsRoundToTheNearestSecond) {
    const double halfSecond = 0.5 / 86400.0;
    COleDateTime value(45658.0 + 59.0 / 86400.0 + halfSecond + 1e-9);
    EXPECT_EQ(value.GetMinute(), 1);
    EXPECT_EQ(value.GetSecond(), 0);
    value = COleDateTime(45658.0 - 1e-7);
    EXPECT_EQ(value.GetYear(), 2025);
    EXPECT_EQ(value.GetHour(), 0);
}

TEST(COleDateTime, FieldsOutsideTheirRangeGiveAnInvalidValue) {
    const int cases[][6] = {{2024, 2, 30, 0, 0, 0}, {2023, 2, 29, 0, 0, 0}, {2024, 1, 1, 24, 0, 0},
                            {2024, 1, 1, 0, 60, 0}, {2024, 1, 1, 0, 0, 60}, {99, 1, 1, 0, 0, 0},
                            {10000, 1, 1, 0, 0, 0}, {2024, 13, 1, 0, 0, 0}, {2024, 0, 1, 0, 0, 0}};
    for (const auto& c : cases) {
        const COleDateTime value(c[0], c[1], c[2], c[3], c[4], c[5]);
        EXPECT_EQ(value.GetStatus(), COleDateTime::invalid) << c[0] << "-" << c[1] << "-" << c[2];
        EXPECT_EQ(value.GetYear(), -1);
    }
}

TEST(COleDateTime, ArithmeticCrossesTheEpochEvenly) {
    const COleDateTime epoch(0.0);
    const COleDateTime before = epoch - COleDateTimeSpan(0.25);
    EXPECT_DOUBLE_EQ(before.GetValue(), -1.75); // 29 Dec 1899 18:00
    EXPECT_DOUBLE_EQ((before + COleDateTimeSpan(0.5)).GetValue(), 0.25);
    EXPECT_DOUBLE_EQ((COleDateTime(-1.25) - COleDateTime(0.5)).GetTotalDays(), -1.25);
    EXPECT_TRUE(COleDateTime(-1.0) < COleDateTime(-1.25));
    EXPECT_TRUE(COleDateTime(-1.75) > COleDateTime(-1.25));

    const COleDateTime span2 = COleDateTime(2024, 1, 31, 12, 0, 0) + COleDateTimeSpan(1, 12, 0, 0);
    EXPECT_EQ(span2.GetDay(), 2);
    EXPECT_EQ(span2.GetMonth(), 2);
    EXPECT_EQ(span2.GetHour(), 0);
}

TEST(COleDateTime, ResultsOutsideTheRangeAndInvalidOperandsAreInvalid) {
    const COleDateTime last(2958465.5);
    EXPECT_EQ((last + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
    COleDateTime broken;
    broken.SetStatus(COleDateTime::invalid);
    EXPECT_EQ((broken + COleDateTimeSpan(1.0)).GetStatus(), COleDateTime::invalid);
    COleDateTimeSpan badSpan(1.0);
    badSpan.SetStatus(COleDateTimeSpan::invalid);
    EXPECT_EQ((last - badSpan).GetStatus(), COleDateTime::invalid);
}

TEST(COleDateTimeSpan, LimitAndParts) {
    EXPECT_EQ(COleDateTimeSpan(3615897.0).GetStatus(), COleDateTimeSpan::valid);
    EXPECT_EQ(COleDateTimeSpan(3615897.5).GetStatus(), COleDateTimeSpan::invalid);
    EXPECT_EQ(COleDateTimeSpan(-3615898.0).GetStatus(), COleDateTimeSpan::invalid);
    const COleDateTimeSpan span(2, 3, 4, 5);
    EXPECT_EQ(span.GetDays(), 2);
    EXPECT_EQ(span.GetHours(), 3);
    EXPECT_EQ(span.GetMinutes(), 4);
    EXPECT_EQ(span.GetSeconds(), 5);
    EXPECT_NEAR(span.GetTotalSeconds(), 2 * 86400 + 3 * 3600 + 4 * 60 + 5, 1e-6);
}

TEST(COleDateTime, CurrentTimeIsLocalAndWhole) {
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    ScopedTestEnvironment environment("", "Europe/Berlin");
    const COleDateTime now = COleDateTime::GetCurrentTime();
    ASSERT_EQ(now.GetStatus(), COleDateTime::valid);
    const double seconds = now.GetValue() * 86400.0;
    EXPECT_NEAR(seconds, std::round(seconds), 1e-3);
    const CTime time = CTime::GetCurrentTime();
    const COleDateTime fromTime(time.GetYear(), time.GetMonth(), time.GetDay(), time.GetHour(),
                                time.GetMinute(), time.GetSecond());
    EXPECT_LT(std::abs((now - fromTime).GetTotalSeconds()), 2.0);
}

struct ParseCase {
    const char* locale;
    const char* text;
    double expected; // < -1e9: must fail
};

TEST(COleDateTime, PlatformParser) {
    const ParseCase cases[] = {
        {"C.UTF-8", "2024-01-31", 45322.0},
        {"C.UTF-8", "2024-01-31 12:00:00", 45322.5},
        {"C.UTF-8", "2024-01-31T06:00:00", 45322.25},
        {"C.UTF-8", "  31 January 2024 ", 45322.0},
        {"C.UTF-8", "Jan 31, 2024 6:00 PM", 45322.75},
        {"C.UTF-8", "1/31/2024", 45322.0},
        {"C.UTF-8", "12:00", 0.5},
        {"C.UTF-8", "garbage", -2e9},
        {"C.UTF-8", "", -2e9},
        {"C.UTF-8", "2024-02-30", -2e9},
        {"de_DE.UTF-8", "31.01.2024 06:00:00", 45322.25},
        {"de_DE.UTF-8", "31. Januar 2024", 45322.0},
        {"de_DE.UTF-8", "Mi 31 Jan 2024 12:00:00", 45322.5},
        {"en_US.UTF-8", "01/31/2024 06:00:00 PM", 45322.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.text);
        ScopedTestEnvironment environment(c.locale);
        COleDateTime value(123.0);
        const bool ok = value.ParseDateTime(c.text);
        if (c.expected < -1e9) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(value.GetStatus(), COleDateTime::invalid);
        } else {
            ASSERT_TRUE(ok);
            EXPECT_EQ(value.GetStatus(), COleDateTime::valid);
            EXPECT_NEAR(value.GetValue(), c.expected, 1e-9);
        }
    }
}

TEST(CTime, FieldsAreLocalAndCheckedWhenBuilt) {
    SKIP_WITHOUT_TIME_ZONE("Europe/Berlin");
    ScopedTestEnvironment environment("", "Europe/Berlin");
    const CTime winter(2024, 1, 31, 12, 0, 0);
    EXPECT_EQ(winter.GetTime(), 1706698800); // 11:00 UTC
    const CTime summer(2024, 7, 1, 12, 0, 0);
    EXPECT_EQ(summer.GetTime(), 1719828000); // 10:00 UTC
    EXPECT_EQ(summer.GetHour(), 12);
    EXPECT_EQ(summer.GetDayOfWeek(), 2); // Monday

    const CTime rolled(2024, 2, 31, 0, 0, 0);
    EXPECT_EQ(rolled.GetMonth(), 3);
    EXPECT_EQ(rolled.GetDay(), 2);

    EXPECT_THROW(CTime(1899, 1, 1, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(CTime(1950, 1, 1, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(CTime(2024, 13, 1, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(CTime(2024, 1, 32, 0, 0, 0), std::invalid_argument);
    EXPECT_THROW(CTime(2024, 1, 1, 24, 0, 0), std::invalid_argument);
    EXPECT_THROW(CTime(2024, 1, 1, 0, 60, 0), std::invalid_argument);
    EXPECT_THROW(CTime(1970, 1, 1, 0, 0, 0), std::invalid_argument); // 23:00 UTC the day before

    EXPECT_EQ((summer - winter).GetDays(), 151);
    EXPECT_EQ((winter + CTimeSpan(1, 2, 3, 4)).GetMinute(), 3);
}

} // namespace
