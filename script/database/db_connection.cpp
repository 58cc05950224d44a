#include "script/database/db_connection.h"

#include <utility>

#include "base/text.h"
#include "base/trace.h"
#include "platform/error_info.h"

namespace {

constexpr const char* kOleDbRefused =
    "OLE DB connection strings (\"Provider=...\") are not supported: use an ODBC connection "
    "string such as \"Driver=SQLite3;Database=/path/file.db\", "
    "\"Driver={PostgreSQL Unicode};Server=host;Database=name;UID=user;PWD=password\" or "
    "\"DSN=name\"";

bool IsOleDbString(const platform::OdbcAttributes& attributes) {
    return platform::FindOdbcAttribute(attributes, "Provider").has_value();
}

} // namespace

platform::OdbcOptions DefaultDbOptions() {
    platform::OdbcOptions options;
    options.loginTimeoutSeconds = kDefaultLoginTimeoutSeconds;
    options.queryTimeoutSeconds = kDefaultQueryTimeoutSeconds;
    return options;
}

std::string MaskConnectionSecrets(std::string_view text, std::string_view connectionString,
                                  std::string_view password) {
    std::vector<std::string> secrets;
    for (const auto& [name, value] : platform::SplitOdbcConnectionString(connectionString)) {
        if (!value.empty() &&
            (EqualsIgnoringCase(name, "PWD") || EqualsIgnoringCase(name, "Password"))) {
            secrets.push_back(value);
        }
    }
    if (!password.empty()) {
        secrets.emplace_back(password);
    }
    return MaskTraceSecrets(text, secrets);
}

struct CDbConnection::Recordset {
    std::optional<platform::OdbcStatement> statement;
    std::vector<CDbField> fields;
    platform::OdbcRow row;
};

CDbConnection::CDbConnection(std::string connectionString, const platform::OdbcOptions& options)
    : m_connectionString(std::move(connectionString)), m_dbType(DetectDbType(m_connectionString)),
      m_options(options) {}

CDbConnection::~CDbConnection() {
    Close();
}

bool CDbConnection::Open(const std::string& user, const std::string& password) {
    m_lastError.clear();
    if (!m_connection) {
        m_connection = std::make_unique<platform::OdbcConnection>();
    }
    if (!m_recordset) {
        m_recordset = std::make_unique<Recordset>();
    }
    CloseRecordset();
    const auto attributes = platform::SplitOdbcConnectionString(m_connectionString);
    if (IsOleDbString(attributes)) {
        m_lastError = kOleDbRefused;
        return false;
    }
    std::string text = m_connectionString;
    if (!user.empty()) {
        text += ";UID=" + platform::QuoteOdbcValue(user);
    }
    if (!password.empty()) {
        text += ";PWD=" + platform::QuoteOdbcValue(password);
    }
    const platform::Status connected = m_connection->Connect(text, m_options);
    if (!connected) {
        m_lastError = MaskConnectionSecrets(connected.error(), text, password);
        // The unmasked diagnostics stay out of the thread's error object.
        platform::ClearThreadErrorInfo();
        return false;
    }
    m_identifierQuote = "\"";
    m_driverInfo.reset();
    if (auto info = m_connection->DriverInfo()) {
        m_identifierQuote = info->identifierQuote;
        m_driverInfo = std::move(info.value());
    }
    return true;
}

void CDbConnection::Close() {
    CloseRecordset();
    if (m_connection) {
        m_connection->Disconnect();
    }
}

bool CDbConnection::CheckOpen() {
    m_lastError.clear();
    if (!m_connection) {
        m_lastError = "ADO Connection not instanciated";
        return false;
    }
    if (!m_connection->IsConnected()) {
        return false;
    }
    if (!m_recordset) {
        m_lastError = "ADO Recordset not instanciated";
        return false;
    }
    return true;
}

void CDbConnection::CloseRecordset() {
    if (m_recordset) {
        m_recordset->statement.reset();
        m_recordset->fields.clear();
        m_recordset->row.clear();
    }
}

void CDbConnection::FailAndClose(std::string_view text) {
    m_lastError = MaskConnectionSecrets(text, m_connectionString);
    platform::ClearThreadErrorInfo();
    Close();
}

bool CDbConnection::OpenRecordset(std::string_view sql) {
    if (!CheckOpen()) {
        return false;
    }
    CloseRecordset();
    auto statement = m_connection->Prepare(sql);
    if (!statement) {
        FailAndClose(statement.error());
        return false;
    }
    if (platform::Status executed = statement->Execute(); !executed) {
        FailAndClose(executed.error());
        return false;
    }
    auto columns = statement->Columns();
    if (!columns) {
        FailAndClose(columns.error());
        return false;
    }
    for (const platform::OdbcColumn& column : *columns) {
        m_recordset->fields.push_back({column.name, AdoTypeFromSqlType(column.sqlType)});
    }
    m_recordset->statement.emplace(std::move(statement.value()));
    return true;
}

bool CDbConnection::IsRecordsetOpen() const {
    return m_recordset && m_recordset->statement.has_value();
}

bool CDbConnection::MoveNext() {
    if (!IsRecordsetOpen()) {
        return false;
    }
    auto fetched = m_recordset->statement->Fetch(m_recordset->row);
    if (!fetched) {
        FailAndClose(fetched.error());
        return false;
    }
    return fetched.value();
}

const std::vector<CDbField>& CDbConnection::GetFields() const {
    static const std::vector<CDbField> kNone;
    return m_recordset ? m_recordset->fields : kNone;
}

bool CDbConnection::GetFieldText(std::size_t column, std::string& text) const {
    if (!m_recordset || column >= m_recordset->row.size() || !m_recordset->row[column]) {
        return false;
    }
    const int type = column < m_recordset->fields.size() ? m_recordset->fields[column].type : 0;
    text = FieldValueText(type, *m_recordset->row[column]);
    return true;
}

std::int64_t CDbConnection::GetRecordsAffected() {
    return IsRecordsetOpen() ? m_recordset->statement->AffectedRows() : -1;
}

bool CDbConnection::GetTableFields(std::string_view table, std::vector<CDbField>& fields) {
    fields.clear();
    if (!OpenRecordset("SELECT * FROM " + QuoteName(table) + " WHERE 1=0")) {
        return false;
    }
    fields = GetFields();
    CloseRecordset();
    return true;
}

std::string CDbConnection::QuoteName(std::string_view name) const {
    return QuoteSqlName(name, m_identifierQuote);
}

std::string CDbConnection::FormatValue(std::string_view value, const CDbField* field) const {
    return FormatSqlValue(m_dbType, value, field);
}

std::string CDbConnection::FormatValueList(const std::vector<std::string>& values,
                                           const std::vector<std::string>& names,
                                           const std::vector<CDbField>& fields) const {
    return FormatSqlValueList(m_dbType, values, names, fields);
}

std::optional<platform::OdbcDriverInfo> CDbConnection::GetDriverInfo() const {
    return m_driverInfo;
}
