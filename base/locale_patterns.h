// Locale date-time patterns: texts in the form FormatLocaleDateTime writes
// (abbreviated weekday, ISO week in parentheses, the user locale's short
// date and time) in which "?" stands for any digit, such as "Mo 08:00" for
// every Monday at 08:00 or "??.??.???? 08:00" for every day. The functions
// recognise such texts, tell which parts they hold, test a time against
// them and find the next time that matches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ole_date.h"

// The part flags of the text (those of FormatLocaleDateTime), 0 when it is
// not such a text. With `parts`, five texts are appended: week, weekday,
// date, time without its seconds, time with its seconds (empty without).
[[nodiscard]] unsigned ParseLocaleDateTime(std::string_view text,
                                           std::vector<std::string>* parts = nullptr);
// TRUE for an empty text and for a text with at least one part.
[[nodiscard]] bool IsLocaleDateTimeText(std::string_view text);
// The time written with the flags (0: the pattern's own) compared with the
// pattern character by character up to the shorter end, "?" matching any.
[[nodiscard]] bool MatchesLocalePattern(CTime time, std::string_view pattern, unsigned flags);
// The first time after `start` that matches: searched for at most two
// years of days, two days of minutes and two minutes of seconds; CTime 0
// when none is found, `start` itself when the pattern is not recognised.
[[nodiscard]] CTime NextMatchingTime(CTime start, std::string_view pattern);
