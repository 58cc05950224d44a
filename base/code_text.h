// CodeTextCatalogue: the display texts of numbered codes (call states,
// priorities, failures, results and the server's other code groups) in the
// ten user-interface languages, read from the table CodeText of the
// read-only database "PageEngine.dat" and cached.
//
// The database is an SQLite file reached through the ODBC client; it is
// opened at the first lookup that misses the cache and kept open. Every
// failure to reach it or to find a row gives the caller's default text,
// which is not cached, so the next lookup asks again. Lookups come from
// several threads and run one at a time under the catalogue's section.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/languages.h"
#include "platform/critical_section.h"
#include "platform/odbc.h"

// One row of CodeText as the catalogue reads it.
struct CodeTextRecord {
    std::int32_t group = 0;
    std::int32_t code = 0;
    std::string id;
    std::int16_t severity = 0;
    std::uint8_t level = 0;
    std::uint8_t retry = 0;
    // In the order of the language index; each cut to 255 characters.
    std::array<std::string, kLanguageCount> texts;
};

class CodeTextCatalogue {
public:
    // Longest text a column gives, in characters.
    static constexpr std::size_t kMaxTextLength = 255;

    CodeTextCatalogue() = default;
    CodeTextCatalogue(const CodeTextCatalogue&) = delete;
    CodeTextCatalogue& operator=(const CodeTextCatalogue&) = delete;
    ~CodeTextCatalogue() = default;

    // Names the database; nothing is opened yet. A name of an existing file
    // is taken as it stands, any other name by its file-name part in the
    // program's own folder; without a name the own folder, the program's
    // file title and "dat".
    void Open(const std::string& fileName = std::string());

    // The text of (group, code) in the language (an index outside 0 to 9
    // stands for the calling thread's language). An empty column falls back
    // to German for English and to English for the others; then a non-empty
    // default is taken, or else the group's format of group 0 filled with
    // the code. "\t" in a text becomes a tab.
    [[nodiscard]] std::string GetText(int language, int group, int code,
                                      const std::string& defaultText);
    // GetText in the calling thread's language.
    [[nodiscard]] std::string GetThreadText(int group, int code, const std::string& defaultText);

    [[nodiscard]] const std::string& GetDatabasePath() const { return m_path; }
    [[nodiscard]] const std::string& GetConnectionString() const { return m_connectionString; }

    // The cache key of (language, group, code): code + (group << 16) +
    // (language << 24) in 32-bit arithmetic.
    [[nodiscard]] static std::uint32_t MakeKey(int language, int group, int code);

private:
    enum class GroupFormat { Allowed, NotAllowed };

    std::string LookUp(int language, int group, int code, const std::string& defaultText,
                       GroupFormat groupFormat);
    bool Connect();
    bool ReadRecord(int group, int code);

    std::string m_path;
    std::string m_connectionString;
    platform::OdbcConnection m_connection;
    std::optional<platform::OdbcStatement> m_select;
    CodeTextRecord m_record;
    CCriticalSection m_section;
    std::unordered_map<std::uint32_t, std::string> m_cache;
};

// The connection string that opens an SQLite file read-only through the
// SQLite ODBC driver (a file URI, so that no path character can reach the
// connection string's syntax).
[[nodiscard]] std::string MakeReadOnlySqliteConnectionString(const std::string& path);
