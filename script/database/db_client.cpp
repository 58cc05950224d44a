#include "script/database/db_client.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/files.h"

namespace {

std::atomic<IConnectionStringEditor*> g_connectionStringEditor{nullptr};

constexpr int kVersionLoginTimeoutSeconds = 5;
// How long the compaction waits for another writer's lock.
constexpr int kCompactBusyMilliseconds = 1000;

bool IsSqliteFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof header);
    return in.gcount() == sizeof header &&
           std::string_view(header, sizeof header) == std::string_view("SQLite format 3\0", 16);
}

} // namespace

void InstallConnectionStringEditor(IConnectionStringEditor* editor) {
    g_connectionStringEditor.store(editor);
}

CDbClient::~CDbClient() {
    DeleteAll();
}

CDbConnection* CDbClient::GetConnection(const std::string& connectionString) {
    m_lastError.clear();
    if (const auto found = m_connections.find(connectionString); found != m_connections.end()) {
        CDbConnection* connection = found->second.get();
        if (connection->CheckOpen() || connection->Open({}, {})) {
            return connection;
        }
        m_lastError = connection->GetLastError();
        m_connections.erase(found);
        return nullptr;
    }
    auto connection = std::make_unique<CDbConnection>(connectionString);
    if (!connection->Open({}, {})) {
        m_lastError = connection->GetLastError();
        return nullptr;
    }
    CDbConnection* opened = connection.get();
    m_connections.emplace(connectionString, std::move(connection));
    return opened;
}

bool CDbClient::CloseConnection(const std::string& connectionString) {
    const auto found = m_connections.find(connectionString);
    if (found == m_connections.end()) {
        return false;
    }
    found->second->Close();
    m_connections.erase(found);
    return true;
}

void CDbClient::CloseAll() {
    for (auto& [text, connection] : m_connections) {
        connection->Close();
    }
}

void CDbClient::DeleteAll() {
    CloseAll();
    m_connections.clear();
}

bool CDbClient::TestConnection(std::string& connectionString) {
    IConnectionStringEditor* editor = g_connectionStringEditor.load();
    if (editor == nullptr) {
        return false;
    }
    std::string edited = connectionString;
    if (!editor->EditConnectionString(edited)) {
        return false;
    }
    connectionString = std::move(edited);
    return true;
}

bool CDbClient::CompactJetDatabase(const std::string& databasePath) {
    namespace fs = std::filesystem;
    m_lastError.clear();
    const std::string temporary = ChangeFileExtension(databasePath, "~DB");
    struct stat original = {};
    if (::stat(databasePath.c_str(), &original) != 0 || !S_ISREG(original.st_mode)) {
        m_lastError = "CDbClient::CompactJetDatabase: " + databasePath + " does not exist";
        return false;
    }
    if (!IsSqliteFile(databasePath)) {
        m_lastError = "CDbClient::CompactJetDatabase: " + databasePath +
                      " is not an SQLite database; only SQLite database files can be compacted";
        return false;
    }
    std::error_code error;
    fs::remove(temporary, error); // a copy an earlier attempt left behind
    if (error) {
        m_lastError =
            "CDbClient::CompactJetDatabase: cannot remove " + temporary + ": " + error.message();
        return false;
    }
    // Pooled connections to the file would go on with the replaced file:
    // closed, they open the compacted one on their next use.
    for (auto& [text, pooled] : m_connections) {
        const auto database =
            platform::FindOdbcAttribute(platform::SplitOdbcConnectionString(text), "Database");
        if (database && fs::equivalent(*database, databasePath, error)) {
            pooled->Close();
        }
    }
    {
        CDbConnection connection(
            "Driver=SQLite3;Database=" + platform::QuoteOdbcValue(databasePath) +
            ";Timeout=" + std::to_string(kCompactBusyMilliseconds));
        if (!connection.Open({}, {})) {
            m_lastError = connection.GetLastError();
            return false;
        }
        // The exclusive lock keeps other writers out until the copy has
        // replaced the file; one that holds a transaction makes this fail.
        const char* steps[] = {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE", "COMMIT"};
        for (const char* step : steps) {
            if (!connection.OpenRecordset(step)) {
                m_lastError = connection.GetLastError();
                return false;
            }
            connection.CloseRecordset();
        }
        if (!connection.OpenRecordset("VACUUM INTO " + QuoteSqlText(kDbTypeOdbc, temporary))) {
            m_lastError = connection.GetLastError();
            fs::remove(temporary, error);
            return false;
        }
        connection.CloseRecordset();
        ::chmod(temporary.c_str(), original.st_mode & 07777);
        if (std::rename(temporary.c_str(), databasePath.c_str()) != 0) {
            m_lastError = "Could not copy temporary file";
            fs::remove(temporary, error);
        }
    }
    return m_lastError.empty();
}

DbType CDbClient::GetDbType(std::string_view connectionString) {
    return DetectDbType(connectionString);
}

std::string CDbClient::FormatDateTime(DbType type, const COleDateTime& value) {
    return FormatDateTimeLiteral(type, value);
}

std::string CDbClient::GetCurrentTimeSql(DbType type) {
    return CurrentTimeSql(type);
}

std::string CDbClient::FormatSqlText(DbType type, std::string_view text) {
    return QuoteSqlText(type, text);
}

std::string CDbClient::GetProviderVersion(std::string_view connectionString) {
    const auto attributes = platform::SplitOdbcConnectionString(connectionString);
    std::string description;
    if (const auto driver = platform::FindOdbcAttribute(attributes, "Driver")) {
        if (auto drivers = platform::ListOdbcDrivers()) {
            for (const auto& entry : *drivers) {
                if (entry.name == *driver) {
                    description = entry.description.empty() ? entry.name : entry.description;
                }
            }
        }
    } else if (const auto source = platform::FindOdbcAttribute(attributes, "DSN")) {
        if (auto sources = platform::ListOdbcDataSources()) {
            for (const auto& entry : *sources) {
                if (entry.name == *source) {
                    description = entry.description;
                }
            }
        }
    }
    if (description.empty()) {
        return {};
    }
    platform::OdbcOptions options = DefaultDbOptions();
    options.loginTimeoutSeconds = kVersionLoginTimeoutSeconds;
    CDbConnection connection{std::string(connectionString), options};
    if (connection.Open({}, {})) {
        if (const auto info = connection.GetDriverInfo(); info && !info->driverVersion.empty()) {
            description += " - " + info->driverVersion;
        }
    }
    return description;
}
