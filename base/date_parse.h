// Date and time parsing: one parser, ParseDateTime, for every date-time text
// that reaches the system (send and shift times of commands, the message
// link, signal definitions, scripts, data sources, dialogs), its twin for
// the seconds-based CTime, and the conversions between the two time types,
// between UTC and local time and from seconds to spans.
//
// Accepted forms, tried in this order (after "DT#" the rest is taken as it
// stands, otherwise the text is trimmed and a leading "+" or "-" taken off):
//   "DT#NOW"                          the current time
//   fourteen digits                   year month day hour minute second
//   2024-01-31 12:00:00[.5], 2024-01-31-12:00:00
//   31.1.[2024] 12:00[:00]            German day.month.[year] with a time
//   31.1.[2024]                       German date at 00:00:00
//   [+|-]h:mm[:ss]                    today at that time, or now plus/minus the span
//   20240131120000.000000+060         the management-interface form
//   anything the platform parser reads (COleDateTime::ParseDateTime)
// Two-digit years: below 70 are 20xx, 70 to 99 are 19xx; a year with a time
// without seconds only maps years below 90 (to 20xx).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ole_date.h"

// FALSE when no form fits, when the text has one or two characters, and
// when the form's fields make no valid date-time (31.2.2024, 25:00); the
// result is then the current time, or the invalid value of the failed
// form. The parser never throws. `now` stands for the current time.
bool ParseDateTime(std::string_view text, COleDateTime& result);
bool ParseDateTime(std::string_view text, COleDateTime& result, const COleDateTime& now);

// The same forms for CTime, without the management-interface form. A day
// beyond the month's end rolls over (31.2.2024 is 2 March); a date the type
// cannot hold (before 1970) gives FALSE and leaves the current time.
bool ParseDateTimeToTime(std::string_view text, CTime& result);
bool ParseDateTimeToTime(std::string_view text, CTime& result, CTime now);

// hours:minutes[:seconds] into three numbers, unchecked (99:99 is 99 and 99);
// an empty text gives TRUE and 0:00:00.
bool ParseTimeText(std::string_view text, std::int32_t& hour, std::int32_t& minute,
                   std::int32_t& second);

// A date-time from local calendar fields, valid only when converting back
// gives the same six fields.
[[nodiscard]] COleDateTime MakeDateTime(int year, int month, int day, int hour, int minute,
                                        int second);

// Through local calendar fields; CTime 0 for a value the seconds-based type
// cannot hold (invalid, before 1970).
[[nodiscard]] CTime DateTimeToTime(const COleDateTime& value);
[[nodiscard]] COleDateTime TimeToDateTime(CTime time);

// UTC to local time and back, each with the offset that holds at the date
// converted (a winter date keeps the winter offset in summer).
[[nodiscard]] COleDateTime UtcToLocalDateTime(const COleDateTime& value);
[[nodiscard]] COleDateTime LocalToUtcDateTime(const COleDateTime& value);

[[nodiscard]] COleDateTimeSpan SecondsToDateTimeSpan(std::uint32_t seconds);
[[nodiscard]] CTimeSpan SecondsToTimeSpan(std::uint32_t seconds);

// TRUE for a valid value other than 0 (0 is the system's empty date).
[[nodiscard]] bool IsValidDateTime(const COleDateTime& value);
