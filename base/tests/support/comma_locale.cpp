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
    m_locpath.emplace("LOCPATH", MOLTRANE_TEST_LOCALE_DIR);
    m_numeric.emplace("LC_NUMERIC", kCommaLocale);
    m_all.emplace("LC_ALL");
    m_all->Unset();
    m_active = true;
}
