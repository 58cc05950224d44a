// The writing side of a script's database connection: insert, update and
// delete with values made literals of their columns' types, free
// statements, procedure calls through the driver's call escape, and the
// copy of one table's rows into a table of another connection.
//
// Values are data: each becomes a literal by the dialect rules, so no value
// text changes what a statement does. Tables, conditions and call texts are
// SQL the configured script wrote.
#include <string>

#include "base/text.h"
#include "platform/error_info.h"
#include "script/database/db_client.h"
#include "script/database/db_connection.h"

namespace {

std::string Apostrophes(std::string_view text, char from) {
    std::string sql(text);
    for (char& c : sql) {
        if (c == from) {
            c = '\'';
        }
    }
    return sql;
}

const CDbField* FindField(const std::vector<CDbField>& fields, std::string_view name,
                          bool ignoreCase) {
    for (const CDbField& field : fields) {
        if (ignoreCase ? EqualsIgnoringCase(field.name, name) : field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

} // namespace

bool CDbConnection::ReadColumnDescriptions(std::string_view table, std::vector<CDbField>& fields) {
    fields.clear();
    // No row is needed, only the columns.
    if (!OpenRecordset("SELECT * FROM " + std::string(table) + " WHERE 1=0")) {
        return false;
    }
    fields = GetFields();
    CloseRecordset();
    return true;
}

bool CDbConnection::Insert(std::string_view table, const std::vector<std::string>& names,
                           const std::vector<std::string>& values) {
    if (!CheckOpen() || (!names.empty() && names.size() != values.size())) {
        return false;
    }
    std::vector<CDbField> fields;
    if (!ReadColumnDescriptions(table, fields)) {
        return false;
    }
    if (names.empty() && values.size() > fields.size()) {
        m_lastError = "More values than the table " + std::string(table) + " has columns";
        return false;
    }
    std::string columns;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            columns += ',';
        }
        columns += QuoteName(names.empty() ? fields[i].name : names[i]);
    }
    const std::string sql = "INSERT INTO " + std::string(table) + " (" + columns + ") VALUES (" +
                            FormatValueList(values, names, fields) + ")";
    if (!OpenRecordset(sql)) {
        return false;
    }
    CloseRecordset();
    return true;
}

bool CDbConnection::Update(std::string_view table, const std::vector<std::string>& names,
                           const std::vector<std::string>& values, std::string_view condition) {
    if (!CheckOpen() || (!names.empty() && names.size() != values.size())) {
        return false;
    }
    std::vector<CDbField> fields;
    if (!ReadColumnDescriptions(table, fields)) {
        return false;
    }
    if (names.empty() && values.size() > fields.size()) {
        m_lastError = "More values than the table " + std::string(table) + " has columns";
        return false;
    }
    std::string sql = "UPDATE " + std::string(table) + " SET ";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) {
            sql += ',';
        }
        const CDbField* field = names.empty() ? &fields[i] : FindField(fields, names[i], false);
        sql += QuoteName(names.empty() ? fields[i].name : names[i]) + "=" +
               FormatValue(values[i], field);
    }
    if (!IsEmptyText(std::string(condition))) {
        sql += " WHERE " + Apostrophes(condition, '`');
    }
    if (!OpenRecordset(sql)) {
        return false;
    }
    CloseRecordset();
    return true;
}

bool CDbConnection::Delete(std::string_view table, std::string_view condition) {
    if (!CheckOpen()) {
        return false;
    }
    std::string sql = "DELETE FROM " + std::string(table);
    if (!IsEmptyText(std::string(condition))) {
        sql += " WHERE " + Apostrophes(condition, '`');
    }
    if (!OpenRecordset(sql)) {
        return false;
    }
    CloseRecordset();
    return true;
}

bool CDbConnection::Execute(std::string_view sql) {
    // Rows a statement returns stay open until the next operation.
    return CheckOpen() && OpenRecordset(sql);
}

bool CDbConnection::CallProcedure(std::string_view callText) {
    if (!CheckOpen()) {
        return false;
    }
    // The driver translates its call escape into the database's own call.
    const std::string sql = "{CALL " + Apostrophes(callText, '"') + "}";
    auto statement = m_connection->Prepare(sql);
    if (!statement) {
        FailAndClose(statement.error());
        return false;
    }
    if (platform::Status executed = statement->Execute(); !executed) {
        FailAndClose(executed.error());
        return false;
    }
    return true;
}

bool CDbConnection::ExecuteSeparately(std::string_view sql, std::string& error) {
    if (!CheckOpen()) {
        error = m_lastError.empty() ? "The connection is not open" : m_lastError;
        return false;
    }
    if (platform::Status executed = m_connection->Execute(sql); !executed) {
        error = MaskConnectionSecrets(executed.error(), m_connectionString);
        platform::ClearThreadErrorInfo();
        return false;
    }
    return true;
}

std::int32_t CDbClient::CopyTable(CDbConnection& source, std::string_view sourceTable,
                                  CDbConnection& destination, std::string_view destinationTable,
                                  std::string_view condition) {
    m_lastError.clear();
    std::vector<std::string> sourceNames;
    if (source.GetTableFieldNames(sourceTable, sourceNames, "*") == 0) {
        m_lastError = source.GetLastError();
        return 0;
    }
    std::vector<std::string> destinationNames;
    if (destination.GetTableFieldNames(destinationTable, destinationNames, "*") == 0) {
        m_lastError = destination.GetLastError();
        return 0;
    }
    std::vector<CDbField> destinationFields;
    if (!destination.ReadColumnDescriptions(destinationTable, destinationFields)) {
        m_lastError = destination.GetLastError();
        destination.Close();
        return 0;
    }
    // The columns both tables have, in the source's order, each with the
    // destination column found by the same case-insensitive match.
    std::vector<std::string> kept;
    std::vector<CDbField> keptFields;
    for (const std::string& name : sourceNames) {
        if (const CDbField* field = FindField(destinationFields, name, true)) {
            kept.push_back(name);
            keptFields.push_back(*field);
        }
    }
    if (kept.empty()) {
        m_lastError = "The tables " + std::string(sourceTable) + " and " +
                      std::string(destinationTable) + " have no column in common";
        return 0;
    }
    std::string query = "SELECT ";
    std::string head = "INSERT INTO " + std::string(destinationTable) + " (";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            query += ',';
            head += ',';
        }
        query += source.QuoteName(kept[i]);
        // The destination's own spelling, which its quoted names need.
        head += destination.QuoteName(keptFields[i].name);
    }
    query += " FROM " + std::string(sourceTable);
    if (!IsEmptyText(std::string(condition))) {
        query += " WHERE " + Apostrophes(condition, '`');
    }
    head += ") VALUES (";

    if (!source.CheckOpen() || !source.OpenRecordset(query)) {
        m_lastError = source.GetLastError();
        return 0;
    }
    std::int32_t copied = 0;
    std::string value;
    std::string error;
    while (source.MoveNext()) {
        std::string sql = head;
        for (std::size_t column = 0; column < kept.size(); ++column) {
            if (column > 0) {
                sql += ',';
            }
            // NULL stays NULL: an empty text is no valid date or number.
            sql += source.GetFieldText(column, value)
                       ? destination.FormatValue(value, &keptFields[column])
                       : std::string("NULL");
        }
        sql += ')';
        // A failing row is told and skipped; the copy goes on.
        if (destination.ExecuteSeparately(sql, error)) {
            ++copied;
        } else {
            m_lastError = error;
        }
    }
    if (!source.GetLastError().empty()) {
        m_lastError = source.GetLastError();
    }
    source.CloseRecordset();
    return copied;
}
