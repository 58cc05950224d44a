#include "platform/user_locale.h"

#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <mutex>

namespace platform {

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

std::string LangInfo(nl_item item, locale_t locale) {
    const char* text = nl_langinfo_l(item, locale);
    return text != nullptr ? std::string(text) : std::string();
}

void AppendLiteral(std::string& picture, std::string_view text) {
    for (const char c : text) {
        if (c == '\'') {
            picture += "''";
        } else if (IsAsciiLetter(c)) {
            picture += '\'';
            picture += c;
            picture += '\'';
        } else {
            picture += c;
        }
    }
}

// The separator that follows the hour in a time picture.
std::string TimeSeparatorOf(std::string_view picture) {
    std::size_t pos = picture.find_first_of("Hh");
    if (pos == std::string_view::npos) {
        return ":";
    }
    while (pos < picture.size() && (picture[pos] == 'H' || picture[pos] == 'h')) {
        ++pos;
    }
    std::string separator;
    while (pos < picture.size() && !IsAsciiLetter(picture[pos])) {
        separator += picture[pos++];
    }
    return separator.empty() ? std::string(":") : separator;
}

std::shared_ptr<UserLocaleFormats> LoadFormats(const std::string& name) {
    auto formats = std::make_shared<UserLocaleFormats>();
    formats->name = name;
    formats->locale = ::newlocale(LC_TIME_MASK | LC_CTYPE_MASK, name.c_str(), nullptr);
    if (formats->locale == nullptr) {
        formats->locale = ::newlocale(LC_TIME_MASK | LC_CTYPE_MASK, "C", nullptr);
    }
    if (formats->locale == nullptr) {
        // Out of memory: the built-in C formats.
        formats->dateFormat = "%m/%d/%y";
        formats->timeFormat = "%H:%M:%S";
        formats->dateTimeFormat = "%a %b %e %H:%M:%S %Y";
    } else {
        formats->dateFormat = LangInfo(D_FMT, formats->locale);
        formats->timeFormat = LangInfo(T_FMT, formats->locale);
        formats->dateTimeFormat = LangInfo(D_T_FMT, formats->locale);
        formats->amDesignator = LangInfo(AM_STR, formats->locale);
        formats->pmDesignator = LangInfo(PM_STR, formats->locale);
        for (int i = 0; i < 7; ++i) {
            formats->dayNames[i] = LangInfo(static_cast<nl_item>(DAY_1 + i), formats->locale);
            formats->abbreviatedDayNames[i] =
                LangInfo(static_cast<nl_item>(ABDAY_1 + i), formats->locale);
        }
        for (int i = 0; i < 12; ++i) {
            formats->monthNames[i] = LangInfo(static_cast<nl_item>(MON_1 + i), formats->locale);
            formats->abbreviatedMonthNames[i] =
                LangInfo(static_cast<nl_item>(ABMON_1 + i), formats->locale);
        }
    }
    formats->shortDatePicture = StrftimeToPicture(formats->dateFormat);
    formats->timePicture = StrftimeToPicture(formats->timeFormat);
    if (formats->timePicture.empty()) {
        formats->timePicture = "HH:mm:ss";
    }
    if (formats->shortDatePicture.empty()) {
        formats->shortDatePicture = "MM/dd/yy";
    }
    formats->timeSeparator = TimeSeparatorOf(formats->timePicture);
    return formats;
}

std::size_t RunLength(std::string_view picture, std::size_t pos) {
    std::size_t end = pos;
    while (end < picture.size() && picture[end] == picture[pos]) {
        ++end;
    }
    return end - pos;
}

std::string Number(int value, int width) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*d", width, value);
    return text;
}

// Copies a quoted literal starting at `pos` (the opening quote); '' inside
// quotes or outside them is one quote.
std::size_t CopyQuoted(std::string_view picture, std::size_t pos, std::string& out) {
    ++pos;
    while (pos < picture.size()) {
        if (picture[pos] == '\'') {
            if (pos + 1 < picture.size() && picture[pos + 1] == '\'') {
                out += '\'';
                pos += 2;
                continue;
            }
            return pos + 1;
        }
        out += picture[pos++];
    }
    return pos;
}

} // namespace

UserLocaleFormats::~UserLocaleFormats() {
    if (locale != nullptr) {
        ::freelocale(locale);
    }
}

std::string GetUserLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

std::shared_ptr<const UserLocaleFormats> GetUserLocaleFormats() {
    static std::mutex mutex;
    static std::shared_ptr<const UserLocaleFormats> cached;
    const std::string name = GetUserLocaleName();
    std::lock_guard<std::mutex> lock(mutex);
    if (!cached || cached->name != name) {
        cached = LoadFormats(name);
    }
    return cached;
}

std::string StrftimeToPicture(std::string_view format) {
    std::string picture;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c != '%') {
            AppendLiteral(picture, std::string_view(&format[i], 1));
            continue;
        }
        if (++i >= format.size()) {
            break;
        }
        char conversion = format[i];
        // Flags, widths and the E and O modifiers change nothing here.
        while ((conversion == 'E' || conversion == 'O' || conversion == '-' || conversion == '_' ||
                conversion == '0' || conversion == '^' || conversion == '#' ||
                (conversion >= '1' && conversion <= '9')) &&
               i + 1 < format.size()) {
            conversion = format[++i];
        }
        switch (conversion) {
        case 'd':
            picture += "dd";
            break;
        case 'e':
            picture += "d";
            break;
        case 'm':
            picture += "MM";
            break;
        case 'Y':
            picture += "yyyy";
            break;
        case 'y':
            picture += "yy";
            break;
        case 'b':
        case 'h':
            picture += "MMM";
            break;
        case 'B':
            picture += "MMMM";
            break;
        case 'a':
            picture += "ddd";
            break;
        case 'A':
            picture += "dddd";
            break;
        case 'H':
            picture += "HH";
            break;
        case 'k':
            picture += "H";
            break;
        case 'I':
            picture += "hh";
            break;
        case 'l':
            picture += "h";
            break;
        case 'M':
            picture += "mm";
            break;
        case 'S':
            picture += "ss";
            break;
        case 'p':
        case 'P':
            picture += "tt";
            break;
        case 'T':
            picture += "HH:mm:ss";
            break;
        case 'R':
            picture += "HH:mm";
            break;
        case 'r':
            picture += "hh:mm:ss tt";
            break;
        case 'D':
            picture += "MM/dd/yy";
            break;
        case 'F':
            picture += "yyyy-MM-dd";
            break;
        case 'n':
        case 't':
            picture += ' ';
            break;
        case '%':
            picture += '%';
            break;
        default:
            break;
        }
    }
    return picture;
}

std::string FormatDatePicture(std::string_view picture, int year, int month, int day, int dayOfWeek,
                              const UserLocaleFormats& formats) {
    std::string out;
    std::size_t pos = 0;
    while (pos < picture.size()) {
        const char c = picture[pos];
        if (c == '\'') {
            pos = CopyQuoted(picture, pos, out);
            continue;
        }
        const std::size_t run = RunLength(picture, pos);
        if (c == 'd') {
            if (run == 1) {
                out += Number(day, 1);
            } else if (run == 2) {
                out += Number(day, 2);
            } else if (dayOfWeek >= 0 && dayOfWeek < 7) {
                out +=
                    run == 3 ? formats.abbreviatedDayNames[dayOfWeek] : formats.dayNames[dayOfWeek];
            }
        } else if (c == 'M') {
            if (run == 1) {
                out += Number(month, 1);
            } else if (run == 2) {
                out += Number(month, 2);
            } else if (month >= 1 && month <= 12) {
                out += run == 3 ? formats.abbreviatedMonthNames[month - 1]
                                : formats.monthNames[month - 1];
            }
        } else if (c == 'y') {
            if (run == 1) {
                out += Number(year % 100, 1);
            } else if (run == 2) {
                out += Number(year % 100, 2);
            } else {
                out += Number(year, 4);
            }
        } else {
            out.append(picture.substr(pos, run));
        }
        pos += run;
    }
    return out;
}

std::string FormatTimePicture(std::string_view picture, int hour, int minute, int second,
                              TimePictureSeconds seconds, const UserLocaleFormats& formats) {
    std::string out;
    std::size_t pos = 0;
    // Where the text stood after the last element written, so that omitted
    // seconds take the separator before them along.
    std::size_t lastElementEnd = 0;
    while (pos < picture.size()) {
        const char c = picture[pos];
        if (c == '\'') {
            pos = CopyQuoted(picture, pos, out);
            continue;
        }
        const std::size_t run = RunLength(picture, pos);
        const int width = run >= 2 ? 2 : 1;
        switch (c) {
        case 'h':
            out += Number(hour % 12 == 0 ? 12 : hour % 12, width);
            break;
        case 'H':
            out += Number(hour, width);
            break;
        case 'm':
            out += Number(minute, width);
            break;
        case 's':
            if (seconds == TimePictureSeconds::Omit) {
                out.resize(lastElementEnd);
            } else {
                out += Number(second, width);
            }
            break;
        case 't': {
            const std::string& designator = hour < 12 ? formats.amDesignator : formats.pmDesignator;
            if (run == 1 && !designator.empty()) {
                out += designator.front();
            } else if (run > 1) {
                out += designator;
            }
            break;
        }
        default:
            out.append(picture.substr(pos, run));
            pos += run;
            continue;
        }
        lastElementEnd = out.size();
        pos += run;
    }
    return out;
}

} // namespace platform
