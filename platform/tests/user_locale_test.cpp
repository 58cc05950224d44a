#include "platform/user_locale.h"

#include <gtest/gtest.h>

#include "platform/tests/support/test_locale.h"

namespace {

TEST(UserLocale, StrftimeFormatsBecomePictures) {
    const std::pair<const char*, const char*> cases[] = {
        {"%d.%m.%Y", "dd.MM.yyyy"},     {"%T", "HH:mm:ss"},
        {"%m/%d/%y", "MM/dd/yy"},       {"%r", "hh:mm:ss tt"},
        {"%I:%M:%S %p", "hh:mm:ss tt"}, {"%e %B %Y", "d MMMM yyyy"},
        {"%Hh%M", "HH'h'mm"},           {"%Y-%m-%d %Z", "yyyy-MM-dd "},
        {"it's %Ey", "'i''t''''s' yy"},
    };
    for (const auto& [format, picture] : cases) {
        EXPECT_EQ(platform::StrftimeToPicture(format), picture) << format;
    }
}

TEST(UserLocale, GermanFormatsFromTheLocaleData) {
    ScopedTestEnvironment environment("de_DE.UTF-8");
    const auto formats = platform::GetUserLocaleFormats();
    EXPECT_EQ(formats->shortDatePicture, "dd.MM.yyyy");
    EXPECT_EQ(formats->timePicture, "HH:mm:ss");
    EXPECT_EQ(formats->timeSeparator, ":");
    EXPECT_EQ(formats->abbreviatedDayNames[1], "Mo");
    EXPECT_EQ(formats->dayNames[0], "Sonntag");
    EXPECT_EQ(formats->monthNames[2], "März");

    EXPECT_EQ(platform::FormatDatePicture("dd.MM.yyyy", 2024, 3, 5, 2, *formats), "05.03.2024");
    EXPECT_EQ(platform::FormatDatePicture("ddd, d. MMMM yy", 2024, 3, 5, 2, *formats),
              "Di, 5. März 24");
    EXPECT_EQ(platform::FormatDatePicture("'am' d'.'", 2024, 3, 5, 2, *formats), "am 5.");
    EXPECT_EQ(platform::FormatTimePicture("HH:mm:ss", 8, 5, 9, platform::TimePictureSeconds::Show,
                                          *formats),
              "08:05:09");
    EXPECT_EQ(platform::FormatTimePicture("HH:mm:ss", 8, 5, 9, platform::TimePictureSeconds::Omit,
                                          *formats),
              "08:05");
}

TEST(UserLocale, TwelveHourClockAndChangingLocale) {
    {
        ScopedTestEnvironment environment("en_US.UTF-8");
        const auto formats = platform::GetUserLocaleFormats();
        EXPECT_EQ(formats->timePicture, "hh:mm:ss tt");
        EXPECT_EQ(platform::FormatTimePicture(formats->timePicture, 0, 30, 0,
                                              platform::TimePictureSeconds::Omit, *formats),
                  "12:30 AM");
        EXPECT_EQ(platform::FormatTimePicture("h:mm t", 13, 0, 0,
                                              platform::TimePictureSeconds::Show, *formats),
                  "1:00 P");
    }
    ScopedTestEnvironment environment("not_A_LOCALE");
    const auto formats = platform::GetUserLocaleFormats();
    EXPECT_EQ(formats->timePicture, "HH:mm:ss"); // the C locale's
}

} // namespace
