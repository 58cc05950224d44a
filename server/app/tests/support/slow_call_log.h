// A call-log database that answers every insert late: a private PostgreSQL
// server (platform/tests/support/postgres_server.h) with the three tables
// and a trigger on each that sleeps before the row goes in. For the tests
// and benchmarks that show the engine turning on while the database is slow.
#pragma once

#include <fstream>
#include <string>

#include "platform/odbc.h"
#include "platform/tests/support/postgres_server.h"
#include "server/model/call_log_database.h"

namespace server_run {

class SlowCallLog {
public:
    [[nodiscard]] bool Available() const { return m_server.BinariesFound(); }
    [[nodiscard]] const std::string& MissingReason() const { return m_server.MissingReason(); }

    // Starts the server and makes the tables; each insert then waits
    // `delaySeconds`. False with the reason in `error`.
    [[nodiscard]] bool Start(double delaySeconds, std::string& error) {
        if (!m_server.Start()) {
            error = m_server.LastError();
            return false;
        }
        platform::OdbcConnection admin;
        if (const platform::Status status = admin.Connect(Connection()); !status) {
            error = status.error();
            return false;
        }
        std::vector<std::string> statements = CCallLogDatabase::GetCreateTableStatements(true);
        statements.push_back("CREATE FUNCTION slow_row() RETURNS trigger AS $$ BEGIN PERFORM "
                             "pg_sleep(" +
                             std::to_string(delaySeconds) +
                             "); RETURN NEW; END $$ LANGUAGE plpgsql");
        for (const char* table : {"PageCallBase", "PageCallState", "PageCallCost"}) {
            statements.push_back(std::string("CREATE TRIGGER slow_") + table +
                                 " BEFORE INSERT ON " + table +
                                 " FOR EACH ROW EXECUTE FUNCTION slow_row()");
        }
        for (const std::string& sql : statements) {
            if (const platform::Status status = admin.Execute(sql); !status) {
                error = sql + ": " + status.error();
                return false;
            }
        }
        return true;
    }

    [[nodiscard]] std::string Connection() const { return m_server.OdbcConnectionString(); }

    // The rows of a table so far; -1 when it cannot be read.
    [[nodiscard]] long Count(const std::string& table) const {
        platform::OdbcConnection reader;
        if (!reader.Connect(Connection())) {
            return -1;
        }
        auto rows = reader.Query("SELECT COUNT(*) FROM " + table);
        if (!rows || rows->empty() || !(*rows)[0][0]) {
            return -1;
        }
        return std::stol(*(*rows)[0][0]);
    }

    // The server process is the program under test: the PostgreSQL ODBC
    // driver keeps a few blocks to the end that the leak check would name.
    [[nodiscard]] static std::string LeakSuppressions(const std::string& path) {
        std::ofstream(path) << "leak:psqlodbcw.so\n";
        return "suppressions=" + path;
    }

private:
    PostgresServer m_server;
};

} // namespace server_run
