// The user's locale for dates and times: the C library's locale data of the
// environment (LC_ALL, else LC_TIME, else LANG; "C" when none is set or the
// locale is not installed), presented the way the system expects the
// national-language support: date and time pictures ("dd.MM.yyyy",
// "HH:mm:ss"), the time separator, day and month names.
//
// The formats are read again whenever the environment names another locale,
// so a process that changes its environment sees the new formats.
#pragma once

#include <array>
#include <clocale>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

struct UserLocaleFormats {
    std::string name;                    // the locale name taken from the environment
    std::string shortDatePicture;        // e.g. "dd.MM.yyyy"
    std::string timePicture;             // e.g. "HH:mm:ss"
    std::string timeSeparator;           // e.g. ":"
    std::array<std::string, 7> dayNames; // Sunday first
    std::array<std::string, 7> abbreviatedDayNames;
    std::array<std::string, 12> monthNames;
    std::array<std::string, 12> abbreviatedMonthNames;
    std::string amDesignator;
    std::string pmDesignator;
    // The C library's own formats (strftime conversions), for parsing.
    std::string dateFormat;
    std::string timeFormat;
    std::string dateTimeFormat;
    locale_t locale = nullptr; // owned; LC_TIME and LC_CTYPE of `name`

    UserLocaleFormats() = default;
    UserLocaleFormats(const UserLocaleFormats&) = delete;
    UserLocaleFormats& operator=(const UserLocaleFormats&) = delete;
    ~UserLocaleFormats();
};

// The name of the user's locale as the environment gives it ("de_DE.UTF-8").
[[nodiscard]] std::string GetUserLocaleName();
// The formats of the user's locale; shared, never changed after creation.
[[nodiscard]] std::shared_ptr<const UserLocaleFormats> GetUserLocaleFormats();

// A strftime format turned into a picture: %d -> dd, %m -> MM, %Y -> yyyy,
// %H -> HH, %M -> mm, %S -> ss, %p -> tt and so on; letters of the format's
// own text are quoted ('x'), conversions without a picture are dropped.
[[nodiscard]] std::string StrftimeToPicture(std::string_view format);

// A date formatted with a picture: d, dd (day), ddd, dddd (day name), M, MM
// (month), MMM, MMMM (month name), y, yy, yyyy (year); text in single quotes
// is literal. `dayOfWeek` is 0 = Sunday.
[[nodiscard]] std::string FormatDatePicture(std::string_view picture, int year, int month, int day,
                                            int dayOfWeek, const UserLocaleFormats& formats);

enum class TimePictureSeconds { Show, Omit };

// A time formatted with a picture: h, hh (12-hour), H, HH, m, mm, s, ss,
// t, tt (AM/PM designator). With Omit the seconds and the separator before
// them are left out.
[[nodiscard]] std::string FormatTimePicture(std::string_view picture, int hour, int minute,
                                            int second, TimePictureSeconds seconds,
                                            const UserLocaleFormats& formats);

} // namespace platform
