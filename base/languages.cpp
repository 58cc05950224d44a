/*
 * Translates between table indexes, short names, codes and language ids, and keeps a language
 * choice for each thread. Look-ups by id go through one search that compares the primary language
 * alone, so regional variants share a row. A thread that has set no language gets the
 * environment's locale, read afresh at each query. The window pointer, in contrast, is shared by
 * all threads; the reload functions forward to it and do nothing while it is null.
 */
#include "base/languages.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <optional>

namespace {

struct LanguageRow {
    const char* shortName;
    const char* code;
    const char* isoCode;
    LanguageId id;
};

// A row's position is the index that callers pass in and get back, so reordering rows changes the
// meaning of stored indexes. A row missing at the end would still compile, but with null names.
constexpr std::array<LanguageRow, kLanguageCount> kLanguages = {{
    {"D", "de", "de", 0x407},
    {"GB", "uk", "en", 0x809},
    {"F", "fr", "fr", 0x40C},
    {"I", "it", "it", 0x410},
    {"E", "es", "es", 0xC0A},
    {"NL", "nl", "nl", 0x413},
    {"TR", "tr", "tr", 0x41F},
    {"J", "jp", "jp", 0x411},
    {"RUS", "ru", "ru", 0x419},
    {"RC", "cn", "cn", 0x404},
}};

// Keeps the low 10 bits: 0x807 and 0x407 both become 0x007 and so find the same row.
constexpr LanguageId kPrimaryMask = 0x3FF;

// POSIX locale names and the language ids they stand for; a country the
// table does not list takes the language's default sub-language (1).
struct LocaleLanguage {
    const char* language;
    const char* country; // nullptr: any country
    LanguageId id;
};

// The first match wins, so a language's country rows must stand before its nullptr row: "de_CH"
// gives 0x807, "de_LU" falls through to 0x407.
constexpr LocaleLanguage kLocaleLanguages[] = {
    {"de", "CH", 0x807},    {"de", "AT", 0xC07},    {"de", nullptr, 0x407}, {"en", "GB", 0x809},
    {"en", "AU", 0xC09},    {"en", "CA", 0x1009},   {"en", nullptr, 0x409}, {"fr", "BE", 0x80C},
    {"fr", "CA", 0xC0C},    {"fr", "CH", 0x100C},   {"fr", nullptr, 0x40C}, {"it", "CH", 0x810},
    {"it", nullptr, 0x410}, {"es", "MX", 0x80A},    {"es", nullptr, 0xC0A}, {"nl", "BE", 0x813},
    {"nl", nullptr, 0x413}, {"tr", nullptr, 0x41F}, {"ja", nullptr, 0x411}, {"ru", nullptr, 0x419},
    {"zh", "CN", 0x804},    {"zh", "SG", 0x1004},   {"zh", nullptr, 0x404}, {"pl", nullptr, 0x415},
    {"cs", nullptr, 0x405}, {"da", nullptr, 0x406}, {"el", nullptr, 0x408}, {"fi", nullptr, 0x40B},
    {"hu", nullptr, 0x40E}, {"nb", nullptr, 0x414}, {"no", nullptr, 0x414}, {"pt", "BR", 0x416},
    {"pt", nullptr, 0x816}, {"sv", nullptr, 0x41D}, {"ko", nullptr, 0x412}, {"ar", nullptr, 0x401},
    {"he", nullptr, 0x40D}, {"sk", nullptr, 0x41B}, {"sl", nullptr, 0x424}, {"hr", nullptr, 0x41A},
    {"ro", nullptr, 0x418}, {"bg", nullptr, 0x402}, {"uk", nullptr, 0x422},
};

constexpr LanguageId kEnglishUnitedStates = 0x409;

const LanguageRow* FindRow(LanguageId id) {
    for (const auto& row : kLanguages) {
        if ((row.id & kPrimaryMask) == (id & kPrimaryMask)) {
            return &row;
        }
    }
    return nullptr;
}

LanguageId LanguageOfLocaleName(std::string_view name) {
    // "de_DE.UTF-8@euro": language, "_" country, "." code set, "@" modifier.
    const std::size_t end = name.find_first_of(".@");
    // Without a "." or "@" the end is npos and substr takes the whole name; the same holds for a
    // missing "_" below.
    const std::string_view base = name.substr(0, end);
    const std::size_t underscore = base.find('_');
    const std::string_view language = base.substr(0, underscore);
    const std::string_view country =
        underscore == std::string_view::npos ? std::string_view() : base.substr(underscore + 1);
    for (const auto& entry : kLocaleLanguages) {
        // The comparison is exact in case and length; "C" and "POSIX" match no entry and end as
        // English (United States).
        if (language != entry.language) {
            continue;
        }
        if (entry.country == nullptr || country == entry.country) {
            return entry.id;
        }
    }
    return kEnglishUnitedStates;
}

// Empty until SetThreadLanguage runs on this thread; a new thread does not inherit the choice of
// the one that started it.
thread_local std::optional<LanguageId> t_threadLanguage;
// Not owned: the window must outlive its registration and any call still running through it.
std::atomic<LanguageSwitchWindow*> g_switchWindow{nullptr};

} // namespace

LanguageId GetLanguageId(int index) {
    if (index >= 0 && index < kLanguageCount) {
        return kLanguages[static_cast<std::size_t>(index)].id;
    }
    return GetThreadLanguageId();
}

LanguageId GetLanguageIdByName(std::string_view shortName) {
    for (const auto& row : kLanguages) {
        if (shortName == row.shortName) {
            return row.id;
        }
    }
    return GetThreadLanguageId();
}

int GetLanguageIndex(LanguageId id) {
    const LanguageRow* row = FindRow(id);
    // FindRow returns a pointer into the table itself, so the distance from its start is the
    // index: 0x809 gives 1.
    return row == nullptr ? -1 : static_cast<int>(row - kLanguages.data());
}

std::string GetLanguageName(LanguageId id) {
    const LanguageRow* row = FindRow(id);
    return row == nullptr ? "?" : row->shortName;
}

std::string GetLanguageCode(LanguageId id) {
    const LanguageRow* row = FindRow(id);
    return row == nullptr ? "??" : row->code;
}

std::string GetLanguageIsoCode(LanguageId id) {
    const LanguageRow* row = FindRow(id);
    return row == nullptr ? "" : row->isoCode;
}

LanguageId GetSystemDefaultLanguageId() {
    // The first variable that is set and not empty decides, even if its language is unknown:
    // LC_ALL=C with LANG=de_DE gives English.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return LanguageOfLocaleName(value);
        }
    }
    return kEnglishUnitedStates;
}

LanguageId GetThreadLanguageId() {
    return t_threadLanguage ? *t_threadLanguage : GetSystemDefaultLanguageId();
}

void SetThreadLanguage(int index) {
    // The test for -1 comes first because GetLanguageId would answer it with the thread's present
    // language, as it does for an index such as 12. The result is stored, so later changes to the
    // environment no longer reach this thread.
    t_threadLanguage = index == -1 ? GetSystemDefaultLanguageId() : GetLanguageId(index);
}

void SetLanguageSwitchWindow(LanguageSwitchWindow* window) {
    g_switchWindow.store(window);
}

void RecreateActiveView() {
    // Loaded once, so the test and the call use the same pointer even if another thread replaces
    // it in between.
    if (LanguageSwitchWindow* window = g_switchWindow.load()) {
        window->RecreateActiveView();
    }
}

int ReloadMainMenu(int menuId) {
    LanguageSwitchWindow* window = g_switchWindow.load();
    return window == nullptr ? 0 : window->ReloadMainMenu(menuId);
}

void ReloadFrameTitle() {
    if (LanguageSwitchWindow* window = g_switchWindow.load()) {
        window->ReloadFrameTitle();
    }
}

void SwitchLanguage(int index, int menuId) {
    // Has to come first: the window's methods run on this same thread and then already see the new
    // language. The frame title is left to ReloadFrameTitle.
    SetThreadLanguage(index);
    RecreateActiveView();
    ReloadMainMenu(menuId);
}
