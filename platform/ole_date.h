// The two date-time types of the system and their spans.
//
// COleDateTime is the OLE automation date: days since 30 December 1899
// 00:00 as a double, the fraction being the time of day, with a status.
// Before that day the integer part counts days backwards while the fraction
// still counts the time forwards (-1.25 is 29 December 1899 06:00), so all
// arithmetic goes through a linear day count. The calendar is the proleptic
// Gregorian one from 1 January 100 to 31 December 9999.
//
// CTime counts seconds since 1 January 1970 UTC and shows itself in local
// calendar fields, through the system time-zone database.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Days as a double; the sign tells the direction.
class COleDateTimeSpan {
public:
    enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };

    // Spans beyond this many days are invalid.
    static constexpr double kMaxDays = 3615897.0;

    COleDateTimeSpan() = default;
    explicit COleDateTimeSpan(double days);
    COleDateTimeSpan(std::int32_t days, int hours, int minutes, int seconds);

    void SetDateTimeSpan(std::int32_t days, int hours, int minutes, int seconds);
    [[nodiscard]] DateTimeSpanStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeSpanStatus status) { m_status = status; }

    [[nodiscard]] double GetTotalDays() const { return m_span; }
    [[nodiscard]] double GetTotalHours() const { return m_span * 24.0; }
    [[nodiscard]] double GetTotalMinutes() const { return m_span * 1440.0; }
    [[nodiscard]] double GetTotalSeconds() const { return m_span * 86400.0; }
    // The parts of the span rounded to the nearest second: whole days and
    // hours 0-23, minutes and seconds 0-59 (negative for a negative span).
    [[nodiscard]] std::int32_t GetDays() const;
    [[nodiscard]] int GetHours() const;
    [[nodiscard]] int GetMinutes() const;
    [[nodiscard]] int GetSeconds() const;

    COleDateTimeSpan operator+(const COleDateTimeSpan& other) const;
    COleDateTimeSpan operator-(const COleDateTimeSpan& other) const;
    COleDateTimeSpan operator-() const;
    COleDateTimeSpan& operator+=(const COleDateTimeSpan& other) { return *this = *this + other; }
    COleDateTimeSpan& operator-=(const COleDateTimeSpan& other) { return *this = *this - other; }
    bool operator==(const COleDateTimeSpan& other) const;
    bool operator<(const COleDateTimeSpan& other) const { return m_span < other.m_span; }

private:
    void CheckRange();
    double m_span = 0.0;
    DateTimeSpanStatus m_status = valid;
};

class COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    // The calendar fields of a value, rounded to the nearest second.
    struct Fields {
        int year = 0;
        int month = 0;     // 1-12
        int day = 0;       // 1-31
        int hour = 0;      // 0-23
        int minute = 0;    // 0-59
        int second = 0;    // 0-59
        int dayOfWeek = 0; // 1 = Sunday to 7 = Saturday
        int dayOfYear = 0; // 1-366
    };

    // The date type's range: 1 January 100 and 31 December 9999 (end of day).
    static constexpr double kMinValue = -657434.0;
    static constexpr double kMaxValue = 2958465.99999999;

    // The value 0 (30 December 1899 00:00), valid: the system's empty date.
    COleDateTime() = default;
    // A value read from a file or computed: valid, as it stands.
    explicit COleDateTime(double value) : m_dt(value) {}
    // Invalid when a field lies outside its range (see SetDateTime).
    COleDateTime(int year, int month, int day, int hour, int minute, int second);

    // The current local time in whole seconds.
    [[nodiscard]] static COleDateTime GetCurrentTime();

    // Builds the value from local calendar fields. Year 100 to 9999, month
    // 1-12, day 1 to the month's length, hour 0-23, minute and second 0-59;
    // anything else leaves the value invalid. Returns 0 on success, 1 else.
    int SetDateTime(int year, int month, int day, int hour, int minute, int second);
    int SetDate(int year, int month, int day) { return SetDateTime(year, month, day, 0, 0, 0); }
    int SetTime(int hour, int minute, int second) {
        return SetDateTime(1899, 12, 30, hour, minute, second);
    }

    [[nodiscard]] double GetValue() const { return m_dt; }
    void SetValue(double value) {
        m_dt = value;
        m_status = valid;
    }
    [[nodiscard]] DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }

    // False for an invalid value or one outside the date type's range.
    [[nodiscard]] bool GetAsFields(Fields& fields) const;
    // Each -1 when the value has no calendar fields.
    [[nodiscard]] int GetYear() const;
    [[nodiscard]] int GetMonth() const;
    [[nodiscard]] int GetDay() const;
    [[nodiscard]] int GetHour() const;
    [[nodiscard]] int GetMinute() const;
    [[nodiscard]] int GetSecond() const;
    [[nodiscard]] int GetDayOfWeek() const;
    [[nodiscard]] int GetDayOfYear() const;

    // The operating system's date parser: the forms of the user locale
    // (its date and time formats, day and month names) and the common fixed
    // ones (ISO dates, day.month.year, month names, 12-hour times). A time
    // without a date lies on 30 December 1899. Leaves the value invalid and
    // returns false when nothing fits.
    bool ParseDateTime(std::string_view text);

    // The value on a linear day scale (negative values count down evenly).
    [[nodiscard]] double ToLinearDays() const;
    [[nodiscard]] static COleDateTime FromLinearDays(double days);

    COleDateTime operator+(const COleDateTimeSpan& span) const;
    COleDateTime operator-(const COleDateTimeSpan& span) const;
    COleDateTime& operator+=(const COleDateTimeSpan& span) { return *this = *this + span; }
    COleDateTime& operator-=(const COleDateTimeSpan& span) { return *this = *this - span; }
    COleDateTimeSpan operator-(const COleDateTime& other) const;

    // Valid values compare by time; the status is compared as well.
    bool operator==(const COleDateTime& other) const;
    bool operator<(const COleDateTime& other) const;
    bool operator>(const COleDateTime& other) const { return other < *this; }
    bool operator<=(const COleDateTime& other) const { return !(other < *this); }
    bool operator>=(const COleDateTime& other) const { return !(*this < other); }

private:
    double m_dt = 0.0;
    DateTimeStatus m_status = valid;
};

// Seconds, signed 64-bit.
class CTimeSpan {
public:
    CTimeSpan() = default;
    explicit CTimeSpan(std::int64_t seconds) : m_span(seconds) {}
    CTimeSpan(std::int64_t days, int hours, int minutes, int seconds)
        : m_span(((days * 24 + hours) * 60 + minutes) * 60 + seconds) {}

    [[nodiscard]] std::int64_t GetTimeSpan() const { return m_span; }
    [[nodiscard]] std::int64_t GetTotalSeconds() const { return m_span; }
    [[nodiscard]] std::int64_t GetTotalMinutes() const { return m_span / 60; }
    [[nodiscard]] std::int64_t GetTotalHours() const { return m_span / 3600; }
    [[nodiscard]] std::int64_t GetDays() const { return m_span / 86400; }
    [[nodiscard]] int GetHours() const { return static_cast<int>(m_span / 3600 % 24); }
    [[nodiscard]] int GetMinutes() const { return static_cast<int>(m_span / 60 % 60); }
    [[nodiscard]] int GetSeconds() const { return static_cast<int>(m_span % 60); }

    CTimeSpan operator+(CTimeSpan other) const { return CTimeSpan(m_span + other.m_span); }
    CTimeSpan operator-(CTimeSpan other) const { return CTimeSpan(m_span - other.m_span); }
    auto operator<=>(const CTimeSpan&) const = default;

private:
    std::int64_t m_span = 0;
};

// Seconds since 1 January 1970 UTC, shown in local calendar fields.
class CTime {
public:
    CTime() = default;
    explicit CTime(std::int64_t seconds) : m_time(seconds) {}
    // From local calendar fields; a day beyond the month's end rolls over
    // into the next month. Throws std::invalid_argument for a year before
    // 1900, a field outside its range (month 1-12, day 1-31, hour 0-23,
    // minute and second 0-59) or a time before 1970. `dst` as tm_isdst:
    // -1 lets the time-zone database decide.
    CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);

    [[nodiscard]] static CTime GetCurrentTime();

    [[nodiscard]] std::int64_t GetTime() const { return m_time; }
    // False when the system cannot break the time down.
    bool GetLocalTm(std::tm& fields) const;
    bool GetGmtTm(std::tm& fields) const;
    // Local calendar fields; -1 when the time cannot be broken down.
    [[nodiscard]] int GetYear() const;
    [[nodiscard]] int GetMonth() const;
    [[nodiscard]] int GetDay() const;
    [[nodiscard]] int GetHour() const;
    [[nodiscard]] int GetMinute() const;
    [[nodiscard]] int GetSecond() const;
    [[nodiscard]] int GetDayOfWeek() const; // 1 = Sunday

    CTime operator+(CTimeSpan span) const { return CTime(m_time + span.GetTimeSpan()); }
    CTime operator-(CTimeSpan span) const { return CTime(m_time - span.GetTimeSpan()); }
    CTime& operator+=(CTimeSpan span) { return *this = *this + span; }
    CTime& operator-=(CTimeSpan span) { return *this = *this - span; }
    CTimeSpan operator-(CTime other) const { return CTimeSpan(m_time - other.m_time); }
    auto operator<=>(const CTime&) const = default;

private:
    std::int64_t m_time = 0;
};

namespace platform {

// Days from 30 December 1899 to the given day of the proleptic Gregorian
// calendar (negative before it); and back.
[[nodiscard]] std::int64_t DaysFromCivil(int year, int month, int day);
void CivilFromDays(std::int64_t days, int& year, int& month, int& day);
[[nodiscard]] bool IsLeapYear(int year);
[[nodiscard]] int DaysInMonth(int year, int month);

} // namespace platform
