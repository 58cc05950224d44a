// The ODBC client against a real SQLite database through unixODBC and the
// SQLite ODBC driver that the package registers as "SQLite3".
#include "platform/odbc.h"

#include <gtest/gtest.h>

#include "platform/tests/support/temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/error_info.h"

namespace {

namespace fs = std::filesystem;

class OdbcTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_database = fs::path(m_folder.Root()) / "test.db";
        const platform::Status connected =
            m_connection.Connect("Driver=SQLite3;Database=" + m_database.string());
        ASSERT_TRUE(connected) << connected.error();
        const platform::Status created =
            m_connection.Execute("CREATE TABLE Item (Id INTEGER, Amount REAL, Name TEXT)");
        ASSERT_TRUE(created) << created.error();
    }

    TempFolder m_folder;
    fs::path m_database;
    platform::OdbcConnection m_connection;
};

TEST_F(OdbcTest, BoundParametersTravelUnchanged) {
    const std::string hostile = "x'); DROP TABLE Item; --";
    const std::string german = "Störung der Übertragung ß";
    const std::string longText(5000, 'L');
    auto insert = m_connection.Prepare("INSERT INTO Item (Id, Amount, Name) VALUES (?, ?, ?)");
    ASSERT_TRUE(insert) << insert.error();
    ASSERT_TRUE(insert->Execute({std::int64_t(1), 2.5, hostile}));
    ASSERT_TRUE(insert->Execute({std::int64_t(2), 0.0, german}));
    ASSERT_TRUE(insert->Execute({std::int64_t(3), -1.0, longText}));
    ASSERT_TRUE(insert->Execute({std::int64_t(4), 1.0, std::monostate{}}));
    ASSERT_TRUE(insert->Execute({std::int64_t(5), 1.0, std::string()}));
    EXPECT_EQ(insert->AffectedRows(), 1);

    auto rows = m_connection.Query("SELECT Id, Amount, Name FROM Item WHERE Id >= ? ORDER BY Id",
                                   {std::int64_t(1)});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 5u);
    EXPECT_EQ((*rows)[0][0], "1");
    EXPECT_EQ(std::stod(*(*rows)[0][1]), 2.5);
    EXPECT_EQ((*rows)[0][2], hostile);
    EXPECT_EQ((*rows)[1][2], german);
    EXPECT_EQ((*rows)[2][2], longText);
    EXPECT_FALSE((*rows)[3][2].has_value());
    EXPECT_EQ((*rows)[4][2], "");

    auto byName = m_connection.Query("SELECT Id FROM Item WHERE Name = ?", {german});
    ASSERT_TRUE(byName);
    ASSERT_EQ(byName->size(), 1u);
    EXPECT_EQ((*byName)[0][0], "2");
}

TEST_F(OdbcTest, PreparedStatementRunsAgainAndNamesItsColumns) {
    ASSERT_TRUE(m_connection.Execute("INSERT INTO Item VALUES (7, 1.5, 'seven')"));
    auto select = m_connection.Prepare("SELECT Name, Id FROM Item WHERE Id = ?");
    ASSERT_TRUE(select);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(select->Execute({std::int64_t(7)}));
        auto names = select->ColumnNames();
        ASSERT_TRUE(names);
        EXPECT_EQ(*names, (std::vector<std::string>{"Name", "Id"}));
        platform::OdbcRow row;
        auto fetched = select->Fetch(row);
        ASSERT_TRUE(fetched && *fetched);
        EXPECT_EQ(row[0], "seven");
        // Executing again without reading to the end closes the cursor.
    }
    ASSERT_TRUE(select->Execute({std::int64_t(8)}));
    platform::OdbcRow row;
    auto fetched = select->Fetch(row);
    ASSERT_TRUE(fetched);
    EXPECT_FALSE(*fetched);

    ASSERT_TRUE(m_connection.Execute("UPDATE Item SET Name = ? WHERE Id = ?",
                                     {std::string("again"), std::int64_t(7)}));
}

TEST_F(OdbcTest, ErrorsComeAsTextsAndAsTheThreadsErrorObject) {
    platform::ClearThreadErrorInfo();
    const platform::Status bad = m_connection.Execute("SELECT * FROM Missing");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("no such table: Missing"), std::string::npos) << bad.error();
    auto records = platform::TakeThreadErrorInfo();
    ASSERT_TRUE(records.has_value());
    ASSERT_FALSE(records->empty());
    EXPECT_EQ(records->front().source.rfind("ODBC ", 0), 0u);
    EXPECT_NE(records->front().description.find("no such table"), std::string::npos);
    EXPECT_FALSE(platform::TakeThreadErrorInfo().has_value()); // taking cleared it

    platform::OdbcConnection other;
    const platform::Status noDriver = other.Connect("Driver=NoSuchDriver;Database=x");
    ASSERT_FALSE(noDriver);
    EXPECT_NE(noDriver.error().find("NoSuchDriver"), std::string::npos) << noDriver.error();
    EXPECT_FALSE(other.IsConnected());
    EXPECT_FALSE(other.Prepare("SELECT 1"));
}

TEST_F(OdbcTest, ReadOnlyOpeningNeitherWritesNorCreates) {
    ASSERT_TRUE(m_connection.Execute("INSERT INTO Item VALUES (1, 1.0, 'one')"));
    m_connection.Disconnect();

    platform::OdbcConnection reader;
    ASSERT_TRUE(reader.Connect("Driver=SQLite3;Database=file:" + m_database.string() + "?mode=ro",
                               {platform::OdbcAccess::ReadOnly}));
    EXPECT_FALSE(reader.Execute("DELETE FROM Item"));
    auto rows = reader.Query("SELECT COUNT(*) FROM Item");
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0][0], "1");

    const fs::path missing = fs::path(m_folder.Root()) / "missing.db";
    platform::OdbcConnection none;
    EXPECT_FALSE(none.Connect("Driver=SQLite3;Database=file:" + missing.string() + "?mode=ro"));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(OdbcTest, StatementOutlivesItsConnectionObject) {
    ASSERT_TRUE(m_connection.Execute("INSERT INTO Item VALUES (1, 1.0, 'one')"));
    auto statement = m_connection.Prepare("SELECT Name FROM Item");
    ASSERT_TRUE(statement);
    m_connection.Disconnect();
    ASSERT_TRUE(statement->Execute());
    platform::OdbcRow row;
    auto fetched = statement->Fetch(row);
    ASSERT_TRUE(fetched && *fetched);
    EXPECT_EQ(row[0], "one");
}

TEST(OdbcConnectionString, ValuesAreBracedWhenTheyWouldSplitTheString) {
    EXPECT_EQ(platform::QuoteOdbcValue("/var/lib/x.db"), "/var/lib/x.db");
    EXPECT_EQ(platform::QuoteOdbcValue("a;b"), "{a;b}");
    EXPECT_EQ(platform::QuoteOdbcValue("a}b"), "{a}}b}");
    EXPECT_EQ(platform::QuoteOdbcValue(" padded "), "{ padded }");
    EXPECT_EQ(platform::QuoteOdbcValue(""), "");
}

} // namespace

namespace {

TEST_F(OdbcTest, ColumnsAndDriverInformation) {
    auto select = m_connection.Prepare("SELECT Id, Amount, Name FROM Item WHERE 1=0");
    ASSERT_TRUE(select) << select.error();
    auto columns = select->Columns();
    ASSERT_TRUE(columns) << columns.error();
    ASSERT_EQ(columns->size(), 3u);
    EXPECT_EQ((*columns)[0].name, "Id");
    EXPECT_EQ((*columns)[0].sqlType, 4); // SQL_INTEGER
    EXPECT_EQ((*columns)[1].sqlType, 8); // SQL_DOUBLE
    EXPECT_EQ((*columns)[2].name, "Name");

    auto info = m_connection.DriverInfo();
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->identifierQuote, "\"");
    EXPECT_EQ(info->dbmsName, "SQLite");
    EXPECT_FALSE(info->driverVersion.empty());
    EXPECT_FALSE(platform::OdbcConnection().DriverInfo());

    auto drivers = platform::ListOdbcDrivers();
    ASSERT_TRUE(drivers) << drivers.error();
    const auto sqlite = std::find_if(drivers->begin(), drivers->end(),
                                     [](const auto& entry) { return entry.name == "SQLite3"; });
    ASSERT_NE(sqlite, drivers->end());
    EXPECT_EQ(sqlite->description, "SQLite3 ODBC Driver");
    EXPECT_TRUE(platform::ListOdbcDataSources());
}

TEST(OdbcConnectionString, AttributesAreSplitAndUnbraced) {
    using platform::OdbcAttributes;
    const struct {
        const char* text;
        OdbcAttributes attributes;
    } rows[] = {
        {"Driver=SQLite3;Database=/x.db", {{"Driver", "SQLite3"}, {"Database", "/x.db"}}},
        {" Driver = {PostgreSQL Unicode} ; PWD={a;b}}c} ;",
         {{"Driver", "PostgreSQL Unicode"}, {"PWD", "a;b}c"}}},
        {"junk;DSN=plant;;", {{"DSN", "plant"}}},
        {"PWD={open", {{"PWD", "open"}}},
        {"", {}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(platform::SplitOdbcConnectionString(row.text), row.attributes) << row.text;
    }
    const auto attributes = platform::SplitOdbcConnectionString("uid=a;Pwd=b");
    EXPECT_EQ(platform::FindOdbcAttribute(attributes, "PWD"), "b");
    EXPECT_FALSE(platform::FindOdbcAttribute(attributes, "DSN"));
}

} // namespace
