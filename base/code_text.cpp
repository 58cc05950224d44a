/*
 * Finds the text of a (language, group, code) triple, first in a cache and then in an SQLite table
 * read through one prepared statement. Open only works out the path and drops the old connection;
 * the next cache miss connects again. GetText takes the lock and hands over to LookUp, which has
 * Connect prepare the statement and ReadRecord fill m_record, then picks a language column and
 * works through the fallbacks. Before the first Open there is no connection string, so lookups
 * give the default text.
 */
#include "base/code_text.h"

#include <cstdio>
#include <filesystem>

#include "base/files.h"
#include "base/scoped_lock.h"
#include "base/text.h"
#include "platform/text_encoding.h"

namespace {

// The query of the catalogue: the first row of (group, code), both bound.
constexpr const char* kSelectRow =
    "SELECT [Group], [Code], [ID], [Severity], [Level], [Retry], TextGerman, TextEnglish, "
    "TextFrench, TextItalian, TextSpanish, TextDutch, TextTurkey, TextJapanese, TextRussian, "
    "TextChinese FROM CodeText WHERE ([Group]=?) AND ([Code]=?) LIMIT 1";

// Columns 0 to 5 of kSelectRow are the group to the retry value, so the texts start at 6. Their
// order in the query must stay that of the language index, because ReadRecord copies them by
// position.
constexpr std::size_t kFirstTextColumn = 6;
constexpr int kGerman = 0;
constexpr int kEnglish = 1;

// Whatever is refused here gets percent-escaped, including ";", which would end the Database
// value, and "?", which would start the URI's query: "/a b;c.dat" becomes "/a%20b%3Bc.dat".
bool IsUriSafe(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

// Counts decoded characters rather than bytes, so the cut does not split a UTF-8 sequence; the
// result can be longer in bytes than the limit.
std::string CutToCharacters(const std::string& text, std::size_t characters) {
    std::size_t pos = 0;
    for (std::size_t count = 0; count < characters && pos < text.size(); ++count) {
        (void)platform::DecodeUtf8(text, pos);
    }
    return text.substr(0, pos);
}

// A format of group 0 is data from a file: only one integer conversion (and
// "%%") may be filled in; a format asking for anything else is shown as it
// stands rather than handed to printf. Length modifiers are dropped so that
// the one int argument always fits.
std::optional<std::string> IntegerFormat(const std::string& format) {
    // "Code %5ld of 100%%" comes out as "Code %5d of 100%%". "%s", "%d/%d" and a lone "%" at the
    // end give no format, and so does "%*d", since "*" would take a second argument.
    std::string normalized;
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        normalized += c;
        if (c != '%') {
            continue;
        }
        if (++i >= format.size()) {
            return std::nullopt;
        }
        if (format[i] == '%') {
            normalized += '%';
            continue;
        }
        while (i < format.size() &&
               std::string_view("-+ #0'").find(format[i]) != std::string_view::npos) {
            normalized += format[i++];
        }
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            normalized += format[i++];
        }
        if (i < format.size() && format[i] == '.') {
            normalized += format[i++];
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                normalized += format[i++];
            }
        }
        while (i < format.size() && (format[i] == 'l' || format[i] == 'h')) {
            ++i;
        }
        // The order matters: the bounds test guards the character access, and a conversion is
        // counted only once its letter is accepted.
        if (i >= format.size() ||
            std::string_view("diouxXc").find(format[i]) == std::string_view::npos ||
            ++conversions > 1) {
            return std::nullopt;
        }
        normalized += format[i];
    }
    return normalized;
}

std::string FillGroupFormat(const std::string& format, int code) {
    const auto safe = IntegerFormat(format);
    if (!safe) {
        return format;
    }
    return FormatText(safe->c_str(), code);
}

void ExpandTabs(std::string& text) {
    std::size_t pos = 0;
    while ((pos = text.find("\\t", pos)) != std::string::npos) {
        text.replace(pos, 2, "\t");
        ++pos;
    }
}

// A NULL column reads as 0. The cast does not check the range: 300 read as an 8-bit level becomes
// 44.
template <typename T> T NumberOf(const std::optional<std::string>& value) {
    return value ? static_cast<T>(TextToLong(*value, 10)) : T{0};
}

} // namespace

std::string MakeReadOnlySqliteConnectionString(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // When no absolute path can be formed, the path goes in as it was given.
    const std::string full = error ? path : absolute.lexically_normal().string();
    std::string uri = "file:";
    for (const char c : full) {
        if (IsUriSafe(c)) {
            uri += c;
        } else {
            char escape[4];
            // Without the cast a signed char such as 0xC3 would widen to 0xFFFFFFC3, and the
            // four-byte buffer would keep just "%FF".
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            uri += escape;
        }
    }
    return "Driver=SQLite3;Database=" + uri + "?mode=ro;Timeout=5000";
}

// Language 1, group 2, code 3 gives 0x01020003. Keys stay distinct while the code fits 16 bits and
// the group 8; code 65536 of group 0 would share its key with code 0 of group 1.
std::uint32_t CodeTextCatalogue::MakeKey(int language, int group, int code) {
    return static_cast<std::uint32_t>(code) + (static_cast<std::uint32_t>(group) << 16) +
           (static_cast<std::uint32_t>(language) << 24);
}

void CodeTextCatalogue::Open(const std::string& fileName) {
    ScopedLock lock(m_section);
    if (fileName.empty()) {
        m_path = CombinePath(GetDataDirectory(), GetFileTitle(GetProgramFilePath()), "dat");
    } else if (FileExists(fileName)) {
        m_path = fileName;
    } else {
        m_path = AppendPath(GetDataDirectory(), GetFileNamePart(fileName));
    }
    m_connectionString = MakeReadOnlySqliteConnectionString(m_path);
    // The statement goes before the connection it was prepared on. Its absence also tells Connect
    // to connect anew.
    m_select.reset();
    m_connection.Disconnect();
}

std::string CodeTextCatalogue::GetText(int language, int group, int code,
                                       const std::string& defaultText) {
    // LookUp, Connect and ReadRecord take no lock of their own and rely on this one for the cache,
    // the statement and m_record.
    ScopedLock lock(m_section);
    return LookUp(language, group, code, defaultText, GroupFormat::Allowed);
}

std::string CodeTextCatalogue::GetThreadText(int group, int code, const std::string& defaultText) {
    return GetText(GetLanguageIndex(GetThreadLanguageId()), group, code, defaultText);
}

bool CodeTextCatalogue::Connect() {
    if (m_select) {
        return true;
    }
    if (m_connectionString.empty()) {
        return false;
    }
    platform::OdbcOptions options;
    options.access = platform::OdbcAccess::ReadOnly;
    options.loginTimeoutSeconds = 5;
    options.queryTimeoutSeconds = 5;
    if (!m_connection.Connect(m_connectionString, options)) {
        return false;
    }
    auto statement = m_connection.Prepare(kSelectRow);
    if (!statement) {
        // Undoes the half-finished set-up, so that m_select is filled only when connection and
        // statement are both ready and the next lookup starts afresh.
        m_connection.Disconnect();
        return false;
    }
    m_select.emplace(std::move(*statement));
    return true;
}

bool CodeTextCatalogue::ReadRecord(int group, int code) {
    m_record = CodeTextRecord{};
    // The values are bound by position: group first, then code, as in the query's WHERE clause.
    if (!m_select->Execute({std::int64_t{group}, std::int64_t{code}})) {
        return false;
    }
    platform::OdbcRow row;
    auto fetched = m_select->Fetch(row);
    // Closed before the result is judged, so the statement is ready for its next Execute on the
    // failure paths too.
    m_select->CloseCursor();
    // Tells apart a failed fetch, a fetch without a row and a row too short for the 6 leading
    // columns and all the texts; each counts as not found.
    if (!fetched || !*fetched || row.size() < kFirstTextColumn + kLanguageCount) {
        return false;
    }
    m_record.group = NumberOf<std::int32_t>(row[0]);
    m_record.code = NumberOf<std::int32_t>(row[1]);
    m_record.id = CutToCharacters(row[2].value_or(""), kMaxTextLength);
    m_record.severity = NumberOf<std::int16_t>(row[3]);
    m_record.level = NumberOf<std::uint8_t>(row[4]);
    m_record.retry = NumberOf<std::uint8_t>(row[5]);
    for (std::size_t i = 0; i < kLanguageCount; ++i) {
        m_record.texts[i] = CutToCharacters(row[kFirstTextColumn + i].value_or(""), kMaxTextLength);
    }
    return true;
}

std::string CodeTextCatalogue::LookUp(int language, int group, int code,
                                      const std::string& defaultText, GroupFormat groupFormat) {
    const std::uint32_t key = MakeKey(language, group, code);
    if (const auto cached = m_cache.find(key); cached != m_cache.end()) {
        return cached->second;
    }
    if (!Connect() || !ReadRecord(group, code)) {
        return defaultText;
    }
    int column = language;
    if (column < 0 || column >= kLanguageCount) {
        column = GetLanguageIndex(GetThreadLanguageId());
    }
    std::string text;
    // The column is still negative when the thread's language has no index either; the text then
    // stays empty and the fallbacks below decide.
    if (column >= 0) {
        text = m_record.texts[static_cast<std::size_t>(column)];
        if (text.empty()) {
            // One step only: an empty French text takes the English one, and if that is empty too,
            // German is not tried.
            text = m_record.texts[column == kEnglish ? kGerman : kEnglish];
        }
    }
    if (text.empty()) {
        if (!defaultText.empty()) {
            text = defaultText;
        } else if (groupFormat == GroupFormat::Allowed) {
            // The fallback format of a group lives in group 0. The format's
            // own lookup takes no format in turn: for group 0 it would ask
            // for itself without end.
            const std::string format =
                LookUp(column, 0, group, std::string(), GroupFormat::NotAllowed);
            // For code 42 of group 7 the format is the text of (0, 7); "Code %d" gives "Code 42".
            // That nested lookup may have refilled m_record, so nothing from here on may read it.
            if (!format.empty()) {
                text = FillGroupFormat(format, code);
            }
        }
    }
    // Done last, so that column texts, defaults and filled formats are all treated alike and the
    // cache holds the finished text.
    ExpandTabs(text);
    m_cache.emplace(key, text);
    return text;
}
