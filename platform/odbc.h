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
#include <variant>
#include <vector>

#include "platform/result.h"

namespace platform {

// A parameter value: NULL, an integer, a floating-point number or a text.
using OdbcValue = std::variant<std::monostate, std::int64_t, double, std::string>;
// One row: each column's text, none for NULL.
using OdbcRow = std::vector<std::optional<std::string>>;

enum class OdbcAccess { ReadWrite, ReadOnly };

struct OdbcOptions {
    OdbcAccess access = OdbcAccess::ReadWrite;
    int loginTimeoutSeconds = 15;
    int queryTimeoutSeconds = 30;
};

// A value for a connection string, braced when it holds characters that
// would otherwise end or split the attribute ("}" doubled inside).
[[nodiscard]] std::string QuoteOdbcValue(std::string_view value);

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

private:
    std::shared_ptr<OdbcHandles> m_handles;
    int m_queryTimeoutSeconds = 30;
};

} // namespace platform
