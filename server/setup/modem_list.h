// The list of known modems, ModemLst.dat beside the program: an INI-format
// file whose every section is one modem type; "Standardmodem" holds the
// base values of every modem. The file is read once, whole, by our own
// reader rather than a profile: values are taken whole, a value enclosed
// in double quotes loses them, and a value with bytes that are not UTF-8
// is taken up to the first such byte. Section lines count only when their
// first character is "[" and their last "]" (a blank after the bracket
// drops the line), in file order, duplicates kept.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class CModemList {
public:
    // A larger file is refused: no modem description comes near it.
    static constexpr std::size_t kMaxFileSize = 4 * 1024 * 1024;
    static constexpr const char* kFileName = "ModemLst.dat";
    static constexpr const char* kBaseSection = "Standardmodem";

    // The file in the folder ("" when the folder is empty).
    [[nodiscard]] static std::string PathIn(const std::string& folder);

    // False with a message when the file cannot be read or is too large;
    // the list is then empty.
    bool Load(const std::string& path);
    [[nodiscard]] const std::string& GetError() const { return m_error; }

    // The names of the section lines, in file order.
    [[nodiscard]] const std::vector<std::string>& GetNames() const { return m_names; }
    // The value of the first section of the name (compared without case)
    // that holds the key; none when missing.
    [[nodiscard]] std::optional<std::string> Get(const std::string& section,
                                                 const std::string& key) const;
    [[nodiscard]] std::string GetString(const std::string& section, const std::string& key,
                                        const std::string& fallback) const;
    // A value that reads as a non-zero number means on.
    [[nodiscard]] bool GetFlag(const std::string& section, const std::string& key,
                               bool fallback) const;

private:
    struct Entry {
        std::string section;
        std::string key;
        std::string value;
    };

    std::vector<std::string> m_names;
    std::vector<Entry> m_entries;
    std::string m_error;
};

// The text as far as it is valid UTF-8.
[[nodiscard]] std::string ValidUtf8Prefix(const std::string& text);
