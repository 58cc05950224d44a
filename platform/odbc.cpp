/*
 * Talks to databases through the ODBC driver manager and turns its return codes into Status and
 * Result values. A connection keeps its environment and connection handles in a shared block, and
 * Prepare gives each statement a share in it, so the database connection ends only when the last
 * holder is gone. The usual path is Connect, Prepare, Execute, then Fetch until it yields false;
 * Query does the last three in one call. Where a failed ODBC call is reported as text, Diagnose
 * builds that text and also sets the thread's error object. Separate helpers quote, split and
 * search connection strings, and list the installed drivers and data sources.
 */
#include "platform/odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "platform/error_info.h"

namespace platform {

// Shared by a connection and the statements prepared on it. The destructor must go in this order:
// disconnect, free the connection handle, free the environment, because ODBC refuses to free a
// connection handle that is still connected or an environment that still has connections. Copying
// is deleted since two owners would free the same handles twice.
struct OdbcHandles {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    // Set only after SQLDriverConnect succeeds, so a half-built block from a failed Connect frees
    // its handles without calling SQLDisconnect.
    bool connected = false;

    OdbcHandles() = default;
    OdbcHandles(const OdbcHandles&) = delete;
    OdbcHandles& operator=(const OdbcHandles&) = delete;
    ~OdbcHandles() {
        if (connected) {
            SQLDisconnect(connection);
        }
        if (connection != SQL_NULL_HDBC) {
            SQLFreeHandle(SQL_HANDLE_DBC, connection);
        }
        if (environment != SQL_NULL_HENV) {
            SQLFreeHandle(SQL_HANDLE_ENV, environment);
        }
    }
};

// Storage for one bound parameter. The driver keeps the addresses of these fields from binding
// until execution, so an element must stay in place between the two. Just the field that matches
// the value's type is filled; indicator holds the text length or SQL_NULL_DATA.
struct OdbcStatement::Parameter {
    std::string text;
    std::int64_t integer = 0;
    double number = 0.0;
    SQLLEN indicator = 0;
};

namespace {

// SQL_SUCCESS_WITH_INFO counts as success because it only adds a warning, such as a cut value.
// SQL_NO_DATA does not count, so callers for which it is a normal outcome test for it separately.
bool Succeeded(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The diagnostics of a handle as one text, and as the thread's error object.
Error Diagnose(std::string_view operation, SQLSMALLINT handleType, SQLHANDLE handle) {
    std::string text(operation);
    text += " failed";
    std::vector<ErrorRecord> records;
    if (handle != nullptr) {
        // Records are numbered from 1 and read until the driver has no more; the bound of 16 keeps
        // the text and the loop finite. Two records give "SQLExecute failed: first (42S02); second
        // (HY000)".
        for (SQLSMALLINT i = 1; i <= 16; ++i) {
            SQLCHAR state[8] = {};
            SQLCHAR message[1024] = {};
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            const SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native, message,
                                               sizeof message, &length);
            if (!Succeeded(rc)) {
                break;
            }
            const std::string stateText(reinterpret_cast<const char*>(state));
            const std::string messageText(reinterpret_cast<const char*>(message));
            text += records.empty() ? ": " : "; ";
            text += messageText + " (" + stateText + ")";
            records.push_back({"ODBC " + stateText, messageText});
        }
    }
    // With no handle or no record, the error object still gets one entry, holding just
    // "<operation> failed".
    if (records.empty()) {
        records.push_back({"ODBC", text});
    }
    SetThreadErrorInfo(std::move(records));
    return Error{text};
}

// Decides whether a value would be misread if written plainly: an outer space would be trimmed, a
// leading "{" would start a quoted value, and ";" would end it. The empty test comes first because
// front and back are undefined on an empty view.
bool NeedsBraces(std::string_view value) {
    if (value.empty()) {
        return false;
    }
    if (value.front() == ' ' || value.back() == ' ' || value.front() == '{') {
        return true;
    }
    return value.find_first_of(";}=") != std::string_view::npos;
}

} // namespace

// Wraps the value in braces when needed and doubles each "}" inside, so that a single one marks
// the end: a;b}c becomes {a;b}}c}. SplitOdbcConnectionString undoes this.
std::string QuoteOdbcValue(std::string_view value) {
    if (!NeedsBraces(value)) {
        return std::string(value);
    }
    std::string quoted = "{";
    for (const char c : value) {
        quoted += c;
        if (c == '}') {
            quoted += '}';
        }
    }
    quoted += '}';
    return quoted;
}

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts to unsigned char are needed since std::tolower is undefined for negative values.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

// Walks the text one attribute at a time, with "at" on the start of the next one. Order and
// duplicates are kept, and malformed pieces are skipped rather than reported. For "x;DSN=db;
// PWD={a;b}}c}" the "x" is passed over and the result is DSN with db and PWD with a;b}c.
OdbcAttributes SplitOdbcConnectionString(std::string_view text) {
    OdbcAttributes attributes;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t equals = text.find('=', at);
        const std::size_t semicolon = text.find(';', at);
        // The next ";" lies before the next "=", or there is no "=" left, so this piece has no
        // value. In "x;DSN=db" the ";" is at 1 and the "=" at 5, so the scan resumes at 2.
        if (equals == std::string_view::npos ||
            (semicolon != std::string_view::npos && semicolon < equals)) {
            if (semicolon == std::string_view::npos) {
                break;
            }
            at = semicolon + 1; // no "=": not an attribute
            continue;
        }
        std::string name(Trimmed(text.substr(at, equals - at)));
        std::size_t valueStart = equals + 1;
        while (valueStart < text.size() && text[valueStart] == ' ') {
            ++valueStart;
        }
        std::string value;
        // A braced value is read character by character, because a ";" inside it is data. "}}"
        // gives one "}" and a single "}" ends the value. If the closing brace never comes, the
        // value runs to the end of the text.
        if (valueStart < text.size() && text[valueStart] == '{') {
            std::size_t i = valueStart + 1;
            for (; i < text.size(); ++i) {
                if (text[i] == '}') {
                    if (i + 1 < text.size() && text[i + 1] == '}') {
                        value += '}';
                        ++i;
                        continue;
                    }
                    break;
                }
                value += text[i];
            }
            // The search starts at the closing brace, so anything between it and the next ";" is
            // dropped.
            const std::size_t end = text.find(';', std::min(i, text.size()));
            at = end == std::string_view::npos ? text.size() : end + 1;
        } else {
            const std::size_t end = text.find(';', valueStart);
            value = std::string(Trimmed(text.substr(
                valueStart, (end == std::string_view::npos ? text.size() : end) - valueStart)));
            at = end == std::string_view::npos ? text.size() : end + 1;
        }
        attributes.emplace_back(std::move(name), std::move(value));
    }
    return attributes;
}

// Names are compared without regard to case, and the first match wins when a name occurs twice. An
// attribute that is present but empty gives an empty string, which differs from nullopt for an
// absent one.
std::optional<std::string> FindOdbcAttribute(const OdbcAttributes& attributes,
                                             std::string_view name) {
    for (const auto& [key, value] : attributes) {
        if (EqualsNoCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- statement

OdbcStatement::OdbcStatement(std::shared_ptr<OdbcHandles> handles, void* statement)
    : m_handles(std::move(handles)), m_statement(statement) {}

// Moving the vector hands over its buffer, so the parameters keep their addresses and bindings
// already made with the driver still point at them. The source is left with a null statement,
// which its destructor skips.
OdbcStatement::OdbcStatement(OdbcStatement&& other) noexcept
    : m_handles(std::move(other.m_handles)), m_statement(std::exchange(other.m_statement, nullptr)),
      m_parameters(std::move(other.m_parameters)) {}

// The old statement handle is freed before m_handles is replaced, because dropping the last share
// would disconnect and free the connection that handle belongs to.
OdbcStatement& OdbcStatement::operator=(OdbcStatement&& other) noexcept {
    if (this != &other) {
        if (m_statement != nullptr) {
            SQLFreeHandle(SQL_HANDLE_STMT, m_statement);
        }
        m_statement = std::exchange(other.m_statement, nullptr);
        m_parameters = std::move(other.m_parameters);
        m_handles = std::move(other.m_handles);
    }
    return *this;
}

// The body runs before the members are destroyed, so the statement handle is freed while m_handles
// still keeps its connection alive.
OdbcStatement::~OdbcStatement() {
    if (m_statement != nullptr) {
        SQLFreeHandle(SQL_HANDLE_STMT, m_statement);
    }
}

// Binds the values to the markers in order, the first to marker 1. The driver gets addresses
// inside m_parameters, not copies, and reads them at SQLExecute. A failure stops at that
// parameter, and Execute then does not run the statement.
Status OdbcStatement::BindParameters(const std::vector<OdbcValue>& parameters) {
    // Old bindings are dropped before the buffers they point to are cleared; otherwise a later run
    // with fewer values would leave the driver with dangling addresses.
    SQLFreeStmt(m_statement, SQL_RESET_PARAMS);
    // The driver reads the bound buffers at execution: they must not move.
    m_parameters.clear();
    // The vector gets its full size before the first binding. Growing it inside the loop could
    // move the elements and invalidate addresses already given to the driver.
    m_parameters.resize(parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        Parameter& parameter = m_parameters[i];
        const auto number = static_cast<SQLUSMALLINT>(i + 1);
        SQLRETURN rc = SQL_SUCCESS;
        if (std::holds_alternative<std::int64_t>(parameters[i])) {
            parameter.integer = std::get<std::int64_t>(parameters[i]);
            rc = SQLBindParameter(m_statement, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT,
                                  0, 0, &parameter.integer, 0, nullptr);
        } else if (std::holds_alternative<double>(parameters[i])) {
            parameter.number = std::get<double>(parameters[i]);
            rc = SQLBindParameter(m_statement, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0,
                                  0, &parameter.number, 0, nullptr);
        } else if (std::holds_alternative<std::string>(parameters[i])) {
            parameter.text = std::get<std::string>(parameters[i]);
            parameter.indicator = static_cast<SQLLEN>(parameter.text.size());
            // The column size is kept at 1 or more, since a zero size for VARCHAR can be rejected.
            // The true length travels in the indicator: "abc" gives size 3 and indicator 3, an
            // empty text size 1 and indicator 0.
            const SQLULEN size = parameter.text.empty() ? 1 : parameter.text.size();
            rc = SQLBindParameter(m_statement, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                  size, 0, parameter.text.data(), parameter.indicator,
                                  &parameter.indicator);
        } else {
            // SQL_NULL_DATA in the indicator is what makes the value NULL, so no data buffer is
            // needed and the declared type is only a placeholder.
            parameter.indicator = SQL_NULL_DATA;
            rc = SQLBindParameter(m_statement, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1,
                                  0, nullptr, 0, &parameter.indicator);
        }
        if (!Succeeded(rc)) {
            return Diagnose("SQLBindParameter", SQL_HANDLE_STMT, m_statement);
        }
    }
    return {};
}

// Can be called repeatedly on one prepared statement with different values. Rows not yet fetched
// from the previous run are lost.
Status OdbcStatement::Execute(const std::vector<OdbcValue>& parameters) {
    if (m_statement == nullptr) {
        return Error{"SQLExecute failed: no statement"};
    }
    // An open cursor from an earlier run would make SQLExecute fail with a cursor state error.
    CloseCursor();
    if (Status bound = BindParameters(parameters); !bound) {
        return bound;
    }
    const SQLRETURN rc = SQLExecute(m_statement);
    // SQL_NO_DATA: a searched UPDATE or DELETE that touched no row.
    if (!Succeeded(rc) && rc != SQL_NO_DATA) {
        return Diagnose("SQLExecute", SQL_HANDLE_STMT, m_statement);
    }
    return {};
}

// Gives true with one row filled, or false when there are no more rows. Each value is read as
// text, with nullopt for NULL, so an empty string and NULL stay distinct. After an error the row
// may hold the columns read before it.
Result<bool> OdbcStatement::Fetch(OdbcRow& row) {
    row.clear();
    if (m_statement == nullptr) {
        return Error{"SQLFetch failed: no statement"};
    }
    SQLSMALLINT columns = 0;
    if (!Succeeded(SQLNumResultCols(m_statement, &columns))) {
        return Diagnose("SQLNumResultCols", SQL_HANDLE_STMT, m_statement);
    }
    // A statement without a result set, such as an INSERT, has no cursor, and SQLFetch on it would
    // be an error; it is treated as having no rows.
    if (columns == 0) {
        return false;
    }
    const SQLRETURN rc = SQLFetch(m_statement);
    if (rc == SQL_NO_DATA) {
        return false;
    }
    if (!Succeeded(rc)) {
        return Diagnose("SQLFetch", SQL_HANDLE_STMT, m_statement);
    }
    row.reserve(static_cast<std::size_t>(columns));
    for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
        std::string value;
        bool isNull = false;
        // Repeated SQLGetData calls on one column continue where the last one stopped. With the
        // 1024-byte buffer, a value of 2500 bytes reports 2500, then 1477, then 454 bytes
        // remaining, and is appended as 1023 + 1023 + 454.
        for (;;) {
            char buffer[1024];
            SQLLEN indicator = 0;
            const SQLRETURN got =
                SQLGetData(m_statement, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            if (got == SQL_NO_DATA) {
                break;
            }
            if (!Succeeded(got)) {
                return Diagnose("SQLGetData", SQL_HANDLE_STMT, m_statement);
            }
            // NULL is known only from the indicator; the buffer is not filled then and must not be
            // read.
            if (indicator == SQL_NULL_DATA) {
                isNull = true;
                break;
            }
            // A long value arrives in pieces, each cut one byte short for
            // the terminator; the last piece is the one that fits.
            const bool more =
                got == SQL_SUCCESS_WITH_INFO &&
                (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer));
            value.append(buffer, more ? sizeof buffer - 1 : std::strlen(buffer));
            if (!more) {
                break;
            }
        }
        if (isNull) {
            row.emplace_back(std::nullopt);
        } else {
            row.emplace_back(std::move(value));
        }
    }
    return true;
}

Result<std::vector<std::string>> OdbcStatement::ColumnNames() {
    auto columns = Columns();
    if (!columns) {
        return Error{columns.error()};
    }
    std::vector<std::string> names;
    for (OdbcColumn& column : *columns) {
        names.push_back(std::move(column.name));
    }
    return names;
}

// Describes the result set from the prepared statement without fetching a row. A statement that
// returns no result set gives an empty list. With no statement, Diagnose gets a null handle and
// reports just the failed operation.
Result<std::vector<OdbcColumn>> OdbcStatement::Columns() {
    SQLSMALLINT count = 0;
    if (m_statement == nullptr || !Succeeded(SQLNumResultCols(m_statement, &count))) {
        return Diagnose("SQLNumResultCols", SQL_HANDLE_STMT, m_statement);
    }
    std::vector<OdbcColumn> columns;
    for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(count); ++column) {
        SQLCHAR name[256] = {};
        SQLSMALLINT length = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        if (!Succeeded(SQLDescribeCol(m_statement, column, name, sizeof name, &length, &type, &size,
                                      &digits, &nullable))) {
            return Diagnose("SQLDescribeCol", SQL_HANDLE_STMT, m_statement);
        }
        // A driver that cannot tell whether a column allows NULL reports it as unknown, and that
        // counts as nullable here.
        columns.push_back(
            {reinterpret_cast<const char*>(name), type, size, digits, nullable != SQL_NO_NULLS});
    }
    return columns;
}

// Gives -1 when there is no statement or the call fails. A driver may also report -1 itself when
// it does not know the count, so -1 means unknown rather than zero.
std::int64_t OdbcStatement::AffectedRows() {
    SQLLEN rows = -1;
    if (m_statement == nullptr || !Succeeded(SQLRowCount(m_statement, &rows))) {
        return -1;
    }
    return rows;
}

// SQL_CLOSE discards pending rows but keeps the prepared statement and its bindings. It is no
// error when no cursor is open, so Execute can call it every time.
void OdbcStatement::CloseCursor() {
    if (m_statement != nullptr) {
        SQLFreeStmt(m_statement, SQL_CLOSE);
    }
}

// ---------------------------------------------------------------- connection

OdbcConnection::~OdbcConnection() {
    Disconnect();
}

// Builds the new handles in a local block and stores it only once connected. On failure that block
// frees whatever was allocated, after Diagnose has read it, and the object stays disconnected,
// because the previous connection was let go first.
Status OdbcConnection::Connect(std::string_view connectionString, const OdbcOptions& options) {
    Disconnect();
    auto handles = std::make_shared<OdbcHandles>();
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handles->environment))) {
        return Diagnose("SQLAllocHandle(ENV)", SQL_HANDLE_ENV, nullptr);
    }
    // The ODBC version must be set before a connection handle can be allocated from the
    // environment.
    if (!Succeeded(SQLSetEnvAttr(handles->environment, SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        return Diagnose("SQLSetEnvAttr", SQL_HANDLE_ENV, handles->environment);
    }
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, handles->environment, &handles->connection))) {
        // The connection handle does not exist when its allocation fails, so the diagnostics are
        // read from the parent environment. Prepare likewise asks the connection when a statement
        // cannot be allocated.
        return Diagnose("SQLAllocHandle(DBC)", SQL_HANDLE_ENV, handles->environment);
    }
    // Must be set before SQLDriverConnect, as it limits the login itself. The result is not
    // checked, so a driver without this attribute can still connect.
    SQLSetConnectAttr(
        handles->connection, SQL_ATTR_LOGIN_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(options.loginTimeoutSeconds)), 0);
    if (options.access == OdbcAccess::ReadOnly) {
        SQLSetConnectAttr(handles->connection, SQL_ATTR_ACCESS_MODE,
                          reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY), 0);
    }
    std::string text(connectionString);
    SQLCHAR completed[1024];
    SQLSMALLINT completedLength = 0;
    const SQLRETURN rc =
        SQLDriverConnect(handles->connection, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                         static_cast<SQLSMALLINT>(text.size()), completed, sizeof completed,
                         &completedLength, SQL_DRIVER_NOPROMPT);
    if (!Succeeded(rc)) {
        return Diagnose("SQLDriverConnect", SQL_HANDLE_DBC, handles->connection);
    }
    handles->connected = true;
    m_handles = std::move(handles);
    m_queryTimeoutSeconds = options.queryTimeoutSeconds;
    return {};
}

// Gives up only this object's share. Statements still alive keep the handles, and with them the
// database connection, until they are destroyed.
void OdbcConnection::Disconnect() {
    m_handles.reset();
}

Result<OdbcStatement> OdbcConnection::Prepare(std::string_view sql) {
    if (!m_handles) {
        return Error{"SQLPrepare failed: not connected"};
    }
    SQLHSTMT statement = SQL_NULL_HSTMT;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, m_handles->connection, &statement))) {
        return Diagnose("SQLAllocHandle(STMT)", SQL_HANDLE_DBC, m_handles->connection);
    }
    // The handle gets its owner at once, so the error return below frees it. Diagnose builds its
    // error before that happens, while the handle can still be read.
    OdbcStatement result(m_handles, statement);
    SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_queryTimeoutSeconds)), 0);
    // SQLPrepare takes a pointer to non-const characters, so the text is copied to a string of its
    // own.
    std::string text(sql);
    if (!Succeeded(SQLPrepare(statement, reinterpret_cast<SQLCHAR*>(text.data()),
                              static_cast<SQLINTEGER>(text.size())))) {
        return Diagnose("SQLPrepare", SQL_HANDLE_STMT, statement);
    }
    return result;
}

// For statements whose rows are not wanted: the statement is freed on return, so its result set
// and affected row count are gone. Prepare is the way to keep them.
Status OdbcConnection::Execute(std::string_view sql, const std::vector<OdbcValue>& parameters) {
    auto statement = Prepare(sql);
    if (!statement) {
        return Error{statement.error()};
    }
    return statement->Execute(parameters);
}

// Holds the whole result in memory. An error while fetching discards the rows already read, and a
// statement that yields no rows gives an empty list, not an error.
Result<std::vector<OdbcRow>> OdbcConnection::Query(std::string_view sql,
                                                   const std::vector<OdbcValue>& parameters) {
    auto statement = Prepare(sql);
    if (!statement) {
        return Error{statement.error()};
    }
    if (Status executed = statement->Execute(parameters); !executed) {
        return Error{executed.error()};
    }
    std::vector<OdbcRow> rows;
    for (;;) {
        OdbcRow row;
        auto fetched = statement->Fetch(row);
        if (!fetched) {
            return Error{fetched.error()};
        }
        if (!fetched.value()) {
            break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<OdbcDriverInfo> OdbcConnection::DriverInfo() {
    if (!m_handles) {
        return Error{"SQLGetInfo failed: not connected"};
    }
    OdbcDriverInfo info;
    const std::pair<SQLUSMALLINT, std::string*> items[] = {
        {SQL_DRIVER_NAME, &info.driverName},
        {SQL_DRIVER_VER, &info.driverVersion},
        {SQL_DBMS_NAME, &info.dbmsName},
        {SQL_DBMS_VER, &info.dbmsVersion},
        {SQL_IDENTIFIER_QUOTE_CHAR, &info.identifierQuote},
    };
    // One item the driver cannot supply fails the whole call; no partly filled info is returned.
    for (const auto& [item, text] : items) {
        SQLCHAR buffer[256] = {};
        SQLSMALLINT length = 0;
        if (!Succeeded(SQLGetInfo(m_handles->connection, item, buffer, sizeof buffer, &length))) {
            return Diagnose("SQLGetInfo", SQL_HANDLE_DBC, m_handles->connection);
        }
        *text = reinterpret_cast<const char*>(buffer);
    }
    return info;
}

namespace {

// Walks the driver manager's list of drivers or data sources.
Result<std::vector<OdbcDriverEntry>> ListEntries(bool drivers) {
    SQLHENV environment = SQL_NULL_HENV;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
        return Diagnose("SQLAllocHandle(ENV)", SQL_HANDLE_ENV, nullptr);
    }
    // Frees the environment on every way out of the function, including the error return in the
    // loop, where Diagnose has read it by then.
    std::unique_ptr<void, void (*)(void*)> owner(
        environment, [](void* handle) { SQLFreeHandle(SQL_HANDLE_ENV, handle); });
    SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3),
                  0);
    std::vector<OdbcDriverEntry> entries;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLCHAR name[512] = {};
        SQLCHAR detail[4096] = {};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT detailLength = 0;
        const SQLRETURN rc =
            drivers ? SQLDrivers(environment, direction, name, sizeof name, &nameLength, detail,
                                 sizeof detail, &detailLength)
                    : SQLDataSources(environment, direction, name, sizeof name, &nameLength, detail,
                                     sizeof detail, &detailLength);
        if (rc == SQL_NO_DATA) {
            break;
        }
        if (!Succeeded(rc)) {
            return Diagnose(drivers ? "SQLDrivers" : "SQLDataSources", SQL_HANDLE_ENV, environment);
        }
        // The first call starts the list and later ones continue it. Left at SQL_FETCH_FIRST, the
        // loop would read the first entry forever.
        direction = SQL_FETCH_NEXT;
        OdbcDriverEntry entry;
        entry.name = reinterpret_cast<const char*>(name);
        if (drivers) {
            // "key=value" pairs, each ended by a zero byte, the list by two.
            const char* pair = reinterpret_cast<const char*>(detail);
            // The reported length can exceed the buffer when the list was cut, so the end is held
            // within it, leaving out the last byte, which stays a terminator.
            const char* end = pair + std::min<std::size_t>(sizeof detail - 1,
                                                           static_cast<std::size_t>(detailLength));
            // Each step passes one pair and its zero byte: "Driver=a.so" has 11 characters, so the
            // next pair starts 12 further on. An empty pair marks the end of the list. A pair
            // without "=" becomes a key with an empty value.
            while (pair < end && *pair != '\0') {
                const std::string_view text(pair);
                const auto equals = text.find('=');
                std::string key(text.substr(0, equals));
                std::string value(equals == std::string_view::npos ? std::string_view()
                                                                   : text.substr(equals + 1));
                if (key == "Description") {
                    // Copied, not moved, because the same value also goes into the attribute list
                    // below.
                    entry.description = value;
                }
                entry.attributes.emplace_back(std::move(key), std::move(value));
                pair += text.size() + 1;
            }
        } else {
            entry.description = reinterpret_cast<const char*>(detail);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace

Result<std::vector<OdbcDriverEntry>> ListOdbcDrivers() {
    return ListEntries(true);
}

Result<std::vector<OdbcDriverEntry>> ListOdbcDataSources() {
    return ListEntries(false);
}

} // namespace platform
