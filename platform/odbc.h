// A small ODBC client over unixODBC: the database layer of the code-text
// catalogue, the call log and the scripts' database connections.
//
// A connection is opened from an ODBC connection string ("Driver=SQLite3;
// Database=/path/file.db"); statements are prepared once and executed with
// bound parameters, so values from outside never become part of the SQL
// text; rows come back as texts. Every failure returns the driver's
// diagnostics as one readable text and also leaves them as the thread's
// error object (platform/error_info.h) for the callers that log that.
//
// A connection and its statements are used by one thread at a time; the
// owner serialises. Statements keep the connection's handles alive, so a
// statement may outlive its connection object safely.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace platform {

// A parameter value: NULL, an integer, a floating-point number or a text.
using OdbcValue = std::variant<std::monostate, std::int64_t, double, std::string>;
// One row: each column's text, none for NULL.
using OdbcRow = std::vector<std::optional<std::string>>;

// A column of a result set as the driver describes it; `sqlType` is the
// ODBC SQL type number (SQL_VARCHAR, SQL_TYPE_TIMESTAMP, ...).
struct OdbcColumn {
    std::string name;
    int sqlType = 0;
    std::uint64_t size = 0;
    int decimalDigits = 0;
    bool nullable = true;
};

// What the driver tells about itself and the data source.
struct OdbcDriverInfo {
    std::string driverName;      // SQL_DRIVER_NAME, the library's file name
    std::string driverVersion;   // SQL_DRIVER_VER, "##.##.####"
    std::string dbmsName;        // SQL_DBMS_NAME
    std::string dbmsVersion;     // SQL_DBMS_VER
    std::string identifierQuote; // SQL_IDENTIFIER_QUOTE_CHAR; " " when the source quotes none
};

// A driver or a data source the driver manager knows (odbcinst.ini,
// odbc.ini): for a driver its attributes ("Description", "Driver", ...),
// for a data source its driver's description.
struct OdbcDriverEntry {
    std::string name;
    std::string description;
    std::vector<std::pair<std::string, std::string>> attributes;
};
[[nodiscard]] Result<std::vector<OdbcDriverEntry>> ListOdbcDrivers();
[[nodiscard]] Result<std::vector<OdbcDriverEntry>> ListOdbcDataSources();

enum class OdbcAccess { ReadWrite, ReadOnly };

struct OdbcOptions {
    OdbcAccess access = OdbcAccess::ReadWrite;
    int loginTimeoutSeconds = 15;
    int queryTimeoutSeconds = 30;
};

// A value for a connection string, braced when it holds characters that
// would otherwise end or split the attribute ("}" doubled inside).
[[nodiscard]] std::string QuoteOdbcValue(std::string_view value);

// The attributes of a connection string in their order: names trimmed,
// values trimmed and unbraced ("{a;b}" is "a;b", "}}" inside is "}").
// Text without "=" is skipped; an unclosed brace takes the rest.
using OdbcAttributes = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] OdbcAttributes SplitOdbcConnectionString(std::string_view connectionString);
// The value of the first attribute with that name, in any case.
[[nodiscard]] std::optional<std::string> FindOdbcAttribute(const OdbcAttributes& attributes,
                                                           std::string_view name);

struct OdbcHandles;

class OdbcStatement {
public:
    OdbcStatement(OdbcStatement&&) noexcept;
    OdbcStatement& operator=(OdbcStatement&&) noexcept;
    ~OdbcStatement();

    // Binds the parameters (the "?" in order) and executes; an open result
    // set of an earlier execution is closed first.
    Status Execute(const std::vector<OdbcValue>& parameters = {});
    // The next row; false at the end of the result set.
    Result<bool> Fetch(OdbcRow& row);
    // Column names of the current result set.
    [[nodiscard]] Result<std::vector<std::string>> ColumnNames();
    // Names and types of the columns of the prepared or executed statement.
    [[nodiscard]] Result<std::vector<OdbcColumn>> Columns();
    // Rows changed by the last INSERT, UPDATE or DELETE; -1 when unknown.
    [[nodiscard]] std::int64_t AffectedRows();
    void CloseCursor();

private:
    friend class OdbcConnection;
    OdbcStatement(std::shared_ptr<OdbcHandles> handles, void* statement);
    Status BindParameters(const std::vector<OdbcValue>& parameters);

    std::shared_ptr<OdbcHandles> m_handles;
    void* m_statement = nullptr;
    struct Parameter;
    std::vector<Parameter> m_parameters;
};

class OdbcConnection {
public:
    OdbcConnection() = default;
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;
    ~OdbcConnection();

    // Opens the data source without prompting; an open connection is closed
    // first.
    Status Connect(std::string_view connectionString, const OdbcOptions& options = {});
    void Disconnect();
    [[nodiscard]] bool IsConnected() const { return m_handles != nullptr; }

    [[nodiscard]] Result<OdbcStatement> Prepare(std::string_view sql);
    // Prepares, binds and executes a statement that returns no rows.
    Status Execute(std::string_view sql, const std::vector<OdbcValue>& parameters = {});
    // Prepares, binds, executes and fetches every row.
    [[nodiscard]] Result<std::vector<OdbcRow>> Query(std::string_view sql,
                                                     const std::vector<OdbcValue>& parameters = {});
    [[nodiscard]] Result<OdbcDriverInfo> DriverInfo();

private:
    std::shared_ptr<OdbcHandles> m_handles;
    int m_queryTimeoutSeconds = 30;
};

} // namespace platform
