/*
 * Turns date-time values and durations into text. Most date functions first ask the value for its
 * calendar fields and give an empty text, or 0 for a week number, when there are none; the pattern
 * form shows zero fields instead. Two routes lead to the fields: rounding to the second, or
 * cutting to the millisecond where milliseconds are shown. CTime values are either broken down as
 * local time or converted by TimeToDateTime and sent through the same code. Locale forms join
 * their parts with blanks, and the duration forms all end in FormatDurationWords.
 */
#include "base/date_format.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/date_parse.h"
#include "base/text.h"
#include "platform/user_locale.h"

namespace {

// The milliseconds stay 0 unless CutMoment fills them; the fields then belong to the second in
// which those milliseconds lie.
struct Moment {
    COleDateTime::Fields fields;
    int milliseconds = 0;
};

// The value's fields rounded to the nearest second.
bool RoundedMoment(const COleDateTime& value, Moment& moment) {
    return value.GetAsFields(moment.fields);
}

// The value cut to whole milliseconds: the fields of the second it lies in.
// A few microseconds of floating-point noise below a millisecond count as
// that millisecond.
bool CutMoment(const COleDateTime& value, Moment& moment) {
    if (value.GetStatus() != COleDateTime::valid || !std::isfinite(value.GetValue())) {
        return false;
    }
    // The 0.01 is in milliseconds: a value that arithmetic left 0.005 ms short of .250 still gives
    // 250. floor, unlike a cast, also moves values before day zero to the earlier millisecond.
    const double totalMs = std::floor(value.ToLinearDays() * 86400000.0 + 0.01);
    const double seconds = std::floor(totalMs / 1000.0);
    // Both numbers are floored, so the difference lies between 0 and 999 even for negative totals.
    moment.milliseconds = static_cast<int>(totalMs - seconds * 1000.0);
    // Only the whole second is converted back, so the rounding in GetAsFields cannot carry .999
    // into the next second.
    return COleDateTime::FromLinearDays(seconds / 86400.0).GetAsFields(moment.fields);
}

// "%0*d" without the formatter: every output form is made of these.
void AppendDigits(std::string& text, int value, int width) {
    // Ten digits are the most a 32-bit magnitude needs; sign and zeros go straight into the text.
    char reversed[12];
    int count = 0;
    // Negating as unsigned is defined even for the smallest int, whose positive value an int
    // cannot hold.
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        reversed[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        text += '-';
    }
    // The minus sign counts towards the width, as in printf: -5 with width 4 gives "-005". A
    // number wider than the width is written in full.
    for (int length = count + (value < 0 ? 1 : 0); length < width; ++length) {
        text += '0';
    }
    while (count > 0) {
        text += reversed[--count];
    }
}

std::string Digits(int value, int width) {
    std::string text;
    AppendDigits(text, value, width);
    return text;
}

// "YYYY-MM-DD hh:mm:ss".
std::string IsoText(int year, int month, int day, int hour, int minute, int second) {
    std::string text;
    text.reserve(23);
    AppendDigits(text, year, 4);
    text += '-';
    AppendDigits(text, month, 2);
    text += '-';
    AppendDigits(text, day, 2);
    text += ' ';
    AppendDigits(text, hour, 2);
    text += ':';
    AppendDigits(text, minute, 2);
    text += ':';
    AppendDigits(text, second, 2);
    return text;
}

// %U, %W and %w as the standard library counts them, from the calendar
// fields themselves, so that they hold for every date of the range and not
// only for those the seconds-based time can carry.
std::string WeekField(const COleDateTime::Fields& f, char field) {
    const int weekday = f.dayOfWeek - 1; // 0 = Sunday
    const int dayOfYear = f.dayOfYear - 1;
    switch (field) {
    case 'U': // weeks starting on Sunday; days before the first Sunday are week 0
        // With 1 January on a Wednesday (weekday 3) that day gives (0 + 7 - 3) / 7 + 1 = 1, and
        // Sunday 5 January gives (4 + 7 - 0) / 7 + 1 = 2.
        return Digits((dayOfYear + 7 - weekday) / 7 + 1, 2);
    case 'W': // weeks starting on Monday
        // (weekday + 6) % 7 renumbers the days so that Monday is 0 and Sunday 6. With 1 January on
        // a Wednesday that day is week 00, and Monday 6 January gives (5 + 7 - 0) / 7 = 1.
        return Digits((dayOfYear + 7 - (weekday + 6) % 7) / 7, 2);
    default:
        return Digits(weekday, 1);
    }
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The short date picture reduced to the date parts asked for.
std::string DatePicture(std::string picture, unsigned parts) {
    auto removeAll = [&picture](char letter) {
        std::string kept;
        for (const char c : picture) {
            if (c != letter) {
                kept += c;
            }
        }
        picture = kept;
    };
    if ((parts & kDatePartYear) == 0) {
        removeAll('y');
    }
    if ((parts & kDatePartDay) == 0) {
        removeAll('d');
    }
    // Removing a letter leaves its separator behind, so everything before the first and after the
    // last letter is cut off: "dd.MM.yyyy" without the year becomes "dd.MM." and then "dd.MM".
    // Separators between the remaining letters stay.
    std::size_t first = 0;
    while (first < picture.size() && !IsAsciiLetter(picture[first])) {
        ++first;
    }
    std::size_t last = picture.size();
    while (last > first && !IsAsciiLetter(picture[last - 1])) {
        --last;
    }
    return picture.substr(first, last - first);
}

constexpr std::size_t kMaxDateText = 99;
constexpr std::size_t kMaxTimeText = 19;

void AppendPart(std::string& text, const std::string& part, std::size_t limit) {
    // A part over the limit is left out whole, not shortened. Returning before the blank is added
    // keeps a missing part from leaving a double or leading blank.
    if (part.empty() || part.size() > limit) {
        return;
    }
    if (!text.empty()) {
        text += ' ';
    }
    text += part;
}

std::string FormatLocaleParts(const COleDateTime& value, unsigned parts) {
    COleDateTime::Fields f;
    if (!value.GetAsFields(f)) {
        return {};
    }
    // Fetched once, so that weekday, date and time of one text come from the same set of formats.
    const auto formats = platform::GetUserLocaleFormats();
    std::string text;
    if ((parts & kDatePartWeekday) != 0) {
        // The picture functions take the weekday with 0 for Sunday, while the fields count from 1.
        AppendPart(
            text,
            platform::FormatDatePicture("ddd", f.year, f.month, f.day, f.dayOfWeek - 1, *formats),
            kMaxDateText);
    }
    if ((parts & kDatePartIsoWeek) != 0) {
        AppendPart(text, FormatText("(%02d)", GetIsoWeekNumberOle(value)), kMaxDateText);
    }
    if ((parts & kDatePartDate) != 0) {
        AppendPart(text,
                   platform::FormatDatePicture(DatePicture(formats->shortDatePicture, parts),
                                               f.year, f.month, f.day, f.dayOfWeek - 1, *formats),
                   kMaxDateText);
    }
    // One of the hour, minute or second flags is enough to bring in the time; only the second flag
    // changes its form.
    if ((parts & kDatePartTime) != 0) {
        const auto seconds = (parts & kDatePartSecond) != 0 ? platform::TimePictureSeconds::Show
                                                            : platform::TimePictureSeconds::Omit;
        AppendPart(text,
                   platform::FormatTimePicture(formats->timePicture, f.hour, f.minute, f.second,
                                               seconds, *formats),
                   kMaxTimeText);
    }
    return text;
}

// ISO week of a day given by its year, day of year (1-366) and the weekday
// of 1 January (1 = Sunday).
int IsoWeek(int year, int dayOfYear) {
    const int days = dayOfYear - 1;
    const int januaryFirst = COleDateTime(year, 1, 1, 0, 0, 0).GetDayOfWeek();
    if (januaryFirst < 1) {
        return 0;
    }
    // k - 3 is how many days 1 January lies after the Monday of week 1: 0 for Monday up to 3 for
    // Thursday, and -3 to -1 for Friday to Sunday, when week 1 starts only after it.
    const int k = (januaryFirst + 1) % 7;
    const int numerator = days + k - 3;
    // Integer division cuts towards zero, so negative numerators are shifted by 6 to round down.
    // Friday 1 January gives -3, (-3 - 6) / 7 = -1, and so week 0.
    const int week = (numerator >= 0 ? numerator / 7 : (numerator - 6) / 7) + 1;
    // Week 0 means the day belongs to the last week of the year before. 1 January 2021 is asked
    // again as day 366 of 2020: (365 + 5 - 3) / 7 + 1 = 53. A 31 December cannot give week 0
    // itself, so the recursion goes one level deep.
    if (week == 0) {
        const COleDateTime lastOfPrevious(year - 1, 12, 31, 0, 0, 0);
        return lastOfPrevious.GetStatus() == COleDateTime::valid
                   ? IsoWeek(year - 1, lastOfPrevious.GetDayOfYear())
                   : 0;
    }
    if (week == 53) {
        // 31 December on Sunday to Wednesday belongs to week 1 of the next year.
        const int lastDay = COleDateTime(year, 12, 31, 0, 0, 0).GetDayOfWeek();
        if (lastDay >= 1 && lastDay <= 4) {
            return 1;
        }
    }
    return week;
}

constexpr const char* kGermanDurationWords =
    "Jahr,Jahre,Monat,Monate,Woche,Wochen,Tag,Tage,Stunde,Stunden,Minute,Minuten,Sekunde,Sekunden";

// Index, flag bit and word pair go together: unit i has bit 1 << i and the words 2i + 1 (singular)
// and 2i + 2 (plural). A change of order must be made in the kDuration flags and the word list
// too.
constexpr std::int64_t kUnitSeconds[7] = {
    365LL * 86400, 30LL * 86400, 7LL * 86400, 86400, 3600, 60, 1};

} // namespace

std::string FormatDateTimePattern(std::string_view pattern, const COleDateTime& value) {
    Moment moment;
    const bool cut = pattern.find("%s") != std::string_view::npos;
    const bool known = cut ? CutMoment(value, moment) : RoundedMoment(value, moment);
    if (!known) {
        // Clears whatever a failed conversion may have left; CutMoment, for one, sets the
        // milliseconds before its last step can fail.
        moment = Moment{};
    }
    const COleDateTime::Fields& f = moment.fields;
    std::string text;
    text.reserve(pattern.size() + 8);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c != '%' || i + 1 >= pattern.size()) {
            text += c;
            continue;
        }
        const char field = pattern[++i];
        switch (field) {
        case 'Y':
            AppendDigits(text, f.year, 4);
            break;
        case 'y':
            AppendDigits(text, f.year % 100, 2);
            break;
        case 'm':
            AppendDigits(text, f.month, 2);
            break;
        case 'd':
            AppendDigits(text, f.day, 2);
            break;
        case 'H':
            AppendDigits(text, f.hour, 2);
            break;
        case 'I':
            // The 12-hour clock has no 0: hours 0 and 12 both show 12, and hour 13 shows 01.
            AppendDigits(text, f.hour % 12 == 0 ? 12 : f.hour % 12, 2);
            break;
        case 'M':
            AppendDigits(text, f.minute, 2);
            break;
        case 'S':
            AppendDigits(text, f.second, 2);
            break;
        case 's':
            AppendDigits(text, moment.milliseconds, 3);
            break;
        case 'U':
        case 'W':
        case 'w':
            // Zero fields have no weekday to count from, so an invalid value leaves these fields
            // out instead of showing zeros.
            if (known) {
                text += WeekField(f, field);
            }
            break;
        // Listed so that they vanish; the default branch would write the letter itself.
        case 'A':
        case 'a':
        case 'B':
        case 'b':
        case 'c':
        case 'j':
        case 'p':
        case 'X':
        case 'x':
        case 'Z':
        case 'z':
            break;
        default:
            text += field;
            break;
        }
    }
    return text;
}

std::string FormatDateTimePattern(std::string_view pattern, CTime time) {
    // A time without local fields arrives as an invalid value and so shows zero fields. CTime
    // counts whole seconds, so %s gives 000.
    return FormatDateTimePattern(pattern, TimeToDateTime(time));
}

int GetIsoWeekNumber(CTime time) {
    std::tm fields{};
    if (!time.GetLocalTm(fields)) {
        return 0;
    }
    // tm_yday starts at 0, IsoWeek expects 1 for 1 January.
    return IsoWeek(fields.tm_year + 1900, fields.tm_yday + 1);
}

int GetIsoWeekNumberOle(const COleDateTime& value) {
    COleDateTime::Fields fields;
    if (!value.GetAsFields(fields)) {
        return 0;
    }
    return IsoWeek(fields.year, fields.dayOfYear);
}

std::string FormatIsoDateTime(const COleDateTime& value) {
    COleDateTime::Fields f;
    if (!value.GetAsFields(f)) {
        return {};
    }
    return IsoText(f.year, f.month, f.day, f.hour, f.minute, f.second);
}

std::string FormatIsoDateTime(CTime time) {
    std::tm f{};
    if (!time.GetLocalTm(f)) {
        return {};
    }
    return IsoText(f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec);
}

std::string FormatIsoDateTimeMs(const COleDateTime& value) {
    Moment moment;
    if (!CutMoment(value, moment)) {
        return {};
    }
    const COleDateTime::Fields& f = moment.fields;
    std::string text = IsoText(f.year, f.month, f.day, f.hour, f.minute, f.second);
    text += '.';
    AppendDigits(text, moment.milliseconds, 3);
    return text;
}

std::string FormatIsoDate(const COleDateTime& value) {
    COleDateTime::Fields f;
    if (!value.GetAsFields(f)) {
        return {};
    }
    return FormatText("%04d-%02d-%02d", f.year, f.month, f.day);
}

std::string FormatWmiDateTime(const COleDateTime& value) {
    COleDateTime::Fields f;
    if (!value.GetAsFields(f)) {
        return {};
    }
    ::tzset();
    // `timezone`: seconds west of UTC in standard time, which is the bias.
    const long bias = ::timezone / 60;
    // The sign is written apart because %03ld would count it as one of the three places. One hour
    // east of UTC, timezone is -3600, the bias -60 and the ending "-060".
    return FormatText("%04d%02d%02d%02d%02d%02d.000000%c%03ld", f.year, f.month, f.day, f.hour,
                      f.minute, f.second, bias >= 0 ? '+' : '-', std::labs(bias));
}

std::string FormatLocaleDateTime(const COleDateTime& value, unsigned parts) {
    // 0 is midnight of 30 December 1899 and stands for "no date" here, yet it is a proper time of
    // day, so it is shown as midnight when only the time is wanted.
    const bool empty = value.GetStatus() == COleDateTime::valid && value.GetValue() == 0.0;
    if (!IsValidDateTime(value) && !(empty && (parts & kDatePartDate) == 0)) {
        return {};
    }
    return FormatLocaleParts(value, parts);
}

std::string FormatLocaleTime(CTime time, unsigned parts) {
    if (time.GetTime() == 0) {
        return {};
    }
    return FormatLocaleParts(TimeToDateTime(time), parts);
}

std::string GetWeekdayName(const COleDateTime& value, std::string_view names) {
    const int dayOfWeek = value.GetDayOfWeek(); // 1 = Sunday
    if (dayOfWeek < 1) {
        return {};
    }
    if (names.empty()) {
        return platform::GetUserLocaleFormats()->dayNames[static_cast<std::size_t>(dayOfWeek - 1)];
    }
    // The list starts with Monday: Sunday (1) becomes field 7, Monday (2) field 1, Saturday (7)
    // field 6.
    const int field = dayOfWeek == 1 ? 7 : dayOfWeek - 1;
    return GetToken(names, field, ',', Quotes::On);
}

std::string FormatDurationWords(std::int64_t seconds, unsigned units, std::string_view words) {
    // A negative duration is treated as zero.
    std::int64_t remaining = seconds < 0 ? 0 : seconds;
    const std::string_view list = words.empty() ? std::string_view(kGermanDurationWords) : words;
    std::string text;
    bool written = false;
    for (int unit = 0; unit < 7; ++unit) {
        const unsigned bit = 1u << unit;
        if ((units & bit) == 0) {
            continue;
        }
        // A unit that was not asked for leaves its share in the remainder, so the next smaller one
        // takes it. 93784 seconds in days, hours and minutes give 1, 2 and 3; the last 4 seconds
        // are dropped.
        const std::int64_t count = remaining / kUnitSeconds[unit];
        remaining %= kUnitSeconds[unit];
        units &= ~bit;
        // A zero is written only when nothing precedes it and no smaller unit is still to come, as
        // in "0 Sekunden". The mask keeps bits beyond the seven units from counting as units to
        // come.
        if (count == 0 && (written || (units & 0x7F) != 0)) {
            continue;
        }
        if (written) {
            text += ", ";
        }
        if (count == 1) {
            text += "1 " + GetToken(list, 2 * unit + 1, ',', Quotes::On);
        } else {
            text += FormatText("%lld ", static_cast<long long>(count)) +
                    GetToken(list, 2 * unit + 2, ',', Quotes::On);
        }
        written = true;
    }
    return text;
}

std::string FormatDurationText(const COleDateTimeSpan& span, unsigned units,
                               std::string_view words) {
    if (span.GetStatus() != COleDateTimeSpan::valid) {
        return {};
    }
    const double seconds = span.GetTotalSeconds();
    // Rounds to the nearest second, since a span held as a fraction of days may come out as
    // 3599.9999 instead of 3600.
    const auto whole = static_cast<std::int64_t>(seconds < 0 ? seconds - 0.5 : seconds + 0.5);
    return FormatDurationWords(whole, units, words);
}

std::string FormatDurationText(CTimeSpan span, unsigned units, std::string_view words) {
    return FormatDurationWords(span.GetTotalSeconds(), units, words);
}
