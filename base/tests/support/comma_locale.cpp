#include "comma_locale.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// The folder holding the compiled locale, or empty when it could not be made.
std::string BuildCommaLocale() {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder =
        fs::temp_directory_path(error) / ("moltrane-locale-" + std::to_string(::getpid()));
    fs::create_directories(folder, error);
    const fs::path source = folder / "comma.src";
    {
        std::ofstream out(source);
        out << "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
               "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3;3\n"
               "END LC_NUMERIC\n";
    }
    const std::string command = "localedef -c -i '" + source.string() + "' -f ANSI_X3.4-1968 '" +
                                (folder / "xx_COMMA").string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
    if (!fs::exists(folder / "xx_COMMA" / "LC_NUMERIC", error)) {
        return {};
    }
    return folder.string();
}

// Removes the compiled locale when the test program ends.
struct CompiledLocale {
    std::string folder = BuildCommaLocale();
    ~CompiledLocale() {
        std::error_code error;
        if (!folder.empty()) {
            std::filesystem::remove_all(folder, error);
        }
    }
};

const std::string& CommaLocaleFolder() {
    static const CompiledLocale compiled;
    return compiled.folder;
}

} // namespace

// glibc's newlocale leaks its copy of the LOCPATH search list on every call
// while LOCPATH is set; only these tests set it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}

CommaLocaleScope::CommaLocaleScope() {
    const std::string& folder = CommaLocaleFolder();
    if (folder.empty()) {
        return;
    }
    for (auto& saved : m_saved) {
        if (const char* value = std::getenv(saved.name)) {
            saved.value = value;
        }
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    ::setenv("LC_NUMERIC", "xx_COMMA", 1);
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
