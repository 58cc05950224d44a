#include "script/database/connection_string_setup.h"

#include <algorithm>

#include "base/text.h"
#include "script/database/db_connection.h"

CConnectionStringSetup::CConnectionStringSetup(std::string_view connectionString)
    : m_attributes(platform::SplitOdbcConnectionString(connectionString)) {}

platform::Result<std::vector<platform::OdbcDriverEntry>> CConnectionStringSetup::Drivers() {
    return platform::ListOdbcDrivers();
}

platform::Result<std::vector<platform::OdbcDriverEntry>> CConnectionStringSetup::DataSources() {
    return platform::ListOdbcDataSources();
}

std::string CConnectionStringSetup::GetAttribute(std::string_view name) const {
    return platform::FindOdbcAttribute(m_attributes, name).value_or(std::string());
}

void CConnectionStringSetup::SetAttribute(std::string_view name, std::string_view value) {
    const auto found =
        std::find_if(m_attributes.begin(), m_attributes.end(),
                     [&](const auto& entry) { return EqualsIgnoringCase(entry.first, name); });
    if (value.empty()) {
        if (found != m_attributes.end()) {
            m_attributes.erase(found);
        }
        return;
    }
    if (found != m_attributes.end()) {
        found->second = value;
    } else {
        m_attributes.emplace_back(std::string(name), std::string(value));
    }
}

std::string CConnectionStringSetup::ConnectionString() const {
    std::string text;
    for (const auto& [name, value] : m_attributes) {
        if (!text.empty()) {
            text += ';';
        }
        text += name + "=" + platform::QuoteOdbcValue(value);
    }
    return text;
}

bool CConnectionStringSetup::Test(std::string& message) const {
    platform::OdbcOptions options = DefaultDbOptions();
    options.loginTimeoutSeconds = kTestLoginTimeoutSeconds;
    CDbConnection connection(ConnectionString(), options);
    if (!connection.Open({}, {})) {
        message = connection.GetLastError();
        return false;
    }
    const auto info = connection.GetDriverInfo();
    message = info ? "Connection succeeded: " + info->dbmsName + " " + info->dbmsVersion
                   : std::string("Connection succeeded");
    connection.Close();
    return true;
}
