/*
 * Reads an INI-format modem list into memory and answers lookups by section and key. Load splits
 * the file into section names and a flat list of entries, each carrying its section; Get searches
 * that list in file order, and GetString and GetFlag add a fallback on top. Each Load discards the
 * former contents first, so a failed one leaves an empty list and an error text.
 */
#include "server/setup/modem_list.h"

#include <fstream>
#include <iterator>

#include "base/text.h"

namespace {

std::string TrimBlanks(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

// Checks one character at a time and cuts before the first that is broken or incomplete. "Grün" in
// Latin-1 has the byte FC for "ü", which cannot start a character, so "Gr" remains.
std::string ValidUtf8Prefix(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            break;
        }
        // The text ends in the middle of a character; checking first also keeps the loop below
        // within the text.
        if (at + length > text.size()) {
            break;
        }
        bool valid = true;
        for (std::size_t n = 1; n < length; ++n) {
            valid = valid && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80;
        }
        // Overlong forms, surrogates and code points above U+10FFFF.
        const auto second = length > 1 ? static_cast<unsigned char>(text[at + 1]) : 0;
        valid = valid && !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second > 0x9F) &&
                !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second > 0x8F);
        if (!valid) {
            break;
        }
        at += length;
    }
    return text.substr(0, at);
}

std::string CModemList::PathIn(const std::string& folder) {
    if (folder.empty()) {
        // Without this an empty folder would give "/ModemLst.dat", a file in the root directory.
        return {};
    }
    return folder.back() == '/' ? folder + kFileName : folder + "/" + kFileName;
}

bool CModemList::Load(const std::string& path) {
    m_names.clear();
    m_entries.clear();
    m_error.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        m_error = "Die Datei " + path + " kann nicht gelesen werden.";
        return false;
    }
    std::string content;
    content.reserve(64 * 1024);
    char buffer[64 * 1024];
    // The last read usually comes up short and fails, yet has delivered bytes; gcount keeps them.
    // A file of 70000 bytes arrives as 65536 and then 4464.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        content.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (content.size() > kMaxFileSize) {
            m_error = "Die Datei " + path + " ist zu groß für eine Modemliste.";
            return false;
        }
    }
    std::string section;
    bool inSection = false;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        start = end + 1;
        // The file is opened as binary, so lines ending in CR LF still carry the CR.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            m_names.push_back(ValidUtf8Prefix(section));
            inSection = true;
            continue;
        }
        const std::string trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') {
            // A section line with a blank after it opens no section of its own
            // either: its keys would land in the one before.
            if (!trimmed.empty() && trimmed.front() == '[') {
                inSection = false;
            }
            continue;
        }
        // Only the first "=" separates, so a value may contain more: "Init=AT+FCLASS=2" gives the
        // key "Init" and the value "AT+FCLASS=2".
        const auto equals = trimmed.find('=');
        if (!inSection || equals == std::string::npos) {
            continue;
        }
        // Blanks are trimmed before the quotes are removed, so blanks inside the quotes belong to
        // the value. Only one pair of quotes is taken off.
        std::string value = TrimBlanks(trimmed.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        m_entries.push_back(
            {section, TrimBlanks(trimmed.substr(0, equals)), ValidUtf8Prefix(value)});
    }
    return true;
}

// With duplicate sections the search goes on to the next one if the first lacks the key. An empty
// value counts as found.
std::optional<std::string> CModemList::Get(const std::string& section,
                                           const std::string& key) const {
    for (const Entry& entry : m_entries) {
        if (EqualsIgnoringCase(entry.section, section) && EqualsIgnoringCase(entry.key, key)) {
            return entry.value;
        }
    }
    return std::nullopt;
}

std::string CModemList::GetString(const std::string& section, const std::string& key,
                                  const std::string& fallback) const {
    return Get(section, key).value_or(fallback);
}

// The fallback applies only when the key is missing; "GSM=0" is off even if the fallback is true.
bool CModemList::GetFlag(const std::string& section, const std::string& key, bool fallback) const {
    const std::optional<std::string> value = Get(section, key);
    return value ? TextToLong(*value, 10) != 0 : fallback;
}
