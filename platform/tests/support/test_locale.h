// Runs a test under one of the locales the build compiled into its own tree
// (de_DE, en_US, en_GB in UTF-8) and a chosen time zone, and puts the
// environment back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/tests/support/scoped_environment.h"

class ScopedTestEnvironment {
public:
    // `locale` such as "de_DE.UTF-8" (empty: leave the locale), `timeZone`
    // such as "Europe/Berlin" (empty: leave the zone).
    explicit ScopedTestEnvironment(const std::string& locale, const std::string& timeZone = "") {
        if (!locale.empty()) {
            m_locpath.Set(MOLTRANE_TEST_LOCALE_DIR);
            m_lcAll.Set(locale);
        }
        if (!timeZone.empty()) {
            m_tz.Set(timeZone);
        }
        ::tzset();
    }

private:
    // Declared first, destroyed last: the zone is re-read after TZ is back.
    struct ZoneReset {
        ~ZoneReset() { ::tzset(); }
    } m_zoneReset;
    ScopedEnvironmentVariable m_locpath{"LOCPATH"};
    ScopedEnvironmentVariable m_lcAll{"LC_ALL"};
    ScopedEnvironmentVariable m_tz{"TZ"};
};

// Whether the zone's data is installed (the zones of tzdata).
inline bool HasTimeZone(const std::string& zone) {
    const char* folder = std::getenv("TZDIR");
    const std::string base = folder != nullptr && *folder != '\0' ? folder : "/usr/share/zoneinfo";
    return ::access((base + "/" + zone).c_str(), R_OK) == 0;
}

// Skips the test, saying why, where the machine lacks the zone.
#define SKIP_WITHOUT_TIME_ZONE(zone)                                                               \
    if (!HasTimeZone(zone)) {                                                                      \
        GTEST_SKIP() << "the time zone " << (zone) << " is not installed on this machine";         \
    }
