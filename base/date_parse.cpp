/*
 * Reads dates, times and time spans from text and converts between the two date-time types and
 * between UTC and local time. Parsing runs in two stages: Analyse handles empty and short texts,
 * prefix and sign, then Classify finds the first row that fits and returns a ParsedText.
 * ParseDateTime and ParseDateTimeToTime each turn that into their own type, taking missing parts
 * from the given current time. Both catch standard exceptions from these steps and report them as
 * failure. The zone conversions work on whole seconds since 1970 and add the fraction back at the
 * end.
 */
#include "base/date_parse.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/regexp.h"
#include "base/text.h"
#include "platform/text_encoding.h"

namespace {

enum class FormKind { Empty, TooShort, Now, DateTime, TimeOfDay, Span, Management, Platform };

// Left makes Classify skip the row with the minute offset, so that such a text goes on to the
// platform parser.
enum class ManagementForm { Included, Left };

// kind decides which members count: the calendar fields for DateTime and Management, only hour to
// second for TimeOfDay and Span, sign for Span, minutes for Management, and rest for Platform.
struct ParsedText {
    FormKind kind = FormKind::Platform;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Rows whose year the seconds-based parser checks against 1900.
    bool yearChecked = false;
    int sign = 0;
    int minutes = 0;
    std::string rest;
};

ParsedText Form(FormKind kind) {
    ParsedText parsed;
    parsed.kind = kind;
    return parsed;
}

ParsedText DateTimeForm(int year, int month, int day, int hour, int minute, int second,
                        bool yearChecked = false) {
    ParsedText parsed = Form(FormKind::DateTime);
    parsed.year = year;
    parsed.month = month;
    parsed.day = day;
    parsed.hour = hour;
    parsed.minute = minute;
    parsed.second = second;
    parsed.yearChecked = yearChecked;
    return parsed;
}

// Two-digit years: 69 becomes 2069, 70 becomes 1970, and 100 or more stays as written.
int WindowA(int year) {
    if (year < 70) {
        return year + 2000;
    }
    if (year < 100) {
        return year + 1900;
    }
    return year;
}

// 89 becomes 2089, while 90 and above stay as written. The row using this sets yearChecked, so
// ParseDateTimeToTime turns down a year left at 95.
int WindowB(int year) {
    return year < 90 ? year + 2000 : year;
}

// The forms' patterns, compiled once per thread (a match keeps its state in
// the expression, so each thread has its own).
enum class Pattern {
    Digits,
    IsoDateTime,
    DottedDateTime,
    DottedDate,
    Time,
    Management,
    TimeWithSeconds,
    TimeWithoutSeconds
};

CRegExp& Expression(Pattern pattern) {
    // Indexed by the value of Pattern, so the entries must stay in the order of that enumeration.
    thread_local CRegExp expressions[] = {
        CRegExp("^[0-9]+$"),
        CRegExp("^[0-9]+\\-[0-9]+\\-[0-9]+[- ][0-9]+\\:[0-9]+\\:[0-9]+(\\.[0-9]+)?$"),
        CRegExp("^[0-9]+\\.[0-9]+\\.?([0-9]+)? +[0-9]+\\:[0-9]+(\\:[0-9]+)?$"),
        CRegExp("^[0-9]+\\.[0-9]+\\.?([0-9]+)?$"),
        CRegExp("^[0-9]+\\:[0-9]+(\\:[0-9]+)?$"),
        CRegExp("^[0-9]+\\.[0-9]+[-+][0-9]+$"),
        CRegExp("^([0-9]+)\\:([0-9]+)\\:([0-9]+)$"),
        CRegExp("^([0-9]+)\\:([0-9]+)$"),
    };
    return expressions[static_cast<int>(pattern)];
}

bool Matches(Pattern pattern, const std::string& text) {
    return Expression(pattern).Match(text);
}

// Tries the rows of the form table on the prepared text.
ParsedText Classify(const std::string& text, int sign, int currentYear, ManagementForm management) {
    ParsedText parsed;
    const char* input = text.c_str();
    // Every number is read with at most 9 characters, so that a longer one
    // cannot overflow into a small value; it makes its row fall short.
    int f[8] = {};

    // The pattern makes sure of digits alone, as %d would also take signs and blanks. All six
    // numbers are needed: "20240131" yields three and goes on to the platform parser.
    if (Matches(Pattern::Digits, text) && std::sscanf(input, "%04d%02d%02d%02d%02d%02d", &f[0],
                                                      &f[1], &f[2], &f[3], &f[4], &f[5]) == 6) {
        return DateTimeForm(f[0], f[1], f[2], f[3], f[4], f[5], true);
    }
    // The form with "-" before the hour must be tried first: the blank in the second format also
    // matches nothing, so "2024-01-31-12:30:00" would be read there with hour -12. A fraction of a
    // second is allowed by the pattern but not read.
    if (Matches(Pattern::IsoDateTime, text) &&
        (std::sscanf(input, "%9d-%9d-%9d-%9d:%9d:%9d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) ==
             6 ||
         std::sscanf(input, "%9d-%9d-%9d %9d:%9d:%9d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) ==
             6)) {
        return DateTimeForm(f[0], f[1], f[2], f[3], f[4], f[5], true);
    }
    if (Matches(Pattern::DottedDateTime, text)) {
        // The day comes first here. With seconds the year goes through WindowA, without them
        // through WindowB: "1.2.80 10:00:00" is in 1980, "1.2.80 10:00" in 2080.
        if (std::sscanf(input, "%9d.%9d.%9d %9d:%9d:%9d", &f[0], &f[1], &f[2], &f[3], &f[4],
                        &f[5]) == 6) {
            return DateTimeForm(WindowA(f[2]), f[1], f[0], f[3], f[4], f[5]);
        }
        // No year, as in "31.1. 10:20:30". The attempt before has already put the 10 into f[2],
        // which is why this row leaves f[2] alone.
        if (std::sscanf(input, "%9d.%9d. %9d:%9d:%9d", &f[0], &f[1], &f[3], &f[4], &f[5]) == 5) {
            return DateTimeForm(currentYear, f[1], f[0], f[3], f[4], f[5]);
        }
        if (std::sscanf(input, "%9d.%9d.%9d %9d:%9d", &f[0], &f[1], &f[2], &f[3], &f[4]) == 5) {
            return DateTimeForm(WindowB(f[2]), f[1], f[0], f[3], f[4], 0, true);
        }
        if (std::sscanf(input, "%9d.%9d. %9d:%9d", &f[0], &f[1], &f[3], &f[4]) == 4) {
            return DateTimeForm(currentYear, f[1], f[0], f[3], f[4], 0);
        }
    }
    if (Matches(Pattern::DottedDate, text)) {
        if (std::sscanf(input, "%9d.%9d.%9d", &f[0], &f[1], &f[2]) == 3) {
            return DateTimeForm(WindowA(f[2]), f[1], f[0], 0, 0, 0);
        }
        // sscanf counts the numbers, not the closing dot, so "31.1" passes like "31.1."; both mean
        // midnight in the current year.
        if (std::sscanf(input, "%9d.%9d.", &f[0], &f[1]) == 2) {
            return DateTimeForm(currentYear, f[1], f[0], 0, 0, 0);
        }
    }
    if (Matches(Pattern::Time, text)) {
        int scanned = std::sscanf(input, "%9d:%9d:%9d", &f[3], &f[4], &f[5]);
        if (scanned != 3) {
            f[5] = 0;
            // A time without seconds is raised to a count of 3 to share the block below, with 0
            // seconds.
            scanned = std::sscanf(input, "%9d:%9d", &f[3], &f[4]) == 2 ? 3 : 0;
        }
        if (scanned == 3) {
            // "10:20" is a time of today, "+10:20" a distance from now. This is the only row that
            // looks at the sign; elsewhere it has been removed from the text and has no effect.
            parsed.kind = sign == 0 ? FormKind::TimeOfDay : FormKind::Span;
            parsed.hour = f[3];
            parsed.minute = f[4];
            parsed.second = f[5];
            parsed.sign = sign;
            return parsed;
        }
    }
    // The last number takes its sign along: "20240102120000.000000-060" gives minutes = -60. The
    // six digits after the dot must be there but are not used.
    if (management == ManagementForm::Included && Matches(Pattern::Management, text) &&
        std::sscanf(input, "%04d%02d%02d%02d%02d%02d.%06d%9d", &f[0], &f[1], &f[2], &f[3], &f[4],
                    &f[5], &f[6], &f[7]) == 8) {
        parsed = DateTimeForm(f[0], f[1], f[2], f[3], f[4], f[5]);
        parsed.kind = FormKind::Management;
        parsed.minutes = f[7];
        return parsed;
    }
    // No row fitted. The platform parser gets the prepared text, without "DT#" or the leading
    // sign.
    parsed.kind = FormKind::Platform;
    parsed.rest = text;
    return parsed;
}

// The steps before the form table: empty and short texts, "DT#", trimming
// and the sign.
ParsedText Analyse(std::string_view original, int currentYear, ManagementForm management) {
    std::string text(original);
    if (IsEmptyText(text)) {
        return Form(FormKind::Empty);
    }
    // Counts characters rather than bytes, and before trimming, so surrounding blanks count as
    // well.
    if (platform::Utf8Length(text) <= 2) {
        return Form(FormKind::TooShort);
    }
    int sign = 0;
    // After "DT#" the text is taken as it stands: no trimming, no sign, and NOW only in capitals.
    if (text.compare(0, 3, "DT#") == 0) {
        text.erase(0, 3);
        if (text == "NOW") {
            return Form(FormKind::Now);
        }
    } else {
        TrimText(text);
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            sign = text.front() == '+' ? 1 : -1;
            text.erase(0, 1);
        }
    }
    return Classify(text, sign, currentYear, management);
}

// The parts may exceed their clock range: 36 hours make 1.5 days.
double SpanDays(int hours, int minutes, int seconds) {
    return hours / 24.0 + minutes / 1440.0 + seconds / 86400.0;
}

bool IsValid(const COleDateTime& value) {
    return value.GetStatus() == COleDateTime::valid;
}

// The CTime of the value's local calendar fields; none when the
// seconds-based type cannot hold them.
std::optional<CTime> TimeFromLocalFields(const COleDateTime& value) {
    COleDateTime::Fields fields;
    // Years before 1900 are turned down here, before CTime is tried.
    if (!value.GetAsFields(fields) || fields.year < 1900) {
        return std::nullopt;
    }
    try {
        // The constructor's invalid_argument becomes "no value", so that DateTimeToTime can answer
        // with 0 instead of throwing.
        return CTime(fields.year, fields.month, fields.day, fields.hour, fields.minute,
                     fields.second);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

} // namespace

COleDateTime MakeDateTime(int year, int month, int day, int hour, int minute, int second) {
    COleDateTime value(year, month, day, hour, minute, second);
    COleDateTime::Fields fields;
    // Reading the fields back catches dates that do not exist: if the type turned 31 April into 1
    // May, the month would differ and the value be marked invalid.
    if (!value.GetAsFields(fields) || fields.year != year || fields.month != month ||
        fields.day != day || fields.hour != hour || fields.minute != minute ||
        fields.second != second) {
        value.SetStatus(COleDateTime::invalid);
    }
    return value;
}

bool ParseDateTime(std::string_view text, COleDateTime& result) {
    return ParseDateTime(text, result, COleDateTime::GetCurrentTime());
}

bool ParseDateTime(std::string_view text, COleDateTime& result, const COleDateTime& now) {
    // Set first, because the empty and NOW forms return it as the answer and the short form leaves
    // it behind with false. Other failures may leave an invalid value instead.
    result = now;
    try {
        const ParsedText parsed = Analyse(text, now.GetYear(), ManagementForm::Included);
        switch (parsed.kind) {
        case FormKind::Empty:
        case FormKind::Now:
            return true;
        case FormKind::TooShort:
            return false;
        case FormKind::DateTime:
            result = MakeDateTime(parsed.year, parsed.month, parsed.day, parsed.hour, parsed.minute,
                                  parsed.second);
            break;
        case FormKind::TimeOfDay:
            // Only the clock time comes from the text; the day is that of now, even if the time
            // has already passed.
            result = MakeDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), parsed.hour,
                                  parsed.minute, parsed.second);
            break;
        case FormKind::Span: {
            const COleDateTimeSpan span(SpanDays(parsed.hour, parsed.minute, parsed.second));
            result = parsed.sign > 0 ? now + span : now - span;
            break;
        }
        case FormKind::Management:
            // The offset is added with its sign: 12:00 with -060 gives 11:00, the UTC time for a
            // zone one hour east. This undoes what FormatWmiDateTime writes.
            result = MakeDateTime(parsed.year, parsed.month, parsed.day, parsed.hour, parsed.minute,
                                  parsed.second) +
                     COleDateTimeSpan(parsed.minutes / 1440.0);
            break;
        case FormKind::Platform: {
            COleDateTime platformValue;
            const bool parsedOk = platformValue.ParseDateTime(parsed.rest);
            result = platformValue;
            return parsedOk;
        }
        }
        // A form that fits but whose fields make no date-time is a failure.
        return IsValid(result);
    } catch (const std::exception&) {
        result = now;
        return false;
    }
}

bool ParseDateTimeToTime(std::string_view text, CTime& result) {
    return ParseDateTimeToTime(text, result, CTime::GetCurrentTime());
}

bool ParseDateTimeToTime(std::string_view text, CTime& result, CTime now) {
    result = now;
    try {
        // ManagementForm::Left keeps Classify from returning the Management kind, so that case
        // below is not reached through this call.
        const ParsedText parsed = Analyse(text, now.GetYear(), ManagementForm::Left);
        switch (parsed.kind) {
        case FormKind::Empty:
        case FormKind::Now:
            return true;
        case FormKind::TooShort:
            return false;
        case FormKind::DateTime:
            // Only rows marked yearChecked are tested here; for the others the year goes straight
            // to CTime.
            if (parsed.yearChecked && parsed.year < 1900) {
                return false;
            }
            result = CTime(parsed.year, parsed.month, parsed.day, parsed.hour, parsed.minute,
                           parsed.second);
            return true;
        case FormKind::TimeOfDay:
            result = CTime(now.GetYear(), now.GetMonth(), now.GetDay(), parsed.hour, parsed.minute,
                           parsed.second);
            return true;
        case FormKind::Span: {
            const CTimeSpan span(std::int64_t{parsed.hour} * 3600 + parsed.minute * 60 +
                                 parsed.second);
            result = parsed.sign > 0 ? now + span : now - span;
            return true;
        }
        case FormKind::Management:
            break;
        case FormKind::Platform: {
            COleDateTime platformValue;
            if (!platformValue.ParseDateTime(parsed.rest)) {
                return false;
            }
            // The platform parser gives a COleDateTime, which may hold dates CTime cannot; such a
            // date counts as a failure and result stays at now.
            const auto converted = TimeFromLocalFields(platformValue);
            if (!converted) {
                return false;
            }
            result = *converted;
            return true;
        }
        }
        return false;
    } catch (const std::exception&) {
        result = now;
        return false;
    }
}

bool ParseTimeText(std::string_view text, std::int32_t& hour, std::int32_t& minute,
                   std::int32_t& second) {
    // Cleared before anything else: an empty text succeeds as 0:00:00, and a failure also leaves
    // zeros.
    hour = minute = second = 0;
    const std::string input(text);
    if (IsEmptyText(input)) {
        return true;
    }
    CRegExp& withSeconds = Expression(Pattern::TimeWithSeconds);
    // The groups live in the thread's shared expression, so they must be read before it matches
    // again. Base 10 keeps "08" from being taken as octal. The numbers come back as written:
    // "25:70" gives hour 25 and minute 70.
    if (withSeconds.Match(input)) {
        hour = TextToLong(withSeconds.GetSubMatch(1), 10);
        minute = TextToLong(withSeconds.GetSubMatch(2), 10);
        second = TextToLong(withSeconds.GetSubMatch(3), 10);
        return true;
    }
    CRegExp& withoutSeconds = Expression(Pattern::TimeWithoutSeconds);
    if (withoutSeconds.Match(input)) {
        hour = TextToLong(withoutSeconds.GetSubMatch(1), 10);
        minute = TextToLong(withoutSeconds.GetSubMatch(2), 10);
        return true;
    }
    return false;
}

CTime DateTimeToTime(const COleDateTime& value) {
    // 0 stands for a value CTime cannot hold, the same 0 that FormatLocaleTime shows as an empty
    // text.
    return TimeFromLocalFields(value).value_or(CTime(0));
}

COleDateTime TimeToDateTime(CTime time) {
    std::tm fields{};
    if (!time.GetLocalTm(fields)) {
        COleDateTime invalid;
        invalid.SetStatus(COleDateTime::invalid);
        return invalid;
    }
    // The local clock reading is carried over unchanged, with no shift to UTC; DateTimeToTime
    // reads it as local time again.
    return MakeDateTime(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, fields.tm_hour,
                        fields.tm_min, fields.tm_sec);
}

namespace {

constexpr double kUnixEpochDays = 25569.0; // 1 January 1970 as an OLE date

// The value as whole seconds since 1970 and the fraction of a second.
bool SplitSeconds(const COleDateTime& value, std::int64_t& whole, double& fraction) {
    if (value.GetStatus() != COleDateTime::valid) {
        return false;
    }
    const double seconds = (value.ToLinearDays() - kUnixEpochDays) * 86400.0;
    if (!std::isfinite(seconds)) {
        return false;
    }
    // A value less than a microsecond below a whole second counts as that second: 99.9999999 gives
    // 100. The fraction would then be slightly negative, so it is held at 0.
    const double floored = std::floor(seconds + 1e-6);
    whole = static_cast<std::int64_t>(floored);
    fraction = std::max(0.0, seconds - floored);
    return true;
}

COleDateTime FromFields(const std::tm& fields, double fraction) {
    // The day count of DaysFromCivil is used directly as the linear day number, and the clock time
    // is added as a part of a day.
    const double linear =
        static_cast<double>(
            platform::DaysFromCivil(fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday)) +
        (fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec + fraction) / 86400.0;
    return COleDateTime::FromLinearDays(linear);
}

} // namespace

COleDateTime UtcToLocalDateTime(const COleDateTime& value) {
    std::int64_t whole = 0;
    double fraction = 0.0;
    if (!SplitSeconds(value, whole, fraction)) {
        return value;
    }
    const auto time = static_cast<std::time_t>(whole);
    std::tm local{};
    // The offset is the one in force at that moment, so summer and winter dates are shifted
    // differently. If the conversion fails, the value goes back unchanged.
    if (::localtime_r(&time, &local) == nullptr) {
        return value;
    }
    return FromFields(local, fraction);
}

COleDateTime LocalToUtcDateTime(const COleDateTime& value) {
    std::int64_t whole = 0;
    double fraction = 0.0;
    if (!SplitSeconds(value, whole, fraction)) {
        return value;
    }
    // The local calendar fields of the value, as if they were UTC, then
    // asked of the time-zone database for the moment they name.
    const auto asUtc = static_cast<std::time_t>(whole);
    std::tm fields{};
    if (::gmtime_r(&asUtc, &fields) == nullptr) {
        return value;
    }
    // gmtime_r has set this to 0, which would make mktime read summer times as standard time,
    // usually an hour off; -1 lets it decide from the zone's rules.
    fields.tm_isdst = -1;
    const std::time_t moment = std::mktime(&fields);
    std::tm utc{};
    if (::gmtime_r(&moment, &utc) == nullptr) {
        return value;
    }
    // Zone offsets are applied to whole seconds, so the fraction split off at the start still
    // belongs to the result.
    return FromFields(utc, fraction);
}

COleDateTimeSpan SecondsToDateTimeSpan(std::uint32_t seconds) {
    // 90061 seconds give 1 day and a rest of 3661, which splits into 1 hour, 1 minute and 1
    // second.
    const std::uint32_t days = seconds / 86400;
    const std::uint32_t rest = seconds % 86400;
    return COleDateTimeSpan(days + (rest / 3600) / 24.0 + (rest / 60 % 60) / 1440.0 +
                            (rest % 60) / 86400.0);
}

CTimeSpan SecondsToTimeSpan(std::uint32_t seconds) {
    // Widened to 64 bits first, so counts above 2147483647 stay positive.
    return CTimeSpan(std::int64_t{seconds});
}

bool IsValidDateTime(const COleDateTime& value) {
    // The value 0 counts as "no date" although its status is valid. FormatLocaleDateTime relies on
    // this and lets 0 through itself when only a time is wanted.
    return value.GetStatus() == COleDateTime::valid && value.GetValue() != 0.0;
}
