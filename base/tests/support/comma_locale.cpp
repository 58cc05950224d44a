#include "comma_locale.h"

#include <cstdlib>
#include <filesystem>

namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

bool CommaLocaleBuilt() {
    std::error_code error;
    return std::filesystem::exists(
        std::filesystem::path(MOLTRANE_TEST_LOCALE_DIR) / kCommaLocale / "LC_NUMERIC", error);
}

} // namespace

// glibc's newlocale leaks its copy of the LOCPATH search list on every call
// while LOCPATH is set; only these tests set it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

CommaLocaleScope::CommaLocaleScope() {
    if (!CommaLocaleBuilt()) {
        return;
    }
    for (auto& saved : m_saved) {
        if (const char* value = std::getenv(saved.name)) {
            saved.value = value;
        }
    }
    ::setenv("LOCPATH", MOLTRANE_TEST_LOCALE_DIR, 1);
    ::setenv("LC_NUMERIC", kCommaLocale, 1);
    ::unsetenv("LC_ALL");
    m_active = true;
}

CommaLocaleScope::~CommaLocaleScope() {
    if (!m_active) {
        return;
    }
    for (const auto& saved : m_saved) {
        if (saved.value) {
            ::setenv(saved.name, saved.value->c_str(), 1);
        } else {
            ::unsetenv(saved.name);
        }
    }
}
