/*
 * Reads the country list into two tables indexed by country number and answers lookups from them.
 * Load reads the whole file, walks its lines and passes each usable value to SplitEntry; m_entries
 * takes the result, while m_present records that the number had a value at all. Get looks at one
 * number, GetConsecutive walks both tables from 1, and both return nothing until a Load has
 * succeeded. PathIn, SplitEntry and NationalPrefix are static and need no loaded list.
 */
#include "server/setup/phone_list.h"

#include <fstream>

#include "base/text.h"
#include "base/trace.h"
#include "server/setup/modem_list.h"

namespace {

std::string TrimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsText(const std::string& text) {
    return text.find('\0') == std::string::npos && ValidUtf8Prefix(text).size() == text.size();
}

} // namespace

std::string CPhoneList::PathIn(const std::string& folder) {
    if (folder.empty()) {
        return {};
    }
    return folder.back() == '/' ? folder + kFileName : folder + "/" + kFileName;
}

std::optional<CountryEntry> CPhoneList::SplitEntry(int number, const std::string& value) {
    // The INI reader took one pair of quotes off the whole value: put it back.
    const std::string quoted = "\"" + value + "\"";
    const char separator = quoted.find(',') != std::string::npos ? ',' : ';';
    // More than five fields pass, and the extra ones are ignored.
    if (CountTokens(quoted, separator, Quotes::On) < 5) {
        return std::nullopt;
    }
    CountryEntry entry;
    entry.number = number;
    entry.countryCode = TrimBlanks(GetToken(quoted, 1, separator, Quotes::On));
    entry.name = TrimBlanks(GetToken(quoted, 2, separator, Quotes::On));
    entry.local = TrimBlanks(GetToken(quoted, 3, separator, Quotes::On));
    entry.longDistance = TrimBlanks(GetToken(quoted, 4, separator, Quotes::On));
    entry.international = TrimBlanks(GetToken(quoted, 5, separator, Quotes::On));
    return entry;
}

bool CPhoneList::Load(const std::string& path) {
    // Numbers index the tables directly, so they have kMaxNumber + 1 slots and slot 0 stays
    // unused. Resetting them before the file is opened means a failed Load leaves nothing of an
    // earlier list.
    m_entries.assign(kMaxNumber + 1, std::nullopt);
    m_present.assign(kMaxNumber + 1, false);
    m_loaded = false;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    std::string content;
    char buffer[16 * 1024];
    // The last block is usually short: read then fails but gcount is still above zero, so its
    // bytes are appended and the next round ends the loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (content.size() > kMaxFileSize) {
            TracePrintf("CPhoneList::Load: %s is larger than %zu bytes and is not read\n",
                        path.c_str(), kMaxFileSize);
            return false;
        }
    }
    m_loaded = true;
    bool inCountry = false;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == ';') {
            continue;
        }
        if (trimmed.front() == '[') {
            inCountry = EqualsIgnoringCase(trimmed, "[Country]");
            continue;
        }
        const auto equals = trimmed.find('=');
        if (!inCountry || equals == std::string::npos) {
            continue;
        }
        const std::string key = TrimBlanks(trimmed.substr(0, equals));
        // Exactly three digits, so 049 counts while 49 and 0049 are passed over; this also keeps
        // std::stoi within its range.
        if (key.size() != 3 || !IsDigitsOnly(key.c_str())) {
            continue;
        }
        const int number = std::stoi(key);
        if (number < 1 || number > kMaxNumber) {
            continue;
        }
        std::string value = TrimBlanks(trimmed.substr(equals + 1));
        // Set before the value is checked, so a damaged entry still counts as present and
        // GetConsecutive goes on past it. An empty value counts as no key. With a repeated number
        // the last line decides here, while m_entries keeps the last entry that could be split.
        m_present[static_cast<std::size_t>(number)] = !value.empty();
        if (value.empty()) {
            continue;
        }
        if (line.size() > kMaxLineLength || !IsText(line)) {
            TracePrintf("CPhoneList::Load: %s line %d (country %03d) is %s; the entry is skipped\n",
                        path.c_str(), lineNumber, number,
                        line.size() > kMaxLineLength ? "too long" : "not text");
            continue;
        }
        // Takes off the pair that SplitEntry puts back; the size test keeps a lone quote from
        // serving as both ends.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        std::optional<CountryEntry> entry = SplitEntry(number, value);
        if (!entry) {
            TracePrintf("CPhoneList::Load: %s line %d (country %03d) has not its five fields; "
                        "the entry is skipped\n",
                        path.c_str(), lineNumber, number);
            continue;
        }
        m_entries[static_cast<std::size_t>(number)] = std::move(entry);
    }
    return true;
}

std::optional<CountryEntry> CPhoneList::Get(int number) const {
    if (!m_loaded || number < 1 || number > kMaxNumber) {
        return std::nullopt;
    }
    return m_entries[static_cast<std::size_t>(number)];
}

std::vector<CountryEntry> CPhoneList::GetConsecutive() const {
    std::vector<CountryEntry> entries;
    if (!m_loaded) {
        return entries;
    }
    // With values for 001, 002 and 004 the walk stops at 003, and 004 is reachable through Get
    // alone.
    for (int number = 1; number <= kMaxNumber && m_present[static_cast<std::size_t>(number)];
         ++number) {
        if (const auto& entry = m_entries[static_cast<std::size_t>(number)]) {
            entries.push_back(*entry);
        }
    }
    return entries;
}

// 0FG gives 0. Lower-case letters stay, since the comparison is by exact character.
std::string CPhoneList::NationalPrefix(const std::string& longDistance) {
    std::string prefix;
    for (char c : longDistance) {
        if (c != 'E' && c != 'F' && c != 'G') {
            prefix += c;
        }
    }
    return prefix;
}
