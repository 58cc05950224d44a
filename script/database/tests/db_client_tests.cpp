// The database client against real databases: an SQLite file through the
// SQLite ODBC driver and a PostgreSQL server the test starts itself.
#include "script/database/db_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/date_parse.h"
#include "platform/tests/support/postgres_server.h"
#include "platform/tests/support/temp_folder.h"
#include "platform/tests/support/test_locale.h"
#include "script/database/connection_string_setup.h"

namespace {

namespace fs = std::filesystem;

std::string SqliteString(const std::string& path) {
    return "Driver=SQLite3;Database=" + path;
}

// Runs one statement on a pooled connection, failing the test with its text.
void RunSql(CDbConnection& connection, const std::string& sql) {
    ASSERT_TRUE(connection.OpenRecordset(sql)) << sql << ": " << connection.GetLastError();
    connection.CloseRecordset();
}

// Every row of a query as texts ("<NULL>" for NULL).
std::vector<std::vector<std::string>> Rows(CDbConnection& connection, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    EXPECT_TRUE(connection.OpenRecordset(sql)) << sql << ": " << connection.GetLastError();
    while (connection.MoveNext()) {
        std::vector<std::string> row;
        for (std::size_t i = 0; i < connection.GetFields().size(); ++i) {
            std::string text;
            row.push_back(connection.GetFieldText(i, text) ? text : "<NULL>");
        }
        rows.push_back(std::move(row));
    }
    connection.CloseRecordset();
    return rows;
}

struct Backend {
    std::string name;
    std::string connectionString;
    // Column declarations of the round-trip table in the database's SQL.
    std::string textType, integerType, floatType, timestampType, dateType;
};

// The same behaviour on both databases.
class DbRoundTrip : public ::testing::TestWithParam<const char*> {
protected:
    // A skip or a fatal failure here keeps the test body from running, so the body can count on a
    // filled m_backend. PostgreSQL is skipped on a machine without its server binaries.
    void SetUp() override {
        if (std::string(GetParam()) == "PostgreSQL") {
            m_server = std::make_unique<PostgresServer>();
            if (!m_server->BinariesFound()) {
                GTEST_SKIP() << m_server->MissingReason();
            }
            ASSERT_TRUE(m_server->Start()) << m_server->LastError();
            m_backend = {"PostgreSQL",
                         m_server->OdbcConnectionString(),
                         "VARCHAR(200)",
                         "INTEGER",
                         "DOUBLE PRECISION",
                         "TIMESTAMP",
                         "DATE"};
        } else {
            m_backend = {"SQLite", SqliteString(m_folder.Path("round.db")),
                         "TEXT",   "INTEGER",
                         "REAL",   "TIMESTAMP",
                         "DATE"};
        }
    }

    // Members are destroyed in reverse order, so the client goes first, then the server, then the
    // folder with the database file. Another order could pull the database away under an open
    // connection.
    TempFolder m_folder;
    std::unique_ptr<PostgresServer> m_server;
    Backend m_backend;
    CDbClient m_client;
};

// Takes values the whole way: German text, typed literal, stored column, and German text again.
// One row is written by column name, the other by position.
TEST_P(DbRoundTrip, ValuesOfEveryColumnTypeReadBackEqual) {
    ScopedTestEnvironment environment("de_DE.UTF-8", "Europe/Berlin");
    CDbConnection* connection = m_client.GetConnection(m_backend.connectionString);
    ASSERT_NE(connection, nullptr) << m_client.GetLastError();
    EXPECT_EQ(connection->GetDbType(), kDbTypeOdbc);
    EXPECT_EQ(connection->GetIdentifierQuote(), "\"");
    const std::string table = connection->QuoteName("Plant Values");
    RunSql(*connection, "CREATE TABLE " + table + " (" + connection->QuoteName("Order Date") + " " +
                            m_backend.timestampType + ", Amount " + m_backend.floatType + ", " +
                            connection->QuoteName("Count") + " " + m_backend.integerType +
                            ", Note " + m_backend.textType + ", Day " + m_backend.dateType + ")");
    std::vector<CDbField> fields;
    ASSERT_TRUE(connection->GetTableFields("Plant Values", fields)) << connection->GetLastError();
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0].type, kAdoDbTimeStamp);
    EXPECT_EQ(fields[1].type, kAdoDouble);
    EXPECT_EQ(fields[2].type, kAdoInteger);
    EXPECT_EQ(fields[4].type, kAdoDbDate);

    // The values as a script in the German locale gives them, named as the
    // database reports its columns (PostgreSQL folds unquoted names).
    const std::string note = "O'Neil's 'quoted' text; DROP TABLE x; -- \u00df";
    // FormatValueList compares names with exact case, so these must be the reported ones:
    // PostgreSQL turns the unquoted Amount into amount, and the spelling from CREATE TABLE would
    // find no field.
    std::vector<std::string> names;
    for (const CDbField& field : fields) {
        names.push_back(field.name);
    }
    std::vector<std::string> quoted;
    for (const std::string& name : names) {
        quoted.push_back(connection->QuoteName(name));
    }
    const std::string columns =
        quoted[4] + "," + quoted[3] + "," + quoted[2] + "," + quoted[1] + "," + quoted[0];
    // Names and values run against the column order, so each value has to find its column by name.
    // Matched by position, 1.3.2024 would be written for the timestamp column and the note for the
    // float.
    const std::vector<std::string> reversed = {names[4], names[3], names[2], names[1], names[0]};
    // With the ODBC type, 42 stays bare, 3,5 becomes 3.5 and both dates become ISO texts. The
    // apostrophes in the note are doubled, so its semicolon and comment marks stay part of the
    // stored text.
    RunSql(*connection,
           "INSERT INTO " + table + " (" + columns + ") VALUES (" +
               connection->FormatValueList({"1.3.2024", note, "42", "3,5", "2024-03-01 08:05:00"},
                                           reversed, fields) +
               ")");
    // Empty texts: NULL for the float, 0 for the integer, an empty text.
    RunSql(*connection, "INSERT INTO " + table + " VALUES (" +
                            connection->FormatValueList({"NOW", "", "", "", "NOW"}, {}, fields) +
                            ")");

    // Sorting by Count downwards puts the row with 42 first and the row with 0 second, so the
    // fixed indexes below hold.
    const auto rows =
        Rows(*connection, "SELECT * FROM " + table + " ORDER BY " + quoted[2] + " DESC");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "01.03.2024 08:05:00");
    EXPECT_EQ(rows[0][1], "3,5");
    EXPECT_EQ(rows[0][2], "42");
    EXPECT_EQ(rows[0][3], note);
    EXPECT_EQ(rows[0][4], "01.03.2024");
    // The clock moves on, so the stored time is tested for being a date-time and not against a
    // fixed text.
    COleDateTime now;
    EXPECT_TRUE(ParseDateTime(rows[1][0], now)) << rows[1][0];
    EXPECT_EQ(rows[1][1], "<NULL>");
    EXPECT_EQ(rows[1][2], "0");
    EXPECT_EQ(rows[1][3], "");
}

INSTANTIATE_TEST_SUITE_P(Databases, DbRoundTrip, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

// Follows one pooled connection through loss, repair and final failure. The pool learns of a lost
// server when a statement fails, not when the connection is handed out, so the first use after a
// restart fails and the second succeeds.
TEST(DbClientPool, ReopensAfterTheServerWentAwayAndCameBack) {
    PostgresServer server;
    if (!server.BinariesFound()) {
        GTEST_SKIP() << server.MissingReason();
    }
    ASSERT_TRUE(server.Start()) << server.LastError();
    CDbClient client;
    const std::string text = server.OdbcConnectionString();
    CDbConnection* connection = client.GetConnection(text);
    ASSERT_NE(connection, nullptr) << client.GetLastError();
    RunSql(*connection, "CREATE TABLE t (n INTEGER)");

    ASSERT_TRUE(server.Stop()) << server.LastError();
    ASSERT_TRUE(server.Start()) << server.LastError();
    // The first statement learns of the loss: the driver's text, closed.
    EXPECT_EQ(client.GetConnection(text), connection);
    EXPECT_FALSE(connection->OpenRecordset("INSERT INTO t VALUES (1)"));
    EXPECT_FALSE(connection->GetLastError().empty());
    // CheckOpen comes after the error text is read, because it leaves an empty text for a
    // connection that was open once.
    EXPECT_FALSE(connection->CheckOpen());
    EXPECT_EQ(connection->GetLastError(), "");
    // The next use reconnects.
    CDbConnection* again = client.GetConnection(text);
    // The same object is opened again, so a pointer that a caller kept still works after the
    // reconnect.
    ASSERT_EQ(again, connection) << client.GetLastError();
    RunSql(*again, "INSERT INTO t VALUES (2)");
    EXPECT_EQ(Rows(*again, "SELECT n FROM t"), (std::vector<std::vector<std::string>>{{"2"}}));

    // A pooled connection that cannot be reopened leaves the pool.
    again->Close();
    // The connection was closed first so that the pool has to open it anew. One that still counts
    // as open would be handed out although the server is gone, as after the first stop.
    ASSERT_TRUE(server.Stop());
    EXPECT_EQ(client.GetConnection(text), nullptr);
    EXPECT_FALSE(client.GetLastError().empty());
    EXPECT_EQ(client.GetConnectionCount(), 0u);
}

// The pool's key is the string as written. Closing one, closing all and deleting all differ in
// what they leave behind, which the counts at the end tell apart.
TEST(DbClientPool, StringsAreKeysExactlyAndFailuresLeaveNoEntry) {
    TempFolder folder;
    CDbClient client;
    const std::string text = SqliteString(folder.Path("pool.db"));
    CDbConnection* first = client.GetConnection(text);
    ASSERT_NE(first, nullptr) << client.GetLastError();
    EXPECT_EQ(client.GetConnection(text), first);
    // ODBC reads DRIVER and Driver alike, yet the pool makes a second connection to the same file,
    // because it compares the strings as they are.
    std::string upper = text;
    upper.replace(0, 6, "DRIVER");
    CDbConnection* second = client.GetConnection(upper);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_EQ(client.GetConnectionCount(), 2u);

    const std::string bad = "Driver=NoSuchDriver;Database=x;PWD=s3cret!";
    // The second round shows that the first failure left nothing under this key: the attempt fails
    // with the full message again and the count stays at 2.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(client.GetConnection(bad), nullptr);
        EXPECT_NE(client.GetLastError().find("NoSuchDriver"), std::string::npos)
            << client.GetLastError();
        EXPECT_EQ(client.GetLastError().find("s3cret"), std::string::npos);
        EXPECT_EQ(client.GetConnectionCount(), 2u);
    }

    EXPECT_EQ(client.GetConnection("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=x.mdb"), nullptr);
    EXPECT_NE(client.GetLastError().find("Driver=SQLite3;Database="), std::string::npos)
        << client.GetLastError();

    // CloseConnection drops the entry, so the second call finds none and the count falls from 2 to
    // 1. CloseAll closes the connections but keeps their entries, which is why first may still be
    // used afterwards.
    EXPECT_TRUE(client.CloseConnection(upper));
    EXPECT_FALSE(client.CloseConnection(upper));
    client.CloseAll();
    EXPECT_EQ(client.GetConnectionCount(), 1u);
    EXPECT_FALSE(first->CheckOpen());
    EXPECT_EQ(client.GetConnection(text), first); // reopened in place
    client.DeleteAll();
    EXPECT_EQ(client.GetConnectionCount(), 0u);
}

TEST(DbConnection, ChecksAndErrorsOfOneConnection) {
    CDbConnection never("Driver=SQLite3;Database=/nonexistent/x.db");
    EXPECT_FALSE(never.CheckOpen());
    EXPECT_EQ(never.GetLastError(), "ADO Connection not instanciated");
    EXPECT_FALSE(never.OpenRecordset("SELECT 1"));

    TempFolder folder;
    CDbConnection connection(SqliteString(folder.Path("c.db")) + ";PWD=hidden-pw");
    ASSERT_TRUE(connection.Open({}, {})) << connection.GetLastError();
    EXPECT_FALSE(connection.OpenRecordset("SELECT * FROM Missing"));
    EXPECT_NE(connection.GetLastError().find("no such table"), std::string::npos);
    EXPECT_FALSE(connection.CheckOpen()); // the failure closed it
    // The password stands once as a bare word and once after its key, and both must vanish from
    // the text, so masking can't rest on the key alone.
    connection.FailAndClose("login hidden-pw refused; PWD=hidden-pw");
    EXPECT_EQ(connection.GetLastError().find("hidden-pw"), std::string::npos)
        << connection.GetLastError();
}

// SQLite keeps the pages of deleted rows in the file, so a big table is filled and nearly emptied,
// then compacted while a pooled connection is open.
TEST(DbClientCompaction, ShrinksAndKeepsTheRows) {
    TempFolder folder;
    const std::string path = folder.Path("calls.dat");
    {
        CDbClient client;
        CDbConnection* connection = client.GetConnection(SqliteString(path));
        ASSERT_NE(connection, nullptr) << client.GetLastError();
        RunSql(*connection, "CREATE TABLE t (n INTEGER, pad TEXT)");
        // One transaction around the 200 inserts spares a write to disk for each of them. They
        // bring about 400,000 characters of text, of which the DELETE leaves 3 rows with about
        // 6,000.
        RunSql(*connection, "BEGIN");
        for (int i = 0; i < 200; ++i) {
            RunSql(*connection, "INSERT INTO t VALUES (" + std::to_string(i) + ", '" +
                                    std::string(2000, 'x') + "')");
        }
        RunSql(*connection, "COMMIT");
        RunSql(*connection, "DELETE FROM t WHERE n >= 3");
    }
    ::chmod(path.c_str(), 0600);
    const auto before = fs::file_size(path);
    CDbClient client;
    CDbConnection* pooled = client.GetConnection(SqliteString(path));
    ASSERT_NE(pooled, nullptr);
    ASSERT_TRUE(client.CompactJetDatabase(path)) << client.GetLastError();
    // The pool's connection moves to the compacted file: its row stays.
    RunSql(*client.GetConnection(SqliteString(path)), "INSERT INTO t VALUES (3, 'new')");
    // The file held over 400,000 bytes, so the limit is above 100,000, far more than the four
    // remaining rows need.
    EXPECT_LT(fs::file_size(path), before / 4);
    EXPECT_FALSE(fs::exists(folder.Path("calls.~DB")));
    // The mode 0600 set above must still hold after the compaction; otherwise a private file could
    // become readable to others.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    CDbConnection* connection = client.GetConnection(SqliteString(path));
    ASSERT_NE(connection, nullptr);
    // Row 3 went in through the pool after the compaction. A connection still tied to the old file
    // would have lost it.
    EXPECT_EQ(Rows(*connection, "SELECT n FROM t ORDER BY n"),
              (std::vector<std::vector<std::string>>{{"0"}, {"1"}, {"2"}, {"3"}}));
    client.DeleteAll();
    CDbConnection reader(SqliteString(path));
    ASSERT_TRUE(reader.Open({}, {}));
    EXPECT_EQ(Rows(reader, "SELECT COUNT(*) FROM t"),
              (std::vector<std::vector<std::string>>{{"4"}}));
}

// Compaction is made to fail in turn at its temporary file, at a lock, at the file's kind and at a
// missing file. The database must come through with its rows.
TEST(DbClientCompaction, AFailureLeavesTheFileAsItWas) {
    TempFolder folder;
    const std::string path = folder.Path("calls.dat");
    {
        CDbConnection connection(SqliteString(path));
        ASSERT_TRUE(connection.Open({}, {}));
        RunSql(connection, "CREATE TABLE t (n INTEGER)");
        RunSql(connection, "INSERT INTO t VALUES (7)");
    }
    const std::string original = ReadFile(path);
    CDbClient client;
    // The temporary file cannot be made: a folder with content stands there.
    fs::create_directories(folder.Path("calls.~DB/x"));
    EXPECT_FALSE(client.CompactJetDatabase(path));
    EXPECT_FALSE(client.GetLastError().empty());
    EXPECT_EQ(ReadFile(path), original);
    // Removed again so that the next refusal comes from the lock and not from this folder.
    fs::remove_all(folder.Path("calls.~DB"));

    // A writer in the middle of a transaction keeps the file.
    CDbConnection writer(SqliteString(path));
    ASSERT_TRUE(writer.Open({}, {}));
    // An exclusive transaction shuts out other writers until COMMIT, so the compaction can't get
    // the file to itself, and its error has to say so.
    RunSql(writer, "BEGIN EXCLUSIVE");
    RunSql(writer, "INSERT INTO t VALUES (8)");
    EXPECT_FALSE(client.CompactJetDatabase(path));
    EXPECT_NE(client.GetLastError().find("locked"), std::string::npos) << client.GetLastError();
    RunSql(writer, "COMMIT");
    // Both 7 and 8 are there: the refused compaction cost neither the old row nor the writer's
    // open transaction.
    EXPECT_EQ(Rows(writer, "SELECT COUNT(*) FROM t"),
              (std::vector<std::vector<std::string>>{{"2"}}));

    // Anything but an SQLite file is refused untouched.
    const std::string other = folder.Path("old.mdb");
    { std::ofstream(other) << "Standard Jet DB"; }
    EXPECT_FALSE(client.CompactJetDatabase(other));
    EXPECT_NE(client.GetLastError().find("not an SQLite database"), std::string::npos);
    EXPECT_EQ(ReadFile(other), "Standard Jet DB");
    EXPECT_FALSE(client.CompactJetDatabase(folder.Path("missing.dat")));
}

// Plays the user's part in a dialog: it notes the text it was given, then accepts or cancels as
// confirm says.
class RecordingEditor : public IConnectionStringEditor {
public:
    bool EditConnectionString(std::string& text) override {
        seen = text;
        if (!confirm) {
            // The text is changed although the answer is false, so the test can see whether the
            // client throws the change away.
            text = "changed but cancelled";
            return false;
        }
        text = "DSN=edited";
        return true;
    }
    bool confirm = true;
    std::string seen;
};

TEST(DbClientSetup, TestConnectionUsesTheInstalledEditor) {
    CDbClient client;
    std::string text = "DSN=old";
    EXPECT_FALSE(client.TestConnection(text));
    EXPECT_EQ(text, "DSN=old");

    RecordingEditor editor;
    InstallConnectionStringEditor(&editor);
    editor.confirm = false;
    EXPECT_FALSE(client.TestConnection(text));
    EXPECT_EQ(text, "DSN=old");
    editor.confirm = true;
    EXPECT_TRUE(client.EditConnectionString(text));
    EXPECT_EQ(editor.seen, "DSN=old");
    EXPECT_EQ(text, "DSN=edited");
    // The installed pointer leads to a local object, so it is taken out before editor goes out of
    // scope. The checks above are EXPECT, so a failing one doesn't skip this line.
    InstallConnectionStringEditor(nullptr);
}

TEST(DbClientSetup, EditorLogicEditsAndTestsAString) {
    auto drivers = CConnectionStringSetup::Drivers();
    ASSERT_TRUE(drivers) << drivers.error();
    bool sqlite = false;
    for (const auto& driver : *drivers) {
        sqlite = sqlite || driver.name == "SQLite3";
    }
    EXPECT_TRUE(sqlite);

    EXPECT_TRUE(CConnectionStringSetup("").Attributes().empty());
    TempFolder folder;
    // Blanks around names and values are dropped. Inside braces a semicolon is plain text and }}
    // is one }, so {a;b}}c} is read as a;b}c.
    CConnectionStringSetup setup("Driver=SQLite3; Database = " + folder.Path("a.db") +
                                 " ;Description={a;b}}c}");
    EXPECT_EQ(setup.GetAttribute("driver"), "SQLite3");
    EXPECT_EQ(setup.GetAttribute("DATABASE"), folder.Path("a.db"));
    EXPECT_EQ(setup.GetAttribute("Description"), "a;b}c");
    // Writing the string and reading it again must give the same attributes, so a value with a
    // semicolon or a brace has to be written in a form that survives the parser.
    EXPECT_EQ(CConnectionStringSetup(setup.ConnectionString()).Attributes(), setup.Attributes());
    setup.SetAttribute("Description", "");
    EXPECT_EQ(setup.ConnectionString(), "Driver=SQLite3;Database=" + folder.Path("a.db"));
    std::string message;
    EXPECT_TRUE(setup.Test(message)) << message;
    EXPECT_NE(message.find("SQLite"), std::string::npos) << message;

    setup.SetAttribute("Driver", "NoSuchDriver");
    setup.SetAttribute("PWD", "topsecret");
    EXPECT_FALSE(setup.Test(message));
    EXPECT_NE(message.find("NoSuchDriver"), std::string::npos) << message;
    EXPECT_EQ(message.find("topsecret"), std::string::npos) << message;

    const std::string version =
        CDbClient::GetProviderVersion("Driver=SQLite3;Database=" + folder.Path("v.db"));
    EXPECT_EQ(version.rfind("SQLite3 ODBC Driver - ", 0), 0u) << version;
    EXPECT_EQ(CDbClient::GetProviderVersion("Driver=NoSuchDriver"), "");
    EXPECT_EQ(CDbClient::GetProviderVersion("Provider=SQLOLEDB;"), "");
}

} // namespace

namespace {

// Checks both limits on waiting: a query that runs too long and a log-in that gets no answer. Each
// limit is 1 second while the test allows 10, which leaves room for a slow machine.
TEST(DbConnectionTimeouts, NoCallWaitsUnbounded) {
    PostgresServer server;
    if (!server.BinariesFound()) {
        GTEST_SKIP() << server.MissingReason();
    }
    ASSERT_TRUE(server.Start()) << server.LastError();
    platform::OdbcOptions options = DefaultDbOptions();
    options.queryTimeoutSeconds = 1;
    CDbConnection connection(server.OdbcConnectionString(), options);
    ASSERT_TRUE(connection.Open({}, {})) << connection.GetLastError();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.OpenRecordset("SELECT pg_sleep(60)"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_NE(connection.GetLastError().find("timeout"), std::string::npos)
        << connection.GetLastError();

    // A peer that accepts and never answers the log-in.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one at bind, and getsockname then reads which
    // it was.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The system completes TCP connections for a listening socket even though accept isn't called.
    // The client therefore gets connected and waits for a log-in answer, which is the wait that
    // the limit must end.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    options.loginTimeoutSeconds = 1;
    CDbConnection silent("Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" +
                             std::to_string(ntohs(address.sin_port)) + ";Database=x;UID=x",
                         options);
    const auto loginStarted = std::chrono::steady_clock::now();
    EXPECT_FALSE(silent.Open({}, {}));
    EXPECT_LT(std::chrono::steady_clock::now() - loginStarted, std::chrono::seconds(10));
    EXPECT_NE(silent.GetLastError().find("timeout"), std::string::npos) << silent.GetLastError();
    ::close(listener);
}

} // namespace
