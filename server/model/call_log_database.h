// The call-log database: the rows every call leaves for later reporting, a
// base row per call (PageCallBase), a state row per stage (PageCallState)
// and a cost row per completed provider connection (PageCallCost). Rows are
// only ever inserted, each value as a bound parameter, so no text of a
// message or a target can change a statement.
//
// A row that cannot be written because the connection failed or is not
// back yet waits in a bounded queue and goes out, in order, as soon as the
// connection opens again; rows beyond the bound are dropped and counted in
// a trace line. Before the first Open (no database configured) nothing is
// kept.
//
// Used by the thread that handles calls; it takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/odbc.h"
#include "script/db_dialect.h"

class CPageCall;

struct CallLogRow {
    std::string table;
    std::vector<std::string> columns;
    std::vector<platform::OdbcValue> values;
};

// "INSERT INTO table (a, b) VALUES (?, ?)".
[[nodiscard]] std::string BuildInsertStatement(const CallLogRow& row);

class CCallLogDatabase {
public:
    static constexpr std::size_t kDefaultMaxPending = 1000;

    explicit CCallLogDatabase(std::size_t maxPending = kDefaultMaxPending);
    CCallLogDatabase(const CCallLogDatabase&) = delete;
    CCallLogDatabase& operator=(const CCallLogDatabase&) = delete;
    virtual ~CCallLogDatabase();

    // Closes first, then connects (an ODBC connection string) and writes
    // the waiting rows. False with the reason, passwords masked, in
    // GetLastError.
    bool Open(const std::string& connectionString);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_connection.IsConnected(); }
    [[nodiscard]] DbType GetDbType() const { return m_dbType; }

    // Writes the row, or queues it while the connection is down.
    void Insert(CallLogRow row);

    [[nodiscard]] std::size_t GetPendingCount() const { return m_pending.size(); }
    [[nodiscard]] std::uint64_t GetDroppedCount() const { return m_dropped; }
    [[nodiscard]] const std::string& GetLastError() const { return m_lastError; }

    // The statements that create the three tables: SQLite for any ODBC
    // dialect but PostgreSQL's, which `postgres` selects.
    [[nodiscard]] static std::vector<std::string> GetCreateTableStatements(bool postgres);

private:
    void Queue(CallLogRow row);
    // Writes the waiting rows until one fails (the connection is then closed).
    void Flush();

    std::size_t m_maxPending;
    platform::OdbcConnection m_connection;
    std::string m_connectionString;
    bool m_configured = false;
    DbType m_dbType = kDbTypeOther;
    std::deque<CallLogRow> m_pending;
    std::uint64_t m_dropped = 0;
    std::string m_lastError;
};

// The writers of a call. Each writes nothing for a live receiver whose log
// flags lack the bit 2.
// The base row, once per call (the log-base flag), then a state row with
// the state 16 ("started").
void InsertLogBase(CPageCall& call, CCallLogDatabase& database);
// A state row; -1 (0xFFFF) writes the call's current state.
void InsertLogState(CPageCall& call, CCallLogDatabase& database, int state = -1);
void InsertLogCost(CPageCall& call, CCallLogDatabase& database);
