// The texts into which the system writes dates, times and durations: the
// library's own "%" patterns (protocol time stamps, script and database
// literals), the fixed ISO-like forms of logs, databases and XML, the
// management-interface form, the user locale's display forms (and the
// time stamp of every log line), ISO 8601 week numbers, weekday names and
// durations in words (German unit words by default).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ole_date.h"

// Part flags of the locale forms.
inline constexpr unsigned kDatePartYear = 0x01;
inline constexpr unsigned kDatePartMonth = 0x02;
inline constexpr unsigned kDatePartDay = 0x04;
inline constexpr unsigned kDatePartDate = 0x07;
inline constexpr unsigned kDatePartIsoWeek = 0x08;
inline constexpr unsigned kDatePartWeekday = 0x10;
inline constexpr unsigned kDatePartHour = 0x20;
inline constexpr unsigned kDatePartMinute = 0x40;
inline constexpr unsigned kDatePartSecond = 0x80;
inline constexpr unsigned kDatePartTime = 0xE0;
// Date with year and time with seconds (231): the time stamp of every log
// line, status texts and the dates of replies.
inline constexpr unsigned kDatePartDateTime = kDatePartDate | kDatePartTime;
// Month, day and time with seconds, no year (230): list lines and the
// readable form of the call log.
inline constexpr unsigned kDatePartDayTime = kDatePartMonth | kDatePartDay | kDatePartTime;

// Unit flags of the duration texts: bit i for unit i.
inline constexpr unsigned kDurationYears = 0x01;
inline constexpr unsigned kDurationMonths = 0x02;
inline constexpr unsigned kDurationWeeks = 0x04;
inline constexpr unsigned kDurationDays = 0x08;
inline constexpr unsigned kDurationHours = 0x10;
inline constexpr unsigned kDurationMinutes = 0x20;
inline constexpr unsigned kDurationSeconds = 0x40;

// The pattern with its fields filled: %Y %y %m %d %H %I %M %S (rounded to
// the second) %s (milliseconds) %U (Sunday weeks, plus 1) %W (Monday weeks)
// %w (weekday, 0 = Sunday); %A %a %B %b %c %j %p %X %x %Z %z give nothing,
// "%" before any other character gives that character, a final "%" stays.
// With %s in the pattern every field shows the time cut to milliseconds.
// An invalid value shows zero fields.
[[nodiscard]] std::string FormatDateTimePattern(std::string_view pattern,
                                                const COleDateTime& value);
[[nodiscard]] std::string FormatDateTimePattern(std::string_view pattern, CTime time);

// ISO 8601 week number 1 to 53; 0 for a value without calendar fields.
[[nodiscard]] int GetIsoWeekNumber(CTime time);
[[nodiscard]] int GetIsoWeekNumberOle(const COleDateTime& value);

// "%04d-%02d-%02d %02d:%02d:%02d"; empty for an invalid value.
[[nodiscard]] std::string FormatIsoDateTime(const COleDateTime& value);
[[nodiscard]] std::string FormatIsoDateTime(CTime time);
// The same with ".%03d" milliseconds, the value cut to milliseconds.
[[nodiscard]] std::string FormatIsoDateTimeMs(const COleDateTime& value);
// "%04d-%02d-%02d".
[[nodiscard]] std::string FormatIsoDate(const COleDateTime& value);
// "yyyymmddhhmmss.000000" with the sign and three digits of the zone's
// standard bias (minutes from local standard time to UTC): read back by
// ParseDateTime it gives UTC outside daylight-saving time.
[[nodiscard]] std::string FormatWmiDateTime(const COleDateTime& value);

// Weekday, "(week)", short date and time of the user's locale, as the part
// flags ask, separated by blanks. Only a valid value other than 0 is shown,
// and 0 when no date part is asked for; a CTime of 0 shows nothing.
[[nodiscard]] std::string FormatLocaleDateTime(const COleDateTime& value, unsigned parts);
[[nodiscard]] std::string FormatLocaleTime(CTime time, unsigned parts);

// With an empty list the locale's full day name; otherwise field 1 (Monday)
// to 7 (Sunday) of the comma-separated list.
[[nodiscard]] std::string GetWeekdayName(const COleDateTime& value, std::string_view names);

// "1 Tag, 2 Stunden": the units the flags ask for, largest first (a year is
// 365 days, a month 30), with the singular and plural words of the list
// ("Jahr,Jahre,Monat,Monate,..."; empty: the German words). A zero
// duration shows its smallest requested unit with 0.
[[nodiscard]] std::string FormatDurationWords(std::int64_t seconds, unsigned units,
                                              std::string_view words);
[[nodiscard]] std::string FormatDurationText(const COleDateTimeSpan& span, unsigned units,
                                             std::string_view words);
[[nodiscard]] std::string FormatDurationText(CTimeSpan span, unsigned units,
                                             std::string_view words);
