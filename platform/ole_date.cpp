/*
 * Turns calendar fields into day or second counts and back for the date-time types, and parses
 * dates from text. COleDateTime work meets in a linear day count: SetDateTime builds one from
 * fields, FromLinearDays folds it into the stored form, and ToLinearDays unfolds it again for
 * arithmetic, ordering and GetAsFields. Spans and dates carry a status next to the number, and
 * arithmetic passes an operand's bad status on to its result. CTime instead keeps plain seconds
 * and leaves calendar work to the C library, so its fields depend on the process's time zone.
 */
#include "platform/ole_date.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/user_locale.h"

namespace platform {

namespace {

// 30 December 1899 counted from 1 January 1970.
constexpr std::int64_t kOleEpochFromUnixDays = -25569;

// Rounds towards minus infinity, where C++ division truncates towards zero. One second before day
// 0 must fall on day -1: FloorDiv(-1, 86400) is -1, while -1 / 86400 is 0. The divisor must not be
// zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

} // namespace

// Counts years from March, so that a leap day comes last and cannot shift the months after it. 1
// March 2000 gives era 5 and day 0 of that era, so 5 * 146097 - 719468 = 11017 days from 1970, and
// 36586 from 30 December 1899. The fields are not checked here; SetDateTime does that before it
// calls.
std::int64_t DaysFromCivil(int year, int month, int day) {
    std::int64_t y = year - (month <= 2 ? 1 : 0);
    // An era is 400 years or 146097 days. Subtracting 399 first makes the division round down for
    // negative years, which keeps yearOfEra within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May.
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t unixDays = era * 146097 + dayOfEra - 719468;
    return unixDays - kOleEpochFromUnixDays;
}

// Inverse of DaysFromCivil, using the same March-based years. Day 36585 is day 146096 of era 4,
// which becomes year 399 of the era, day 365, and so 29 February 2000.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    const std::int64_t z = days + kOleEpochFromUnixDays + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t dayOfEra = z - era * 146097;
    // The corrections take out the leap days before dividing by 365. The last term matters on the
    // final day of an era: 146096 - 100 + 4 - 1 = 145999 gives year 399, whereas 146000 would give
    // 400.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A month outside 1 to 12 yields 0, which also keeps the table index in bounds.
int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace platform

// ---------------------------------------------------------------- spans

COleDateTimeSpan::COleDateTimeSpan(double days) : m_span(days) {
    CheckRange();
}

COleDateTimeSpan::COleDateTimeSpan(std::int32_t days, int hours, int minutes, int seconds) {
    SetDateTimeSpan(days, hours, minutes, seconds);
}

// The parts are simply added, so they may exceed their usual ranges or differ in sign: 1 day and
// -6 hours is 0.75. The status is reset first because CheckRange can set it to invalid but does
// not restore it.
void COleDateTimeSpan::SetDateTimeSpan(std::int32_t days, int hours, int minutes, int seconds) {
    m_span = days + hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
    m_status = valid;
    CheckRange();
}

// The finiteness test is needed for NaN, which passes both comparisons unnoticed. The number
// itself is kept.
void COleDateTimeSpan::CheckRange() {
    if (!std::isfinite(m_span) || m_span > kMaxDays || m_span < -kMaxDays) {
        m_status = invalid;
    }
}

namespace {

// Rounds the whole span before it is split, so the parts carry into each other: 1.999999999 days
// becomes 172800 seconds, shown as 2 days 00:00:00. A span of -1.25 is -108000 seconds and splits
// into -1 day and -6 hours.
std::int64_t SpanSecondsRounded(double days) {
    return static_cast<std::int64_t>(std::llround(days * 86400.0));
}

} // namespace

std::int32_t COleDateTimeSpan::GetDays() const {
    return static_cast<std::int32_t>(SpanSecondsRounded(m_span) / 86400);
}
int COleDateTimeSpan::GetHours() const {
    return static_cast<int>(SpanSecondsRounded(m_span) / 3600 % 24);
}
int COleDateTimeSpan::GetMinutes() const {
    return static_cast<int>(SpanSecondsRounded(m_span) / 60 % 60);
}
int COleDateTimeSpan::GetSeconds() const {
    return static_cast<int>(SpanSecondsRounded(m_span) % 60);
}

// The constructor checks the range of the sum. An operand with status null also makes the result
// invalid, not null.
COleDateTimeSpan COleDateTimeSpan::operator+(const COleDateTimeSpan& other) const {
    COleDateTimeSpan result(m_span + other.m_span);
    if (m_status != valid || other.m_status != valid) {
        result.m_status = invalid;
    }
    return result;
}

COleDateTimeSpan COleDateTimeSpan::operator-(const COleDateTimeSpan& other) const {
    COleDateTimeSpan result(m_span - other.m_span);
    if (m_status != valid || other.m_status != valid) {
        result.m_status = invalid;
    }
    return result;
}

// The status is copied as it stands, null included, so that date minus span can rely on it.
COleDateTimeSpan COleDateTimeSpan::operator-() const {
    COleDateTimeSpan result(-m_span);
    result.m_status = m_status;
    return result;
}

// The doubles are compared exactly, so spans that show the same parts can still be unequal.
bool COleDateTimeSpan::operator==(const COleDateTimeSpan& other) const {
    return m_status == other.m_status && m_span == other.m_span;
}

// ---------------------------------------------------------------- OLE dates

namespace {

// Expects a linear day count, not a stored value. The upper bound is exclusive, so the whole of 31
// December 9999 (day 2958465) is in range.
bool InRange(double linear) {
    return linear >= -657434.0 && linear < 2958466.0;
}

} // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
    SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime COleDateTime::GetCurrentTime() {
    const auto now = static_cast<std::time_t>(platform::GetWallClockSeconds());
    std::tm fields{};
    COleDateTime result;
    if (::localtime_r(&now, &fields) == nullptr) {
        result.m_status = invalid;
        return result;
    }
    result.SetDateTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                       fields.tm_min, fields.tm_sec);
    return result;
}

// The month is tested before DaysInMonth is called. On failure the previous value is lost: it
// becomes 0 with status invalid. On success the whole object is replaced, which also clears an
// earlier bad status.
int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > platform::DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 59) {
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    // The sum is linear and needs folding before it is stored: 29 December 1899 06:00 is -1 + 0.25
    // = -0.75 here and -1.25 once stored.
    const double linear = static_cast<double>(platform::DaysFromCivil(year, month, day)) +
                          (hour * 3600 + minute * 60 + second) / 86400.0;
    *this = FromLinearDays(linear);
    return 0;
}

// Takes the whole part and adds the fraction forwards: -1.25 becomes -1 + 0.25 = -0.75. A raw
// value between -1 and 0 lands on day 0, so -0.25 reads as 0.25. The status is not consulted.
double COleDateTime::ToLinearDays() const {
    if (m_dt >= 0.0) {
        return m_dt;
    }
    const double whole = std::trunc(m_dt);
    return whole - (m_dt - whole);
}

// Folds a linear count into the stored form: -0.75 has floor -1 and fraction 0.25, giving -1.25.
// The result is marked valid without a range check, so operator+ makes that check itself.
COleDateTime COleDateTime::FromLinearDays(double days) {
    COleDateTime result;
    if (days >= 0.0) {
        result.m_dt = days;
    } else {
        const double whole = std::floor(days);
        const double fraction = days - whole;
        result.m_dt = fraction == 0.0 ? whole : whole - fraction;
    }
    return result;
}

// On a false return the output may already be partly overwritten, because the year is checked
// again after the conversion.
bool COleDateTime::GetAsFields(Fields& fields) const {
    if (m_status != valid || !std::isfinite(m_dt)) {
        return false;
    }
    const double linear = ToLinearDays();
    if (!InRange(linear)) {
        return false;
    }
    // Rounding comes before the split into day and time, so 23:59:59.9 moves to midnight of the
    // next day instead of showing a second 60.
    const auto seconds = static_cast<std::int64_t>(std::floor(linear * 86400.0 + 0.5));
    const std::int64_t days = platform::FloorDiv(seconds, 86400);
    const auto secondOfDay = static_cast<int>(seconds - days * 86400);
    platform::CivilFromDays(days, fields.year, fields.month, fields.day);
    // Rounding can carry the last half second of 31 December 9999 into year 10000, although
    // InRange accepted the value.
    if (fields.year > 9999) {
        return false;
    }
    fields.hour = secondOfDay / 3600;
    fields.minute = secondOfDay / 60 % 60;
    fields.second = secondOfDay % 60;
    // 30 December 1899 was a Saturday.
    fields.dayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;
    fields.dayOfYear = static_cast<int>(days - platform::DaysFromCivil(fields.year, 1, 1)) + 1;
    return true;
}

namespace {

// Each call converts the whole value, so code that needs several fields does less work with one
// GetAsFields call.
template <typename Member> int FieldOf(const COleDateTime& value, Member member) {
    COleDateTime::Fields fields;
    return value.GetAsFields(fields) ? fields.*member : -1;
}

} // namespace

int COleDateTime::GetYear() const {
    return FieldOf(*this, &Fields::year);
}
int COleDateTime::GetMonth() const {
    return FieldOf(*this, &Fields::month);
}
int COleDateTime::GetDay() const {
    return FieldOf(*this, &Fields::day);
}
int COleDateTime::GetHour() const {
    return FieldOf(*this, &Fields::hour);
}
int COleDateTime::GetMinute() const {
    return FieldOf(*this, &Fields::minute);
}
int COleDateTime::GetSecond() const {
    return FieldOf(*this, &Fields::second);
}
int COleDateTime::GetDayOfWeek() const {
    return FieldOf(*this, &Fields::dayOfWeek);
}
int COleDateTime::GetDayOfYear() const {
    return FieldOf(*this, &Fields::dayOfYear);
}

// Adding to the stored number directly would go wrong before 1900. For -1.25 plus half a day, the
// linear sum is -0.25, stored as -1.75, or 29 December 18:00. A result out of range keeps its
// number but is marked invalid.
COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const {
    if (m_status != valid || span.GetStatus() != COleDateTimeSpan::valid) {
        COleDateTime result;
        result.m_status = invalid;
        return result;
    }
    const double linear = ToLinearDays() + span.GetTotalDays();
    COleDateTime result = FromLinearDays(linear);
    if (!InRange(linear)) {
        result.m_status = invalid;
    }
    return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const {
    return *this + (-span);
}

// The span's constructor can also mark the difference invalid when it exceeds kMaxDays.
COleDateTimeSpan COleDateTime::operator-(const COleDateTime& other) const {
    COleDateTimeSpan result(ToLinearDays() - other.ToLinearDays());
    if (m_status != valid || other.m_status != valid) {
        result.SetStatus(COleDateTimeSpan::invalid);
    }
    return result;
}

bool COleDateTime::operator==(const COleDateTime& other) const {
    return m_status == other.m_status && m_dt == other.m_dt;
}

// Stored values do not sort by time before day 0: -1.75 (18:00) is later than -1.25 (06:00) on the
// same day. The status plays no part here or in the comparisons derived from this one.
bool COleDateTime::operator<(const COleDateTime& other) const {
    return ToLinearDays() < other.ToLinearDays();
}

namespace {

// The flags tell ParseDateTime which parts the format fills in; the other parts get defaults.
struct ParsedForm {
    std::string format;
    bool hasDate;
    bool hasTime;
};

// Order decides ambiguous text, because the first form that fits wins. The user's own formats lead
// the dates, so 03/04/2024 is 3 April under a day-first locale format before %m/%d/%Y is tried.
std::vector<ParsedForm> ParserForms(const platform::UserLocaleFormats& formats) {
    std::vector<std::string> dates = {formats.dateFormat, "%d.%m.%Y", "%Y-%m-%d", "%Y/%m/%d",
                                      "%m/%d/%Y",         "%d %B %Y", "%B %d %Y", "%B %d, %Y",
                                      "%d. %B %Y",        "%d-%b-%Y"};
    std::vector<std::string> times = {"%H:%M:%S", "%H:%M", "%I:%M:%S %p", "%I:%M %p",
                                      formats.timeFormat};
    std::vector<ParsedForm> forms;
    if (!formats.dateTimeFormat.empty()) {
        forms.push_back({formats.dateTimeFormat, true, true});
    }
    for (const auto& date : dates) {
        // An empty date joined to a time would accept a bare time as a full date and place it on 1
        // January 1900.
        if (date.empty()) {
            continue;
        }
        forms.push_back({date, true, false});
        for (const auto& time : times) {
            if (!time.empty()) {
                forms.push_back({date + " " + time, true, true});
            }
        }
        forms.push_back({date + "T%H:%M:%S", true, true});
    }
    for (const auto& time : times) {
        if (!time.empty()) {
            forms.push_back({time, false, true});
        }
    }
    return forms;
}

bool OnlySpaceLeft(const char* rest) {
    while (*rest == ' ' || *rest == '\t' || *rest == '\r' || *rest == '\n') {
        ++rest;
    }
    return *rest == '\0';
}

} // namespace

bool COleDateTime::ParseDateTime(std::string_view text) {
    const auto formats = platform::GetUserLocaleFormats();
    // strptime_l needs a terminated string, which a string_view does not promise.
    const std::string input(text);
    if (formats->locale != nullptr && input.find_first_not_of(" \t\r\n") != std::string::npos) {
        for (const auto& form : ParserForms(*formats)) {
            std::tm fields{};
            // A format without a day would otherwise leave day 0, which SetDateTime rejects.
            fields.tm_mday = 1;
            const char* rest =
                ::strptime_l(input.c_str(), form.format.c_str(), &fields, formats->locale);
            // Leftover text rules a form out. For 10:30:15 PM, %H:%M:%S stops before PM and is
            // skipped, so that the 12-hour form can read it as 22:30:15.
            if (rest == nullptr || !OnlySpaceLeft(rest)) {
                continue;
            }
            const int year = form.hasDate ? fields.tm_year + 1900 : 1899;
            const int month = form.hasDate ? fields.tm_mon + 1 : 12;
            const int day = form.hasDate ? fields.tm_mday : 30;
            const int hour = form.hasTime ? fields.tm_hour : 0;
            const int minute = form.hasTime ? fields.tm_min : 0;
            const int second = form.hasTime ? fields.tm_sec : 0;
            // Fields can parse and still be no real date, such as 31.02.2024; the search then goes
            // on with the next form.
            if (SetDateTime(year, month, day, hour, minute, second) == 0) {
                return true;
            }
        }
    }
    m_dt = 0.0;
    m_status = invalid;
    return false;
}

// ---------------------------------------------------------------- CTime

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
    // The day is checked against 31 only; mktime carries the excess over, so 31 April becomes 1
    // May.
    if (year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        throw std::invalid_argument("CTime: calendar field out of range");
    }
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = dst;
    const std::time_t time = std::mktime(&fields);
    // Covers mktime's error value -1 as well as early times. The limit is in UTC: midnight on 1
    // January 1970 in a zone one hour ahead is -3600 and throws.
    if (time < 0) {
        throw std::invalid_argument("CTime: time before 1970");
    }
    m_time = time;
}

CTime CTime::GetCurrentTime() {
    return CTime(platform::GetWallClockSeconds());
}

// The reentrant call writes into the caller's structure, not into a buffer shared between threads.
bool CTime::GetLocalTm(std::tm& fields) const {
    const auto time = static_cast<std::time_t>(m_time);
    return ::localtime_r(&time, &fields) != nullptr;
}

bool CTime::GetGmtTm(std::tm& fields) const {
    const auto time = static_cast<std::time_t>(m_time);
    return ::gmtime_r(&time, &fields) != nullptr;
}

namespace {

// The offset turns the C library's counting into the one shown: tm_year starts at 1900, while
// tm_mon and tm_wday start at 0. It is not added to the failure value -1.
int LocalField(const CTime& time, int std::tm::*member, int offset) {
    std::tm fields{};
    return time.GetLocalTm(fields) ? fields.*member + offset : -1;
}

} // namespace

int CTime::GetYear() const {
    return LocalField(*this, &std::tm::tm_year, 1900);
}
int CTime::GetMonth() const {
    return LocalField(*this, &std::tm::tm_mon, 1);
}
int CTime::GetDay() const {
    return LocalField(*this, &std::tm::tm_mday, 0);
}
int CTime::GetHour() const {
    return LocalField(*this, &std::tm::tm_hour, 0);
}
int CTime::GetMinute() const {
    return LocalField(*this, &std::tm::tm_min, 0);
}
int CTime::GetSecond() const {
    return LocalField(*this, &std::tm::tm_sec, 0);
}
int CTime::GetDayOfWeek() const {
    return LocalField(*this, &std::tm::tm_wday, 1);
}
