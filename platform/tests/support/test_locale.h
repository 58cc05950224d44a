// Runs a test under one of the locales the build compiled into its own tree
// (de_DE, en_US, en_GB in UTF-8) and a chosen time zone, and puts the
// environment back afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class ScopedEnvironmentVariable {
public:
    explicit ScopedEnvironmentVariable(const char* name) : m_name(name) {
        if (const char* value = std::getenv(name)) {
            m_saved = value;
        }
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;
    ~ScopedEnvironmentVariable() {
        if (m_saved) {
            ::setenv(m_name.c_str(), m_saved->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }
    void Set(const std::string& value) { ::setenv(m_name.c_str(), value.c_str(), 1); }

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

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
