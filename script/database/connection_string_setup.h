// What the connection-string dialog of the setup works with, without a
// screen: the drivers the driver manager knows, the attributes of a string
// to edit one by one, and "Test", which opens the connection with a short
// log-in time-out and answers with the driver's message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc.h"

class CConnectionStringSetup {
public:
    static constexpr int kTestLoginTimeoutSeconds = 5;

    // An empty or unreadable string starts with no attributes (no driver).
    explicit CConnectionStringSetup(std::string_view connectionString = {});

    // The drivers of odbcinst.ini and the data sources of odbc.ini.
    [[nodiscard]] static platform::Result<std::vector<platform::OdbcDriverEntry>> Drivers();
    [[nodiscard]] static platform::Result<std::vector<platform::OdbcDriverEntry>> DataSources();

    [[nodiscard]] const platform::OdbcAttributes& Attributes() const { return m_attributes; }
    // Empty when absent; names in any case.
    [[nodiscard]] std::string GetAttribute(std::string_view name) const;
    // Replaces the value of the attribute so named, else appends it; an
    // empty value removes it.
    void SetAttribute(std::string_view name, std::string_view value);

    // The attributes as a connection string, values braced where needed.
    [[nodiscard]] std::string ConnectionString() const;

    // Opens and closes the connection; `message` gets the driver's text on
    // failure (passwords masked), else the data source's name and version.
    [[nodiscard]] bool Test(std::string& message) const;

private:
    platform::OdbcAttributes m_attributes;
};
