// The call-log database: the rows every call leaves for later reporting, a
// base row per call (PageCallBase), a state row per stage (PageCallState)
// and a cost row per completed provider connection (PageCallCost). Rows are
// only ever inserted, each value as a bound parameter, so no text of a
// message or a target can change a statement.
//
// The connection writes a row at once or says that it failed; the rows of
// a running server wait for it in the call-log writer's queue
// (server/engine/call_log_writer.h), whose thread alone uses the connection.
//
// It takes no lock: one thread at a time uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/odbc.h"
#include "script/database/db_dialect.h"

class CPageCall;

struct CallLogRow {
    std::string table;
    std::vector<std::string> columns;
    std::vector<platform::OdbcValue> values;
};

// "INSERT INTO table (a, b) VALUES (?, ?)".
[[nodiscard]] std::string BuildInsertStatement(const CallLogRow& row);

// Where the writers of a call put its rows: the database itself, or the
// writer thread's queue in front of it.
class ICallLogRowSink {
public:
    virtual ~ICallLogRowSink() = default;
    virtual void Insert(CallLogRow row) = 0;
};

class CCallLogDatabase : public ICallLogRowSink {
public:
    CCallLogDatabase() = default;
    CCallLogDatabase(const CCallLogDatabase&) = delete;
    CCallLogDatabase& operator=(const CCallLogDatabase&) = delete;
    ~CCallLogDatabase() override;

    // Closes first, then connects (an ODBC connection string). False with
    // the reason, passwords masked, in GetLastError.
    bool Open(const std::string& connectionString);
    void Close();
    [[nodiscard]] bool IsOpen() const { return m_connection.IsConnected(); }
    // Once Open was called: a database is configured, whether it opened or not.
    [[nodiscard]] bool IsConfigured() const { return m_configured; }
    [[nodiscard]] DbType GetDbType() const { return m_dbType; }

    // Writes the row now. False when it is not open or the insert failed;
    // a failed insert closes the connection and says why in GetLastError.
    bool Write(const CallLogRow& row);
    // Writes the row when open; a row that fails is lost.
    void Insert(CallLogRow row) override { (void)Write(row); }

    [[nodiscard]] const std::string& GetLastError() const { return m_lastError; }

    // The statements that create the three tables: SQLite for any ODBC
    // dialect but PostgreSQL's, which `postgres` selects.
    [[nodiscard]] static std::vector<std::string> GetCreateTableStatements(bool postgres);

private:
    platform::OdbcConnection m_connection;
    std::string m_connectionString;
    bool m_configured = false;
    DbType m_dbType = kDbTypeOther;
    std::string m_lastError;
};

// The writers of a call. Each writes nothing for a live receiver whose log
// flags lack the bit 2.
// The base row, once per call (the log-base flag), then a state row with
// the state 16 ("started").
void InsertLogBase(CPageCall& call, ICallLogRowSink& database);
// A state row; -1 (0xFFFF) writes the call's current state.
void InsertLogState(CPageCall& call, ICallLogRowSink& database, int state = -1);
void InsertLogCost(CPageCall& call, ICallLogRowSink& database);
