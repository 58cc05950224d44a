// Reading "QORV.CFG": section "Pivdex", keys Service1 to Service20, read in
// order up to the first missing or empty one.
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "iomanager/io_manager.h"

namespace pivdex {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// One value of an INI file: blanks around it dropped, one pair of enclosing
// double quotes removed; nothing when the file, section or key is missing.
std::optional<std::string> ReadValue(const std::string& path, std::string_view section,
                                     std::string_view key) {
    std::ifstream file(path, std::ios::binary);
    std::string line;
    bool inSection = false;
    while (std::getline(file, line)) {
        const std::string_view text = Trim(line);
        if (!text.empty() && text.front() == '[') {
            const std::size_t close = text.find(']');
            inSection = close != std::string_view::npos &&
                        EqualNoCase(Trim(text.substr(1, close - 1)), section);
            continue;
        }
        const std::size_t equals = text.find('=');
        if (!inSection || equals == std::string_view::npos ||
            !EqualNoCase(Trim(text.substr(0, equals)), key)) {
            continue;
        }
        std::string_view value = Trim(text.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return std::string(value);
    }
    return std::nullopt;
}

} // namespace

void CIoManager::ReadConfiguration() {
    const std::lock_guard lock(m_mutex);
    if (m_folder.empty()) {
        return;
    }
    const std::string path = ConfigurationPath();
    for (int index = 0; index < kServiceCount; ++index) {
        const auto value = ReadValue(path, "Pivdex", "Service" + std::to_string(index + 1));
        if (!value || value->empty()) {
            break;
        }
        m_services[static_cast<std::size_t>(index)].configuredName = *value;
    }
}

} // namespace pivdex
