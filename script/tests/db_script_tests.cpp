// The scripts' database queries, statements, table copy and built-ins
// against real databases: an SQLite file through the SQLite ODBC driver and
// a PostgreSQL server the test starts itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tests/support/postgres_server.h"
#include "platform/tests/support/temp_folder.h"
#include "script/database/db_client.h"
#include "script/tests/support/script_test_support.h"

namespace {

using script_test::ScriptStore;

// The path is inserted without quoting, and a semicolon in it would end the Database entry.
std::string SqliteString(const std::string& path) {
    return "Driver=SQLite3;Database=" + path;
}

void RunSql(CDbConnection& connection, const std::string& sql) {
    // A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
    ASSERT_TRUE(connection.OpenRecordset(sql)) << sql << ": " << connection.GetLastError();
    connection.CloseRecordset();
}

std::string Evaluate(ScriptStore& store, const std::string& text) {
    std::string value;
    std::string error;
    // Full mode lets the database functions run. A failure comes back as a marked text, so a plain
    // comparison in a test also shows the reason.
    if (!store.EvaluateText(text, value, ScriptMode::Full, &error)) {
        return "<failed: " + error + ">";
    }
    return value;
}

// What xmllint reads at the path of the file.
std::string XmlLint(const std::string& file, const std::string& xpath) {
    // The shell quotes both arguments with apostrophes, so neither may contain one. The error
    // stream is joined to the output so that a failure can be shown.
    const std::string command = "xmllint --xpath '" + xpath + "' '" + file + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "<popen failed>";
    }
    std::string output;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, n);
    }
    const int status = ::pclose(pipe);
    if (!output.empty() && output.back() == '\n') {
        output.pop_back(); // the line end xmllint adds
    }
    // A non-zero exit status gives a marked text that cannot be mistaken for the value read.
    return status == 0 ? output : "<xmllint failed: " + output + ">";
}

// The same behaviour on both databases, through one store.
class DbScript : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        // The server must run before its connection string is taken, and DB1 must hold that string
        // before scripts use it. Missing PostgreSQL programs skip the test instead of failing it.
        if (IsPostgres()) {
            m_server = std::make_unique<PostgresServer>();
            if (!m_server->BinariesFound()) {
                GTEST_SKIP() << m_server->MissingReason();
            }
            ASSERT_TRUE(m_server->Start()) << m_server->LastError();
            m_connectionString = m_server->OdbcConnectionString();
        } else {
            m_connectionString = SqliteString(m_folder.Path("script.db"));
        }
        m_store.SetVariable("DB1", m_connectionString);
        ASSERT_NE(Db(), nullptr) << m_store.DbClient().GetLastError();
        // Lower-case names read back alike from both databases.
        RunSql(*Db(), "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), note "
                      "VARCHAR(40))");
        // The three rows differ on purpose: a NULL at the end, a line break inside a value, and a
        // NULL in the middle.
        RunSql(*Db(), "INSERT INTO t VALUES (1, 'abc', NULL)");
        RunSql(*Db(), "INSERT INTO t VALUES (2, 'two\nlines', 'x')");
        RunSql(*Db(), "INSERT INTO t VALUES (3, NULL, 'y')");
    }

    [[nodiscard]] bool IsPostgres() const { return std::string(GetParam()) == "PostgreSQL"; }
    // Asks the pool on each call, so a connection closed by a failure is opened again. A test that
    // wants the error of a failed call keeps the pointer and reads the error before calling this
    // again.
    CDbConnection* Db() { return m_store.DbClient().GetConnection(m_connectionString); }

    // Members are destroyed in reverse order: the store with its database client goes first, then
    // the server, then the folder with the SQLite file.
    TempFolder m_folder;
    std::unique_ptr<PostgresServer> m_server;
    std::string m_connectionString;
    ScriptStore m_store;
};

TEST_P(DbScript, QueryTextGivesRowsWithTabsLineBreaksAndNullsAsNothing) {
    const std::string sql = "SELECT id, name, note FROM t ORDER BY id";
    struct Case {
        std::int32_t row;
        const char* text;
    };
    // Row 0 asks for all rows, joined by CR LF without a final line end. Other numbers count from
    // 1, and a row past the end gives an empty text.
    for (const Case& c : std::initializer_list<Case>{
             {1, "1\tabc\t"},
             {2, "2\ttwo\nlines\tx"},
             {3, "3\t\ty"}, // a NULL in the middle: two TABs in a row
             {0, "1\tabc\t\r\n2\ttwo\nlines\tx\r\n3\t\ty"},
             {5, ""},
         }) {
        EXPECT_EQ(Db()->QueryText(sql, c.row), c.text) << c.row;
        // Row 5 of 3 must not count as an error either.
        EXPECT_EQ(Db()->GetLastError(), "");
    }
    EXPECT_EQ(Db()->QueryText("SELECT id FROM t WHERE id > 9", 0), "");
    EXPECT_EQ(Db()->CountRows(sql), 3);
    EXPECT_EQ(Db()->GetFieldList("t", "*"), "id\tname\tnote");
    std::vector<std::string> names;
    EXPECT_EQ(Db()->GetTableFieldNames("t", names, "note, id"), 2);
    // The names come back in the order asked for, not in that of the table.
    EXPECT_EQ(names, (std::vector<std::string>{"note", "id"}));

    // A failure: the driver's text, what was gathered (nothing), the
    // connection closed for the pool to open again.
    CDbConnection* db = Db();
    // The same pointer serves the query and the check of its error, since a new Db() call could
    // reopen the connection.
    EXPECT_EQ(db->QueryText("SELECT nothing FROM t", 0), "");
    EXPECT_FALSE(db->GetLastError().empty());
    EXPECT_EQ(Db()->GetTableFieldNames("missing", names, "*"), 0);
    EXPECT_FALSE(db->GetLastError().empty());
    // The list held two names from the call above, so the failed call must have emptied it.
    EXPECT_TRUE(names.empty());
    // A correct count shows that the connection works again after both failures.
    EXPECT_EQ(Db()->CountRows(sql), 3);
}

TEST_P(DbScript, SelectBuildsItsStatementFromTheParts) {
    // This table's name starts with the letters of SELECT, for the last case below.
    RunSql(*Db(), "CREATE TABLE selection (n INTEGER)");
    RunSql(*Db(), "INSERT INTO selection VALUES (7)");
    struct Case {
        const char* table;
        const char* fields;
        const char* condition;
        const char* order;
        std::int32_t row;
        const char* text;
    };
    // The field list has no effect beside a whole statement: "ignored" names no column of t, yet
    // the query succeeds. The keyword is recognised in lower case too.
    for (const Case& c : std::initializer_list<Case>{
             {"t", "*", "name=`abc`", "name", 0, "1\tabc\t"},
             {"t", "id", "", "id DESC", 0, "3\r\n2\r\n1"},
             {"t", "id", "", "", 2, "2"},
             // A whole statement takes the condition and the order too.
             {"SELECT id FROM t", "ignored", "id>`1`", "id DESC", 0, "3\r\n2"},
             {"select id FROM t", "", "note=`x`", "", 0, "2"},
             // A table whose name begins with the keyword stays a table.
             {"selection", "n", "", "", 1, "7"},
         }) {
        EXPECT_EQ(Db()->Select(c.table, c.fields, c.condition, c.order, c.row), c.text)
            << c.table << " " << c.condition << ": " << Db()->GetLastError();
    }
}

TEST_P(DbScript, CountAsksTheDatabaseForTheNumber) {
    RunSql(*Db(), "CREATE TABLE empty_table (n INTEGER)");
    EXPECT_EQ(Db()->Count("empty_table", ""), 0);
    EXPECT_EQ(Db()->Count("t", ""), 3);
    // Rows 2 and 3 have a note, but the name of row 3 is NULL and its comparison with 'abc' is not
    // true in SQL, so only row 2 counts.
    EXPECT_EQ(Db()->Count("t", "note IS NOT NULL AND name<>`abc`"), 1);
    CDbConnection* db = Db();
    // A failed count gives 0 just like an empty table; only the error text tells them apart.
    EXPECT_EQ(db->Count("t", "nosuchcolumn = 1"), 0);
    EXPECT_FALSE(db->GetLastError().empty());
    EXPECT_EQ(Db()->Count("t", "id > 1"), 2); // the pool opened it again
}

TEST_P(DbScript, StatementsWriteEveryValueAsALiteralOfItsColumn) {
    CDbConnection& db = *Db();
    RunSql(db, "CREATE TABLE v (\"Time\" TIMESTAMP, amount DOUBLE PRECISION, "
               "\"Order Date\" TIMESTAMP, label VARCHAR(80))");
    // Holds an apostrophe and a statement of its own. It must come back unchanged as a plain
    // value, and t must keep its three rows.
    const std::string hostile = "x'); DROP TABLE t; --";
    // "Time" and "Order Date" work only if the statement quotes the column names, and the decimal
    // comma in "3,5" must arrive as 3.5.
    ASSERT_TRUE(db.Insert("v", {"Time", "amount", "Order Date", "label"},
                          {"2010-07-01 12:00:00", "3,5", "2011-01-02 03:04:05", hostile}))
        << db.GetLastError();
    // Without names the values fill the first columns.
    ASSERT_TRUE(db.Insert("v", {}, {"2012-02-03 04:05:06", "1.25"})) << db.GetLastError();
    EXPECT_EQ(db.Count("t", ""), 3);
    // The second insert gave no label, so its row ends with the TAB before a NULL.
    EXPECT_EQ(db.QueryText("SELECT amount, label FROM v ORDER BY amount", 0),
              "1.25\t\r\n3.5\t" + hostile);
    EXPECT_EQ(db.Count("v", "\"Time\" = '2010-07-01 12:00:00'"), 1);

    // A name count that differs: FALSE, nothing said.
    EXPECT_FALSE(db.Insert("v", {"amount"}, {"1", "2"}));
    EXPECT_EQ(db.GetLastError(), "");
    // Five values for a table of four columns also fail, but here an error text is expected,
    // unlike with the differing name count above.
    EXPECT_FALSE(db.Insert("v", {}, {"1", "2", "3", "4", "5"}));
    EXPECT_FALSE(db.GetLastError().empty());

    // Update quotes the names as the other statements do; its condition
    // takes back-ticks for apostrophes.
    ASSERT_TRUE(
        db.Update("v", {"Order Date", "label"}, {"2020-05-06 07:08:09", "it's"}, "amount > `2`"))
        << db.GetLastError();
    // The apostrophe in the new label has to survive the update as part of the value.
    EXPECT_EQ(db.QueryText("SELECT label FROM v WHERE amount > 2", 0), "it's");
    // An empty condition reaches every row, hence the count of 2 on the next line.
    ASSERT_TRUE(db.Update("v", {"Order Date"}, {"2021-05-06 07:08:09"}, "")) << db.GetLastError();
    EXPECT_EQ(db.Count("v", "\"Order Date\" = '2021-05-06 07:08:09'"), 2);
    EXPECT_EQ(db.Count("t", ""), 3);

    // Removes the row with 1.25 and leaves the one with 3.5.
    ASSERT_TRUE(db.Delete("v", "amount < `2`")) << db.GetLastError();
    EXPECT_EQ(db.Count("v", ""), 1);
    // As with Update, an empty condition applies to the whole table.
    ASSERT_TRUE(db.Delete("v", "")) << db.GetLastError();
    EXPECT_EQ(db.Count("v", ""), 0);
    EXPECT_TRUE(db.Execute("INSERT INTO v (amount) VALUES (9)"));
    EXPECT_FALSE(db.Execute("INSERT INTO nowhere VALUES (9)"));
    EXPECT_FALSE(db.GetLastError().empty());
}

TEST_P(DbScript, BuiltinsReadAndWriteThroughTheStore) {
    struct Case {
        const char* script;
        const char* value;
    };
    for (const Case& c : std::initializer_list<Case>{
             // Three arguments: no WHERE, no ORDER BY, the first row only.
             {"DBLOOKUP(DB1, 'id', 't')", "1"},
             {"DBLOOKUP(DB1, 'id', 'SELECT id FROM t ORDER BY id DESC')", "3"},
             {"DBLOOKUP(DB1, 'id, note', 't', 'name=`abc`')", "1\t"},
             {"DBLOOKUP(DB1, 'id', 't', '', 'id DESC')", "3"},
             {"DBCOUNT(DB1, 't', 'id >= 2')", "2"},
             {"DBTABLE(DB1, 't', 'id, note', 'note IS NOT NULL')", "2\tx\r\n3\ty"},
         }) {
        // The lookup of 'id, note' for abc gives "1" and a TAB because that note is NULL. DBTABLE
        // joins its rows with CR LF, as QueryText does.
        EXPECT_EQ(Evaluate(m_store, c.script), c.value) << c.script;
    }
    // DBREAD's value is always empty; the row's columns become "DB_"
    // variables, a NULL column none.
    EXPECT_EQ(Evaluate(m_store, "DBREAD(DB1, 'id, name, note', 't', 'id = 1')"), "");
    EXPECT_EQ(m_store.Variable("DB_id"), "1");
    // DBFIELD reads the variable that DBREAD set for the column.
    EXPECT_EQ(Evaluate(m_store, "DBFIELD('name')"), "abc");
    EXPECT_EQ(m_store.Variable("DB_note"), "<unset>");
    EXPECT_EQ(Evaluate(m_store, "DBREAD(DB1, 'id, note', 't', '', 'id DESC', 2)"), "");
    // The last argument picks the row: in descending order the ids are 3, 2, 1, so row 2 has id 2
    // and note x.
    EXPECT_EQ(m_store.Variable("DB_id"), "2");
    EXPECT_EQ(m_store.Variable("DB_note"), "x");
    // Beyond the last row: every column's variable removed, none set.
    EXPECT_EQ(Evaluate(m_store, "DBREAD(DB1, 'id, note', 't', 'id > 0', 9)"), "");
    EXPECT_EQ(m_store.Variable("DB_id"), "<unset>");
    EXPECT_EQ(m_store.Variable("DB_note"), "<unset>");
    // The later reads did not ask for the name, so the value of the first read is still there.
    EXPECT_EQ(m_store.Variable("DB_name"), "abc");

    // DBWRITE takes the columns that have a "DB_" variable.
    m_store.RemoveVariable("DB_name");
    // DB_name was removed just before; otherwise the new row would also get the name abc.
    EXPECT_EQ(Evaluate(m_store, "DBFIELD('id') := 4; DBFIELD('note') := 'from `script`'; "
                                "DBWRITE(DB1, 't')"),
              "1");
    // The name is NULL, and the back-ticks in the note stay as written: they turn into apostrophes
    // in conditions, not in values.
    EXPECT_EQ(Db()->QueryText("SELECT id, name, note FROM t WHERE id = 4", 0),
              "4\t\tfrom `script`");
    // Id 4 now exists, so the primary key refuses the second insert.
    EXPECT_EQ(Evaluate(m_store, "DBWRITE(DB1, 't')"), "0"); // the key again
    EXPECT_NE(m_store.GetLastErrorText(), "");

    // DBUPDATE: as many names as values, else nothing is sent.
    EXPECT_EQ(Evaluate(m_store, "DBUPDATE(DB1, 't', 'name, note', 'a, b, c', 'id = 4')"), "0");
    // Two names stand against three values here.
    EXPECT_EQ(m_store.GetLastErrorText(), "Invalid argument");
    // Double quotes keep the comma inside one value, so the list holds two values, a,b and c.
    EXPECT_EQ(Evaluate(m_store, "DBUPDATE(DB1, 't', 'name, note', '\"a,b\", c', 'id = 4')"), "1");
    EXPECT_EQ(Db()->QueryText("SELECT name, note FROM t WHERE id = 4", 0), "a,b\tc");
    // A failing update says nothing in "$ERROR".
    EXPECT_EQ(Evaluate(m_store, "DBUPDATE(DB1, 't', 'nosuch', '1', '')"), "0");
    EXPECT_EQ(m_store.GetLastErrorText(), "");

    // A condition with the script's date-time literal, which both databases
    // accept after the rewrite.
    RunSql(*Db(), "CREATE TABLE events (at TIMESTAMP, n INTEGER)");
    // The two events lie an hour before and an hour after the noon used in the conditions below,
    // so each condition must find exactly one.
    ASSERT_TRUE(Db()->Insert("events", {"at", "n"}, {"2010-07-01 11:00:00", "1"}));
    ASSERT_TRUE(Db()->Insert("events", {"at", "n"}, {"2010-07-01 13:00:00", "2"}));
    EXPECT_EQ(Evaluate(m_store, "DBCOUNT(DB1, 'events', 'at > DT#2010-07-01-12:00:00 AND n > 0')"),
              "1");
    // The literal has to be recognised directly after the operator, without a space.
    EXPECT_EQ(Evaluate(m_store, "DBLOOKUP(DB1, 'n', 'events', 'at<DT#2010-07-01-12:00:00')"), "1");
    // Month 99 does not parse, so the literal stays as written and the database rejects the
    // statement. The result is 0 with an error text.
    EXPECT_EQ(Evaluate(m_store, "DBCOUNT(DB1, 'events', 'at > DT#2010-99-01')"), "0");
    EXPECT_NE(m_store.GetLastErrorText(), "");

    // A string that opens nothing.
    EXPECT_EQ(Evaluate(m_store, "DBLOOKUP('Driver=NoSuchDriver;PWD=s3cret', 'a', 'b')"), "");
    const std::string error = m_store.GetLastErrorText();
    // The message must name the driver so that the cause can be found, but leave out the password
    // from the connection string.
    EXPECT_NE(error.find("NoSuchDriver"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

TEST_P(DbScript, XmlOfMarkupValuesParsesAndGivesTheValuesBack) {
    // Contains the five characters that XML reserves for markup: <, >, &, and both kinds of quote.
    const std::string value = "a<b & \"c\" 'd' >e";
    ASSERT_TRUE(Db()->Insert("t", {"id", "name", "note"}, {"5", value, "line\r\nbreak"}));
    std::string xml;
    ASSERT_TRUE(m_store.DbXml(m_connectionString,
                              "SELECT id, name, note FROM t WHERE id IN (3, 5) ORDER BY id", xml))
        << m_store.GetLastErrorText();
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the document.
    EXPECT_EQ(xml.rfind("<data>\r\n<rs>\r\n<id>3</id>\r\n<name/>\r\n<note>y</note>\r\n</rs>", 0),
              0u)
        << xml;
    const std::string file = m_folder.Path("export.xml");
    // The temporary stream closes at the end of this statement, so the file is complete before
    // xmllint reads it. Binary mode keeps the line ends as they are.
    std::ofstream(file, std::ios::binary) << xml;
    EXPECT_EQ(XmlLint(file, "string(/data/rs[2]/name)"), value);
    // An XML parser turns a raw CR LF into LF, so getting both characters back shows that the CR
    // was written as a character reference.
    EXPECT_EQ(XmlLint(file, "string(/data/rs[2]/note)"), "line\r\nbreak");
    // The NULL name of row 3 still has its element, though an empty one.
    EXPECT_EQ(XmlLint(file, "count(/data/rs[1]/name)"), "1");

    // The file form: UTF-16 after its byte-order mark, nothing returned.
    const std::string wideFile = m_folder.Path("export16.xml");
    {
        // The inner block closes the file before xmllint opens it.
        std::ofstream out(wideFile, std::ios::binary);
        EXPECT_EQ(Db()->ExportXml(&out, "SELECT name FROM t WHERE id = 5"), "");
    }
    EXPECT_EQ(XmlLint(wideFile, "string(/data/rs/name)"), value);
    std::ifstream in(wideFile, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // FF FE marks little-endian UTF-16, where "<" is the byte 3C followed by a zero. The length is
    // given because the literal contains that zero.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFE<\0", 4));

    // A query without rows still gives a document with its root element.
    EXPECT_EQ(Evaluate(m_store, "DBXML(DB1, 'SELECT id FROM t WHERE id > 99')"),
              "<data>\r\n</data>\r\n");
}

// The parameter also becomes the test name's suffix, where GoogleTest accepts only letters, digits
// and underscores. IsPostgres compares the same text, so both places must change together.
INSTANTIATE_TEST_SUITE_P(Databases, DbScript, ::testing::Values("SQLite", "PostgreSQL"),
                         [](const auto& info) { return std::string(info.param); });

TEST(DbDateLiterals, ConvertedToTheDatabasesLiteral) {
    struct Case {
        DbType type;
        const char* text;
        const char* converted;
    };
    // Each database type has its own form: a quoted literal, a month-first date between # signs,
    // or a CDate call. A space, comma, closing parenthesis or the end of the text ends a literal.
    for (const Case& c : std::initializer_list<Case>{
             {kDbTypeOdbc, "At > DT#2010-07-01-12:00:00 AND x=1",
              "At > '2010-07-01 12:00:00' AND x=1"},
             {kDbTypeOdbc, "At=DT#2010-07-01-12:00:00", "At='2010-07-01 12:00:00'"},
             {kDbTypeOdbc, "At IN (DT#2010-07-01-12:00:00,DT#2011-01-02-03:04:05)",
              "At IN ('2010-07-01 12:00:00','2011-01-02 03:04:05')"},
             {kDbTypeOther, "At < DT#2010-07-01-12:00:00)", "At < #07/01/2010 12:00:00#)"},
             {kDbTypeJet, "At<DT#2010-07-01-12:00:00", "At<CDate('2010-07-01 12:00:00')"},
             // One that does not parse leaves the whole text as written.
             {kDbTypeOdbc, "a > DT#2010-07-01-12:00:00 AND b < DT#never", nullptr},
             {kDbTypeOdbc, "dt#2010-07-01-12:00:00", nullptr},
             {kDbTypeOdbc, "no literal", nullptr},
         }) {
        // A null expectation means that the text must come back unchanged, which includes a
        // lower-case "dt#".
        EXPECT_EQ(CDataValueStorage::ConvertDateLiterals(c.text, c.type),
                  c.converted != nullptr ? c.converted : c.text)
            << c.text;
    }
}

TEST(DbOutsideTexts, ReachNoDatabase) {
    TempFolder folder;
    ScriptStore store;
    const std::string text = SqliteString(folder.Path("mode.db"));
    store.SetVariable("DB1", text);
    CDbConnection* db = store.DbClient().GetConnection(text);
    ASSERT_NE(db, nullptr) << store.DbClient().GetLastError();
    RunSql(*db, "CREATE TABLE t (id INTEGER)");
    // Gives DBWRITE a column to write, so the empty table at the end shows that the write was held
    // back and did not merely lack data.
    store.SetVariable("DB_id", "3");
    // The last script would not reach its write, as its condition is 0, yet it must be refused as
    // well: the mode judges a statement even in a branch that is not taken.
    for (const char* script : {"DBFIELD('id') := 1", "DBWRITE(DB1, 't')",
                               "DBUPDATE(DB1, 't', 'id', '2', '')", "DBEXEC(DB1, 'f(1)')",
                               "DBLOOKUP(DB1, 'id', 't')", "IF 0 THEN DBWRITE(DB1, 't') END_IF"}) {
        std::string value;
        std::string error;
        EXPECT_FALSE(store.EvaluateText(script, value, ScriptMode::SideEffectFree, &error))
            << script;
        // Looks for the German word for "side-effect-free" in the message, so that a failure for
        // another reason does not pass.
        EXPECT_NE(error.find("nebenwirkungsfreien"), std::string::npos) << script << ": " << error;
    }
    // A syntax check accepts the same write without carrying it out.
    EXPECT_EQ(store.CheckSyntax("DBWRITE(DB1, 't')", false), 0);
    EXPECT_EQ(db->Count("t", ""), 0);
}

// The servers this needs, or a skip that says what is missing.
#define START_POSTGRES(server)                                                                     \
    PostgresServer server;                                                                         \
    if (!server.BinariesFound()) {                                                                 \
        GTEST_SKIP() << server.MissingReason();                                                    \
    }                                                                                              \
    ASSERT_TRUE(server.Start()) << server.LastError()

TEST(DbCopyTable, SqliteIntoPostgresGoesOnAfterARowThatBreaksAKey) {
    // A macro rather than a function, because a skip or failed assertion has to leave the test
    // itself.
    START_POSTGRES(server);
    TempFolder folder;
    CDbClient client;
    CDbConnection* source = client.GetConnection(SqliteString(folder.Path("source.db")));
    CDbConnection* destination = client.GetConnection(server.OdbcConnectionString());
    ASSERT_NE(source, nullptr);
    ASSERT_NE(destination, nullptr) << client.GetLastError();
    // The column names differ in case from the destination's, and Extra exists only here.
    RunSql(*source, "CREATE TABLE Src (ID INTEGER, Name TEXT, Extra TEXT, Stamp TIMESTAMP, "
                    "\"ORDER NOTE\" TEXT)");
    RunSql(*source, "INSERT INTO Src VALUES (1, 'one', 'e', '2010-07-01 12:00:00', 'n1')");
    RunSql(*source, "INSERT INTO Src VALUES (2, 'two', 'e', NULL, NULL)");
    // Repeats id 1, which the destination's primary key refuses.
    RunSql(*source, "INSERT INTO Src VALUES (1, 'again', 'e', '2010-07-02 12:00:00', 'n')");
    RunSql(*source, "INSERT INTO Src VALUES (3, 'it''s', 'e', '2010-07-03 12:00:00', 'n3')");
    RunSql(*destination, "CREATE TABLE dst (id INTEGER PRIMARY KEY, name TEXT, stamp TIMESTAMP, "
                         "\"Order Note\" TEXT)");

    // The condition lets all four rows through and one breaks the key, so 3 are copied. The error
    // of the refused row stays readable although later rows succeeded.
    EXPECT_EQ(client.CopyTable(*source, "Src", *destination, "dst", "Name <> `none`"), 3);
    EXPECT_NE(client.GetLastError().find("duplicate key"), std::string::npos)
        << client.GetLastError();
    // Extra has no column to go to; a name quoted in another case finds its own.
    EXPECT_EQ(destination->QueryText("SELECT id, name, \"Order Note\" FROM dst ORDER BY id", 0),
              "1\tone\tn1\r\n2\ttwo\t\r\n3\tit's\tn3");
    // The NULL stamp of row 2 arrives as NULL, not as some date.
    EXPECT_EQ(destination->Count("dst", "stamp IS NULL"), 1);
    EXPECT_EQ(destination->Count("dst", "stamp = '2010-07-03 12:00:00'"), 1);

    // A missing source table gives 0 copied rows, with the error text of the source database.
    EXPECT_EQ(client.CopyTable(*source, "Missing", *destination, "dst", ""), 0);
    EXPECT_NE(client.GetLastError().find("no such table"), std::string::npos)
        << client.GetLastError();
}

TEST(DbCallProcedure, PostgresFunctionWithATextArgumentInDoubleQuotes) {
    START_POSTGRES(server);
    ScriptStore store;
    store.SetVariable("DB1", server.OdbcConnectionString());
    CDbConnection* db = store.DbClient().GetConnection(server.OdbcConnectionString());
    ASSERT_NE(db, nullptr) << store.DbClient().GetLastError();
    RunSql(*db, "CREATE TABLE calls (t TEXT, n INTEGER)");
    RunSql(*db, "CREATE FUNCTION remember(t TEXT, n INTEGER) RETURNS void AS "
                "'INSERT INTO calls VALUES (t, n)' LANGUAGE sql");
    // The script's string is delimited by apostrophes, so the text argument inside uses double
    // quotes. The stored row below shows that they do not become part of the value.
    EXPECT_EQ(Evaluate(store, "DBEXEC(DB1, 'remember(\"hello world\", 7)')"), "1");
    EXPECT_EQ(db->QueryText("SELECT t, n FROM calls", 0), "hello world\t7");

    // An unknown function gives 0, and the error has to name it.
    EXPECT_EQ(Evaluate(store, "DBEXEC(DB1, 'forgotten(\"x\")')"), "0");
    const std::string error = store.GetLastErrorText();
    EXPECT_NE(error.find("forgotten"), std::string::npos) << error;
    // The failed call must not keep the next one from working.
    EXPECT_EQ(Evaluate(store, "DBEXEC(DB1, 'remember(\"again\", 8)')"), "1");
}

} // namespace
