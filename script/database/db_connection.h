// One database connection of the scripts for one connection string, over
// the ODBC client of the platform layer.
//
// The connection runs one statement at a time: that statement is the
// connection's one record set, which every query and data-changing
// statement opens in turn (`OpenRecordset`), so two operations on one
// connection never overlap. A failure leaves the driver's diagnostics as the
// last-error text, with any password of the connection string masked; the
// failing operation then closes the connection, and the pool opens it again
// on its next use.
//
// Connection strings are ODBC strings ("Driver=SQLite3;Database=/path/x.db",
// "DSN=plant"); an OLE DB string ("Provider=...") opens nothing and its
// error names the ODBC form. No call waits unbounded: the log-in waits at
// most `kDefaultLoginTimeoutSeconds`, every statement at most
// `kDefaultQueryTimeoutSeconds`, as far as the driver honours them.
//
// Used by one thread at a time (the value store's evaluation lock).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc.h"
#include "script/database/db_dialect.h"

class CDataValueStorage;

inline constexpr int kDefaultLoginTimeoutSeconds = 15;
// An XML export to a file writes whenever this much text has gathered.
inline constexpr std::size_t kXmlExportBlockBytes = 64 * 1024;
inline constexpr int kDefaultQueryTimeoutSeconds = 30;

[[nodiscard]] platform::OdbcOptions DefaultDbOptions();

// The text with the connection string's passwords (and `password`) masked.
[[nodiscard]] std::string MaskConnectionSecrets(std::string_view text,
                                                std::string_view connectionString,
                                                std::string_view password = {});

class CDbConnection {
public:
    explicit CDbConnection(std::string connectionString,
                           const platform::OdbcOptions& options = DefaultDbOptions());
    CDbConnection(const CDbConnection&) = delete;
    CDbConnection& operator=(const CDbConnection&) = delete;
    virtual ~CDbConnection();

    // Opens the connection; empty user and password leave them to the
    // connection string. False with the driver's text as the last error.
    [[nodiscard]] bool Open(const std::string& user, const std::string& password);
    // Closes the record set and the connection; both objects stay.
    void Close();
    // The entry test of every operation: empties the last error, true only
    // when the connection is open.
    [[nodiscard]] bool CheckOpen();
    void CloseRecordset();

    // The record set: runs one statement (rows or not). On failure the last
    // error is the driver's text and the connection is closed.
    [[nodiscard]] bool OpenRecordset(std::string_view sql);
    [[nodiscard]] bool IsRecordsetOpen() const;
    // The next row; false at the end, or on failure (last error set, closed).
    [[nodiscard]] bool MoveNext();
    // The columns of the open record set.
    [[nodiscard]] const std::vector<CDbField>& GetFields() const;
    // The current row's value as the variant conversion in the user's
    // locale shows it; false for NULL (and for a column beyond the last).
    [[nodiscard]] bool GetFieldText(std::size_t column, std::string& text) const;
    // Rows changed by the last statement; -1 when unknown.
    [[nodiscard]] std::int64_t GetRecordsAffected();
    // The columns of a table (its name quoted by `QuoteName`), through a
    // query that returns no row.
    [[nodiscard]] bool GetTableFields(std::string_view table, std::vector<CDbField>& fields);

    // The error guard of the operations: keeps the text (masked), closes.
    void FailAndClose(std::string_view text);

    [[nodiscard]] std::string QuoteName(std::string_view name) const;
    [[nodiscard]] std::string FormatValue(std::string_view value, const CDbField* field) const;
    [[nodiscard]] std::string FormatValueList(const std::vector<std::string>& values,
                                              const std::vector<std::string>& names,
                                              const std::vector<CDbField>& fields) const;

    // --- Queries (db_query.cpp) ---
    // Field lists, tables, conditions and orders are SQL the configured
    // script wrote and go into the statement as they stand, except that a
    // back-tick in a condition becomes an apostrophe. On a failure the last
    // error tells, the connection is closed and the result is what was
    // gathered until then.
    void GetFieldNames(std::string_view sql, std::vector<std::string>& names);
    int GetTableFieldNames(std::string_view table, std::vector<std::string>& names,
                           std::string_view fieldList);
    // The column names joined by TAB.
    [[nodiscard]] std::string GetFieldList(std::string_view table, std::string_view fieldList);
    [[nodiscard]] std::int32_t CountRows(std::string_view sql);
    // Asks the database for COUNT(*).
    [[nodiscard]] std::int32_t Count(std::string_view table, std::string_view condition);
    // Row `row` (from 1; 0: all rows, joined by CR LF), columns by TAB, NULL
    // as nothing.
    [[nodiscard]] std::string QueryText(std::string_view sql, std::int32_t row);
    // A table argument that starts with the keyword SELECT is the whole
    // statement; the condition and order are appended either way.
    [[nodiscard]] std::string Select(std::string_view table, std::string_view fieldList,
                                     std::string_view condition, std::string_view order,
                                     std::int32_t row);
    // The columns of row `row` (0: every row in turn) become the store's
    // variables "DB_<column>"; every column's variable is removed first and
    // a NULL sets none. Always the empty text.
    std::string SelectIntoVariables(CDataValueStorage& store, std::string_view table,
                                    std::string_view fieldList, std::string_view condition,
                                    std::string_view order, std::int32_t row);
    // The result as "<data><rs><column>value</column>...</rs>...</data>",
    // values escaped. Without a file the whole text; with one the text goes
    // there in blocks as UTF-16LE after a byte-order mark, and the result is
    // empty.
    [[nodiscard]] std::string ExportXml(std::ostream* output, std::string_view sql);
    // Writes the gathered text to the file (UTF-16LE) and empties it; without
    // a file does nothing.
    void FlushXmlText(std::ostream* output, std::string& text);

    // --- Statements (db_statements.cpp) ---
    // Values become literals of their column's type (`FormatValue`), names
    // pass `QuoteName`. With names there is one per value; without, the
    // values fill the table's first columns. A count mismatch is FALSE with
    // an empty error text.
    [[nodiscard]] bool Insert(std::string_view table, const std::vector<std::string>& names,
                              const std::vector<std::string>& values);
    [[nodiscard]] bool Update(std::string_view table, const std::vector<std::string>& names,
                              const std::vector<std::string>& values, std::string_view condition);
    [[nodiscard]] bool Delete(std::string_view table, std::string_view condition);
    [[nodiscard]] bool Execute(std::string_view sql);
    // "{CALL <text>}" with double quotes made apostrophes, the driver's own
    // call escape.
    [[nodiscard]] bool CallProcedure(std::string_view callText);
    // One statement on a handle of its own, beside the record set; a failure
    // leaves the connection open and its text, masked, in `error`.
    [[nodiscard]] bool ExecuteSeparately(std::string_view sql, std::string& error);
    // The columns of a table as the statements need them.
    [[nodiscard]] bool ReadColumnDescriptions(std::string_view table,
                                              std::vector<CDbField>& fields);

    [[nodiscard]] const std::string& GetConnectionString() const { return m_connectionString; }
    [[nodiscard]] DbType GetDbType() const { return m_dbType; }
    [[nodiscard]] const std::string& GetLastError() const { return m_lastError; }
    // The driver's identifier quote, read when the connection opened.
    [[nodiscard]] const std::string& GetIdentifierQuote() const { return m_identifierQuote; }
    [[nodiscard]] std::optional<platform::OdbcDriverInfo> GetDriverInfo() const;

private:
    struct Recordset;

    std::string m_connectionString;
    DbType m_dbType;
    platform::OdbcOptions m_options;
    std::unique_ptr<platform::OdbcConnection> m_connection;
    std::unique_ptr<Recordset> m_recordset;
    std::string m_lastError;
    std::string m_identifierQuote = "\"";
    std::optional<platform::OdbcDriverInfo> m_driverInfo;
};
