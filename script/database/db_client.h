// The database client of one owner (a value store): the pool of its
// connections, one per connection string (compared exactly, so strings that
// differ in case or blanks use separate connections), opened on first use,
// kept open, and opened again on the next use after an error closed one, so
// a lost server is reconnected without any timer. Also the SQL dialect of a
// connection string, which the call log uses without a client object, the
// connection-string editor of the setup and the compaction of an SQLite
// database file.
//
// Used by one thread at a time; it takes no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ole_date.h"
#include "script/database/db_connection.h"
#include "script/database/db_dialect.h"

// The connection-string editor of the setup program (a dialog), which it
// installs at its start; true when the user confirmed an edited string.
class IConnectionStringEditor {
public:
    virtual ~IConnectionStringEditor() = default;
    [[nodiscard]] virtual bool EditConnectionString(std::string& connectionString) = 0;
};
// Installs the editor (null removes it); the caller keeps it alive until
// it removes it again.
void InstallConnectionStringEditor(IConnectionStringEditor* editor);

class CDbClient {
public:
    CDbClient() = default;
    CDbClient(const CDbClient&) = delete;
    CDbClient& operator=(const CDbClient&) = delete;
    virtual ~CDbClient();

    // The open connection for the string, from the pool or newly opened;
    // null with the reason in `GetLastError`, and then no entry is left.
    // The client keeps owning the connection.
    [[nodiscard]] CDbConnection* GetConnection(const std::string& connectionString);
    // False when the pool holds no such string.
    bool CloseConnection(const std::string& connectionString);
    void CloseAll();
    void DeleteAll();

    // Copies the rows of the source table into the destination table, the
    // columns both have (names compared without regard to case). A row the
    // destination refuses is skipped and the copy goes on; the last such
    // reason stays in `GetLastError`. The number of rows that arrived.
    std::int32_t CopyTable(CDbConnection& source, std::string_view sourceTable,
                           CDbConnection& destination, std::string_view destinationTable,
                           std::string_view condition);

    // The installed editor on the string; false without one, or when the
    // user cancelled (the string is then unchanged).
    [[nodiscard]] bool TestConnection(std::string& connectionString);
    // Same name as the setup dialogs call it.
    [[nodiscard]] bool EditConnectionString(std::string& connectionString) {
        return TestConnection(connectionString);
    }

    // Compacts an SQLite database file: the compacted copy is written
    // beside it (extension "~DB") and renamed over it. Other files fail with
    // a clear text and stay as they were, as does the file on any failure.
    [[nodiscard]] bool CompactJetDatabase(const std::string& databasePath);

    [[nodiscard]] const std::string& GetLastError() const { return m_lastError; }
    [[nodiscard]] std::size_t GetConnectionCount() const { return m_connections.size(); }

    // The dialect of a connection string, usable without a client object.
    [[nodiscard]] static DbType GetDbType(std::string_view connectionString);
    [[nodiscard]] static std::string FormatDateTime(DbType type, const COleDateTime& value);
    [[nodiscard]] static std::string GetCurrentTimeSql(DbType type);
    [[nodiscard]] static std::string FormatSqlText(DbType type, std::string_view text);
    // The driver manager's description of the string's driver (or of its
    // data source's driver), " - " and the driver's version when the data
    // source opens within a short time-out; empty when nothing is found.
    [[nodiscard]] static std::string GetProviderVersion(std::string_view connectionString);

private:
    std::map<std::string, std::unique_ptr<CDbConnection>> m_connections;
    std::string m_lastError;
};
