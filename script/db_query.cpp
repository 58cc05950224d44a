// The reading side of a script's database connection: column names, row
// counts, rows as text, one row as the store's "DB_" variables and a result
// as a small XML document. Each query opens the connection's one record set
// and closes it again; on a failure the record set's error guard has already
// kept the text and closed the connection, and the query returns what it had
// gathered.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

#include "base/text.h"
#include "platform/text_encoding.h"
#include "script/database/db_connection.h"
#include "script/value_storage.h"

namespace {

// Stands between rows only; QueryText puts none after the last one.
constexpr const char* kRowSeparator = "\r\n";

// A condition's back-ticks stand for apostrophes, so that a script string
// can hold SQL text constants.
std::string ConditionSql(std::string_view condition) {
    std::string sql(condition);
    for (char& c : sql) {
        // Each back-tick is replaced, wherever it stands: Name=`abc` becomes Name='abc'. A
        // condition therefore cannot use back-ticks to quote a column name.
        if (c == '`') {
            c = '\'';
        }
    }
    return sql;
}

bool IsWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The keyword SELECT at the start, not a table whose name begins so.
bool StartsWithSelect(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' ||
                                   text[start] == '\r' || text[start] == '\n')) {
        ++start;
    }
    constexpr std::string_view kKeyword = "SELECT";
    // The length test comes first and keeps the accesses after it in range. The character behind
    // the keyword decides the rest: SELECTED_ITEMS goes on with a word character and is a table,
    // while SELECT followed by a blank, or by nothing, is the keyword.
    return text.size() - start >= kKeyword.size() &&
           EqualsIgnoringCase(text.substr(start, kKeyword.size()), kKeyword) &&
           (text.size() - start == kKeyword.size() ||
            !IsWordCharacter(text[start + kKeyword.size()]));
}

// An empty part is left out together with its keyword, so no dangling WHERE or ORDER BY remains.
// Only the condition has its back-ticks translated; the order is appended as given.
void AppendConditionAndOrder(std::string& sql, std::string_view condition, std::string_view order) {
    if (!IsEmptyText(std::string(condition))) {
        sql += " WHERE " + ConditionSql(condition);
    }
    if (!IsEmptyText(std::string(order))) {
        sql += " ORDER BY ";
        sql += order;
    }
}

// Markup characters of a value, and CR, which a reader would otherwise fold.
void AppendXmlEscaped(std::string& out, std::string_view text) {
    // Working byte by byte is enough for UTF-8, since the escaped characters are all ASCII and
    // never occur inside a multi-byte sequence. A single pass also keeps the ampersands it adds
    // from being escaped again.
    for (const char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
}

} // namespace

void CDbConnection::GetFieldNames(std::string_view sql, std::vector<std::string>& names) {
    // Cleared before the first check, so a failed query leaves an empty list and not the names of
    // an earlier call.
    names.clear();
    if (!CheckOpen()) {
        return;
    }
    if (!OpenRecordset(sql)) {
        return;
    }
    // The names come from the column descriptions without fetching a row, so a query that finds no
    // rows still delivers them.
    for (const CDbField& field : GetFields()) {
        names.push_back(field.name);
    }
    CloseRecordset();
}

int CDbConnection::GetTableFieldNames(std::string_view table, std::vector<std::string>& names,
                                      std::string_view fieldList) {
    // Table and field list enter the SQL as given, so a name that needs quotes must arrive quoted.
    GetFieldNames("SELECT " + std::string(fieldList) + " FROM " + std::string(table), names);
    return static_cast<int>(names.size());
}

std::string CDbConnection::GetFieldList(std::string_view table, std::string_view fieldList) {
    std::vector<std::string> names;
    GetTableFieldNames(table, names, fieldList);
    return JoinText(names, "\t");
}

// Counts by stepping through the whole result, which works for a complete query but takes longer
// the more rows it has. Count leaves the counting to the database.
std::int32_t CDbConnection::CountRows(std::string_view sql) {
    if (!CheckOpen() || !OpenRecordset(sql)) {
        return 0;
    }
    std::int32_t count = 0;
    while (MoveNext()) {
        ++count;
    }
    CloseRecordset();
    return count;
}

std::int32_t CDbConnection::Count(std::string_view table, std::string_view condition) {
    std::string sql = "SELECT COUNT(*) FROM " + std::string(table);
    AppendConditionAndOrder(sql, condition, {});
    if (!CheckOpen() || !OpenRecordset(sql)) {
        return 0;
    }
    std::int32_t count = 0;
    std::string text;
    // COUNT(*) yields one row with one column, read as text; if either step fails the count stays
    // 0.
    if (MoveNext() && GetFieldText(0, text)) {
        const long long number = std::strtoll(text.c_str(), nullptr, 10);
        // A count above the 32-bit range is capped, not wrapped: 3000000000 becomes 2147483647.
        count = static_cast<std::int32_t>(
            std::min<long long>(number, std::numeric_limits<std::int32_t>::max()));
    }
    CloseRecordset();
    return count;
}

// Rows are numbered from 1, and row 0 asks for all of them. A row number past the end gives an
// empty string, the same as a failed query.
std::string CDbConnection::QueryText(std::string_view sql, std::int32_t row) {
    std::string result;
    if (!CheckOpen() || !OpenRecordset(sql)) {
        return result;
    }
    const std::size_t columns = GetFields().size();
    // A flag is needed because the result can still be empty after a row, for instance one whose
    // only column has no text; the next row must get its separator all the same.
    bool first = true;
    std::string value;
    for (std::int32_t number = 1; MoveNext(); ++number) {
        // Earlier rows have to be stepped over one by one to reach the wanted one.
        if (row != 0 && number != row) {
            continue;
        }
        if (!first) {
            result += kRowSeparator;
        }
        first = false;
        for (std::size_t column = 0; column < columns; ++column) {
            if (column > 0) {
                result += '\t';
            }
            // The tab is already written, so a column without text stays as an empty place and the
            // later columns keep their positions.
            if (GetFieldText(column, value)) {
                result += value;
            }
        }
        if (row != 0) {
            break;
        }
    }
    CloseRecordset();
    return result;
}

std::string CDbConnection::Select(std::string_view table, std::string_view fieldList,
                                  std::string_view condition, std::string_view order,
                                  std::int32_t row) {
    // A complete SELECT statement may be passed in place of the table, and the field list is then
    // ignored. Condition and order are still appended, so such a statement must not bring clauses
    // of its own that collide with them.
    std::string sql = StartsWithSelect(table)
                          ? std::string(table)
                          : "SELECT " + std::string(fieldList) + " FROM " + std::string(table);
    AppendConditionAndOrder(sql, condition, order);
    return QueryText(sql, row);
}

// The values go into the store and the returned string is empty in every case, so it tells the
// caller nothing about success.
std::string CDbConnection::SelectIntoVariables(CDataValueStorage& store, std::string_view table,
                                               std::string_view fieldList,
                                               std::string_view condition, std::string_view order,
                                               std::int32_t row) {
    std::string sql = "SELECT " + std::string(fieldList) + " FROM " + std::string(table);
    AppendConditionAndOrder(sql, condition, order);
    if (!CheckOpen() || !OpenRecordset(sql)) {
        return {};
    }
    const std::vector<CDbField> fields = GetFields();
    // The variables of all columns are removed before any row is read, so a missing row or a
    // column without text cannot leave a value from an earlier query behind.
    for (const CDbField& field : fields) {
        store.RemoveVariable("DB_" + field.name);
    }
    std::string value;
    for (std::int32_t number = 1; MoveNext(); ++number) {
        if (row != 0 && number != row) {
            continue;
        }
        for (std::size_t column = 0; column < fields.size(); ++column) {
            if (GetFieldText(column, value)) {
                // With row 0 each further row overwrites the values of the one before.
                store.SetVariable("DB_" + fields[column].name, value);
            }
        }
        if (row != 0) {
            break;
        }
    }
    CloseRecordset();
    return {};
}

// Without an output the whole document is built up and returned. With one it is written in blocks,
// and the returned string is empty after a complete run.
std::string CDbConnection::ExportXml(std::ostream* output, std::string_view sql) {
    std::string text;
    if (!CheckOpen()) {
        return text;
    }
    if (!OpenRecordset(sql)) {
        return text;
    }
    if (output != nullptr) {
        // UTF-16 needs its byte-order mark to be read as XML at all.
        output->write("\xFF\xFE", 2);
    }
    const std::vector<CDbField> fields = GetFields();
    text = "<data>\r\n";
    std::string value;
    while (MoveNext()) {
        text += "<rs>\r\n";
        for (std::size_t column = 0; column < fields.size(); ++column) {
            const std::string& name = fields[column].name;
            if (!GetFieldText(column, value)) {
                text += "<" + name + "/>\r\n";
                continue;
            }
            text += "<" + name + ">";
            AppendXmlEscaped(text, value);
            text += "</" + name + ">\r\n";
        }
        text += "</rs>\r\n";
        // The check stands after a finished row, so the buffer holds little more than one block
        // plus a row, and no UTF-8 sequence is cut before conversion.
        if (text.size() >= kXmlExportBlockBytes) {
            FlushXmlText(output, text);
        }
    }
    // The loop also ends when reading fails. Leaving here without the closing tag keeps a partial
    // export from passing for a complete document.
    if (!GetLastError().empty()) {
        CloseRecordset();
        return text;
    }
    text += "</data>\r\n";
    FlushXmlText(output, text);
    CloseRecordset();
    return text;
}

// Clears the text once it is written, so the caller goes on filling the same buffer; without an
// output the text is left to grow.
void CDbConnection::FlushXmlText(std::ostream* output, std::string& text) {
    if (output == nullptr) {
        return;
    }
    const std::u16string wide = platform::Utf8ToUtf16(text);
    std::string bytes;
    bytes.reserve(wide.size() * 2);
    for (const char16_t unit : wide) {
        // Low byte first, to match the byte-order mark ExportXml writes: the letter A, 0x0041,
        // goes out as 41 00.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    output->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    text.clear();
    // An error already recorded is kept, so the first cause is what the script gets to see.
    if (!*output && m_lastError.empty()) {
        m_lastError = "The XML file could not be written";
    }
}
