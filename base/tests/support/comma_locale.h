// A user locale whose decimal separator is a comma (de_DE, compiled into the
// build tree with the other test locales), chosen through LOCPATH and
// LC_NUMERIC while a CommaLocaleScope lives.
#pragma once

#include <optional>

#include "platform/tests/support/scoped_environment.h"

class CommaLocaleScope {
public:
    CommaLocaleScope();
    CommaLocaleScope(const CommaLocaleScope&) = delete;
    CommaLocaleScope& operator=(const CommaLocaleScope&) = delete;

    // False when the build has no compiled locale.
    [[nodiscard]] bool IsActive() const { return m_active; }

private:
    std::optional<ScopedEnvironmentVariable> m_locpath;
    std::optional<ScopedEnvironmentVariable> m_numeric;
    std::optional<ScopedEnvironmentVariable> m_all;
    bool m_active = false;
};
