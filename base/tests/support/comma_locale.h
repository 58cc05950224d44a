// A user locale whose decimal separator is a comma, for the tests of the
// functions that follow the user's locale. The locale is compiled once per
// test program (ASCII charmap: quick to compile) into a private folder and chosen through LOCPATH
// and LC_NUMERIC while a CommaLocaleScope lives.
#pragma once

#include <optional>
#include <string>

class CommaLocaleScope {
public:
    CommaLocaleScope();
    ~CommaLocaleScope();
    CommaLocaleScope(const CommaLocaleScope&) = delete;
    CommaLocaleScope& operator=(const CommaLocaleScope&) = delete;

    // False when the locale could not be built (no localedef).
    [[nodiscard]] bool IsActive() const { return m_active; }

private:
    struct SavedVariable {
        const char* name;
        std::optional<std::string> value;
    };
    SavedVariable m_saved[3] = {{"LOCPATH", {}}, {"LC_NUMERIC", {}}, {"LC_ALL", {}}};
    bool m_active = false;
};
