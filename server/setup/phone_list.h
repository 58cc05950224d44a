// The country list, PhoneLst.dat beside the program: section "Country",
// keys "001", "002" ... (consecutive, at most 499), each value five fields
// in double quotes separated by "," (";" when the value holds no ","):
// country code, name, local, long-distance and international template.
//
// The file is outside input and read by our own reader: a line that is too
// long, a value without its five fields or a value that is not UTF-8 text
// is traced, skipped, and costs none of the other entries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct CountryEntry {
    int number = 0;
    std::string countryCode;
    std::string name;
    std::string local;
    std::string longDistance;
    std::string international;
};

class CPhoneList {
public:
    static constexpr const char* kFileName = "PhoneLst.dat";
    static constexpr int kMaxNumber = 499;
    static constexpr std::size_t kMaxLineLength = 1024;
    static constexpr std::size_t kMaxFileSize = 1024 * 1024;

    [[nodiscard]] static std::string PathIn(const std::string& folder);
    // The five fields of one value as the INI reader hands it over (one
    // enclosing pair of quotes already removed); none without five fields.
    [[nodiscard]] static std::optional<CountryEntry> SplitEntry(int number,
                                                                const std::string& value);

    // False when the file cannot be read (or is too large).
    bool Load(const std::string& path);
    [[nodiscard]] bool IsLoaded() const { return m_loaded; }
    [[nodiscard]] std::optional<CountryEntry> Get(int number) const;
    // 001, 002 ... up to the first number the file has no key for; a
    // skipped (damaged) entry does not end the list.
    [[nodiscard]] std::vector<CountryEntry> GetConsecutive() const;
    // The long-distance template without E, F and G: the national prefix.
    [[nodiscard]] static std::string NationalPrefix(const std::string& longDistance);

private:
    std::vector<std::optional<CountryEntry>> m_entries; // by number; none: damaged
    std::vector<bool> m_present;                        // a key for the number exists
    bool m_loaded = false;
};
