/*
 * Turns the user locale's date and time pictures into one regular expression, splits a pattern
 * text into parts with it, and searches forward for a time whose written form fits those parts.
 * ParseLocaleDateTime builds the expression and reports the parts as flags and texts.
 * NextMatchingTime takes both and narrows the search from days to minutes to seconds, testing
 * candidates through MatchesLocalePattern, which writes the time with FormatLocaleTime and
 * compares the two texts. No state is kept here between calls, so a pattern is read by the locale
 * formats in force at that moment.
 */
#include "base/locale_patterns.h"

#include <ctime>

#include "base/date_format.h"
#include "base/regexp.h"
#include "base/text.h"
#include "platform/text_encoding.h"
#include "platform/user_locale.h"

namespace {

constexpr const char* kDigitsOrAsk = "[0-9\\?]";
constexpr const char* kDigitsOrAskRun = "[0-9\\?]+";

// Needs pos inside the picture; the result is then at least 1, which is what moves the loops of
// the callers forward. In "dd.MM" the run at 0 is 2 and the run at 2 is 1.
std::size_t RunLength(std::string_view picture, std::size_t pos) {
    std::size_t end = pos;
    while (end < picture.size() && picture[end] == picture[pos]) {
        ++end;
    }
    return end - pos;
}

// A literal character of the picture as it must stand in the expression.
void AppendLiteral(std::string& expression, char c) {
    // These characters have a meaning in a regular expression, so the dot of "dd.MM" must be
    // escaped or it would match any character.
    if (std::string_view("\\.()[]*+?^$|").find(c) != std::string_view::npos) {
        expression += '\\';
    }
    expression += c;
}

// Quoted text of a picture ('...', '' for one quote) as literal characters.
std::size_t AppendQuoted(std::string_view picture, std::size_t pos, std::string& expression) {
    ++pos;
    while (pos < picture.size()) {
        if (picture[pos] == '\'') {
            if (pos + 1 < picture.size() && picture[pos + 1] == '\'') {
                AppendLiteral(expression, '\'');
                pos += 2;
                continue;
            }
            return pos + 1;
        }
        AppendLiteral(expression, picture[pos++]);
    }
    return pos;
}

// The short date picture as an expression: day and month numbers and the
// year become digit runs (one letter: one digit), names are dropped.
std::string DateExpression(std::string_view picture) {
    std::string expression;
    std::size_t pos = 0;
    while (pos < picture.size()) {
        const char c = picture[pos];
        if (c == '\'') {
            pos = AppendQuoted(picture, pos, expression);
            continue;
        }
        const std::size_t run = RunLength(picture, pos);
        if (c == 'd' || c == 'M') {
            // Three or more letters stand for a name, which adds nothing to the expression, while
            // the literals around it are still added.
            if (run <= 2) {
                expression += run == 1 ? kDigitsOrAsk : kDigitsOrAskRun;
            }
        } else if (c == 'y') {
            expression += run == 1 ? kDigitsOrAsk : kDigitsOrAskRun;
        } else {
            // The whole run is consumed at once below, so a repeated literal has to be added once
            // for each of its characters.
            for (std::size_t i = 0; i < run; ++i) {
                AppendLiteral(expression, c);
            }
        }
        pos += run;
    }
    return expression;
}

// The time picture as an expression; the seconds and the separator before
// them form an optional group. An AM/PM designator matches letters.
std::string TimeExpression(std::string_view picture) {
    std::string expression;
    std::size_t pos = 0;
    // Length of the expression just after the last time element; whatever is added behind it is
    // the separator in front of the next one.
    std::size_t lastElementEnd = 0;
    while (pos < picture.size()) {
        const char c = picture[pos];
        if (c == '\'') {
            pos = AppendQuoted(picture, pos, expression);
            continue;
        }
        const std::size_t run = RunLength(picture, pos);
        if (c == 'h' || c == 'H' || c == 'm') {
            expression += run == 1 ? kDigitsOrAsk : kDigitsOrAskRun;
            lastElementEnd = expression.size();
        } else if (c == 's') {
            // Moves the separator already written into the optional group. With "HH:mm:ss" the
            // colon after the minutes is cut off again and comes back inside the group, so both
            // "08:00" and "08:00:30" match. This is the only capturing group a picture adds, and
            // ParseLocaleDateTime counts on that for its group numbers.
            const std::string separator = expression.substr(lastElementEnd);
            expression.resize(lastElementEnd);
            expression += "(" + separator + (run == 1 ? kDigitsOrAsk : kDigitsOrAskRun) + ")?";
            lastElementEnd = expression.size();
        } else if (c == 't') {
            expression += "[A-Za-z\\.]*";
            lastElementEnd = expression.size();
        } else {
            for (std::size_t i = 0; i < run; ++i) {
                AppendLiteral(expression, c);
            }
        }
        pos += run;
    }
    return expression;
}

// Compares code point by code point up to the end of the shorter text.
bool MatchesWritten(std::string_view pattern, std::string_view written) {
    std::size_t p = 0;
    std::size_t w = 0;
    while (p < pattern.size() && w < written.size()) {
        const char32_t expected = platform::DecodeUtf8(pattern, p);
        const char32_t actual = platform::DecodeUtf8(written, w);
        if (expected != U'?' && expected != actual) {
            return false;
        }
    }
    return true;
}

// Flags that share a bit with this mask make NextMatchingTime advance by whole days and start from
// midnight.
constexpr unsigned kDayParts = 0x1F;

// The same time of day on the next calendar day (days differ in length at
// the changes of daylight-saving time).
CTime NextDay(CTime time) {
    std::tm fields{};
    if (!time.GetLocalTm(fields)) {
        return time + CTimeSpan(86400);
    }
    // mktime normalises a day past the end of the month, so 31 January plus one, day 32, becomes 1
    // February. The negative tm_isdst makes it work out daylight-saving time anew for that day.
    fields.tm_mday += 1;
    fields.tm_isdst = -1;
    return CTime(static_cast<std::int64_t>(std::mktime(&fields)));
}

} // namespace

unsigned ParseLocaleDateTime(std::string_view text, std::vector<std::string>* parts) {
    const std::string input(text);
    if (IsEmptyText(input)) {
        return 0;
    }
    const auto formats = platform::GetUserLocaleFormats();
    // Each part and each space between parts is optional, but their order is fixed: weekday, week,
    // date, time. The anchors make the whole text count, so extra characters at either end mean no
    // match. Groups 1 to 4 are these parts and group 5 is the seconds inside the time.
    const std::string expression = "^([A-Za-z]+)? ?(\\([0-9\\?]+\\))? ?(" +
                                   DateExpression(formats->shortDatePicture) + ")? ?(" +
                                   TimeExpression(formats->timePicture) + ")?$";
    CRegExp pattern(expression);
    if (!pattern.Match(input)) {
        return 0;
    }
    const std::string weekday = pattern.GetSubMatch(1);
    const std::string week = pattern.GetSubMatch(2);
    const std::string date = pattern.GetSubMatch(3);
    const std::string time = pattern.GetSubMatch(4);
    const std::string seconds = pattern.GetSubMatch(5);
    unsigned flags = 0;
    if (!week.empty()) {
        flags |= kDatePartIsoWeek;
    }
    if (!weekday.empty()) {
        flags |= kDatePartWeekday;
    }
    if (!date.empty()) {
        flags |= kDatePartDate;
    }
    if (!time.empty()) {
        flags |= kDatePartHour | kDatePartMinute;
    }
    if (!seconds.empty()) {
        flags |= kDatePartSecond;
    }
    // The order differs from that of the groups: week comes before weekday. NextMatchingTime reads
    // the entries by index, and nothing is appended on the early returns above.
    if (parts != nullptr) {
        parts->push_back(week);
        parts->push_back(weekday);
        parts->push_back(date);
        // The seconds close the time, so only that end is cut off.
        parts->push_back(time.substr(0, time.size() - seconds.size()));
        parts->push_back(seconds.empty() ? std::string() : time);
    }
    return flags;
}

bool IsLocaleDateTimeText(std::string_view text) {
    return IsEmptyText(std::string(text)) || ParseLocaleDateTime(text) != 0;
}

bool MatchesLocalePattern(CTime time, std::string_view pattern, unsigned flags) {
    if (flags == 0) {
        flags = ParseLocaleDateTime(pattern);
        // A pattern that is not recognised sets no condition and so matches every time. Callers
        // that need to tell the two apart must look at the flags first.
        if (flags == 0) {
            return true;
        }
    }
    return MatchesWritten(pattern, FormatLocaleTime(time, flags));
}

CTime NextMatchingTime(CTime start, std::string_view pattern) {
    std::vector<std::string> parts;
    const unsigned flags = ParseLocaleDateTime(pattern, &parts);
    // Must come before the entries are read, because an unrecognised pattern leaves the list
    // empty.
    if (flags == 0) {
        return start;
    }
    const std::string& weekPart = parts[0];
    const std::string& weekdayPart = parts[1];
    const std::string& datePart = parts[2];
    const std::string& timePart = parts[3];
    const std::string& secondsPart = parts[4];

    CTime candidate;
    // Starting one step past the start keeps the start itself from being found again; with a day
    // part the search begins on the following day.
    if ((flags & kDayParts) != 0) {
        candidate = start + CTimeSpan(86400);
    } else if ((flags & (kDatePartHour | kDatePartMinute)) != 0) {
        candidate = start + CTimeSpan(60);
    } else {
        candidate = start + CTimeSpan(1);
    }
    std::tm fields{};
    if (!candidate.GetLocalTm(fields)) {
        return CTime(0);
    }
    // Midnight lets the minute search below run through the found day from its beginning.
    if ((flags & kDayParts) != 0) {
        fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    } else {
        if ((flags & kDatePartHour) == 0) {
            fields.tm_hour = 0;
        }
        if ((flags & kDatePartMinute) == 0) {
            fields.tm_min = 0;
        }
        if ((flags & kDatePartSecond) == 0) {
            fields.tm_sec = 0;
        }
    }
    fields.tm_isdst = -1;
    candidate = CTime(static_cast<std::int64_t>(std::mktime(&fields)));

    // One budget for both day searches: days spent on finding the week or weekday are no longer
    // available for the date.
    int daySteps = 731;
    if ((flags & (kDatePartIsoWeek | kDatePartWeekday)) != 0) {
        auto dayFails = [&] {
            return ((flags & kDatePartIsoWeek) != 0 &&
                    !MatchesLocalePattern(candidate, weekPart, kDatePartIsoWeek)) ||
                   ((flags & kDatePartWeekday) != 0 &&
                    !MatchesLocalePattern(candidate, weekdayPart, kDatePartWeekday));
        };
        while (daySteps > 0 && dayFails()) {
            candidate = NextDay(candidate);
            --daySteps;
        }
    }
    if ((flags & kDatePartDate) != 0) {
        while (daySteps > 0 && !MatchesLocalePattern(candidate, datePart, kDatePartDate)) {
            candidate = NextDay(candidate);
            --daySteps;
        }
    }
    if ((flags & (kDatePartHour | kDatePartMinute)) != 0) {
        // 2881 is two days of 1440 minutes plus one, so offsets 0 to 2880 are tested here.
        for (int steps = 2881; steps > 0 && !MatchesLocalePattern(candidate, timePart,
                                                                  kDatePartHour | kDatePartMinute);
             --steps) {
            candidate += CTimeSpan(60);
        }
    }
    if ((flags & kDatePartSecond) != 0) {
        for (int steps = 121;
             steps > 0 && !MatchesLocalePattern(candidate, secondsPart, kDatePartTime); --steps) {
            candidate += CTimeSpan(1);
        }
    }
    // The loops test parts one by one and may also end because their steps ran out, so only this
    // comparison with the whole pattern decides whether the candidate is a result.
    if (!MatchesLocalePattern(candidate, pattern, 0)) {
        return CTime(0);
    }
    return candidate;
}
