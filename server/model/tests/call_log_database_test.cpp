/*
 * Writes the log rows of a call through CCallLogDatabase into a real database and reads them back
 * over ODBC, to check what each insert stores. The fixture's connection and postgres members
 * choose the server and SQL dialect, so a test that changes them must do so before CreateTables.
 * Open makes no tables, so CreateTables comes first wherever rows are expected. The inserts are
 * not checked one by one: a failed one closes the database, and tests look at IsOpen, GetLastError
 * or the stored rows.
 */
#include "server/model/call_log_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/odbc.h"
#include "platform/tests/support/postgres_server.h"
#include "platform/tests/support/temp_folder.h"
#include "server/model/page_call.h"
#include "server/xml/xml_document.h"
#include "server/model/tests/support/recording_engine.h"

namespace {

class CallLogDatabaseTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE can only be used in a function without a return value.
    // Query returns rows and therefore uses EXPECT_TRUE.
    void CreateTables() {
        platform::OdbcConnection admin;
        ASSERT_TRUE(admin.Connect(connection).ok());
        for (const std::string& sql : CCallLogDatabase::GetCreateTableStatements(postgres))
            ASSERT_TRUE(admin.Execute(sql).ok()) << sql;
    }

    // Opens a connection of its own for each call, so it sees what the tested database has
    // committed, not what that connection merely holds. A failed query is recorded and gives an
    // empty vector, so callers check the size before they index.
    std::vector<platform::OdbcRow> Query(const std::string& sql) {
        platform::OdbcConnection reader;
        EXPECT_TRUE(reader.Connect(connection).ok());
        auto rows = reader.Query(sql);
        EXPECT_TRUE(rows.ok()) << rows.error();
        return rows.ok() ? rows.value() : std::vector<platform::OdbcRow>{};
    }

    // Keeps SQL NULL apart from an empty string, which the tests for left-out columns depend on.
    static std::string Text(const std::optional<std::string>& value) {
        return value ? *value : std::string("<NULL>");
    }

    // Fills the call with characters that are special in SQL or XML, so that wrong quoting shows
    // up in the stored rows. The log flags and the LogInfo template stay at their defaults; tests
    // that need others change call.m_receiver afterwards.
    void FillCall(CPageCall& call) {
        CReceiver receiver;
        receiver.m_name = "O'Brien";
        receiver.m_id = "R1";
        receiver.m_providerType = 3;
        receiver.m_costCentre = "CC-7";
        call.SetReceiver(&receiver);
        call.m_groupName = "Boiler";
        call.m_source = "Plant A";
        call.m_messageText = "Pressure 'high'; DROP TABLE PageCallBase; --";
        // Two groups of four, stored as one text in the same order: 60;10;120;30;5;6;7;8.
        call.m_callTiming = {{60, 10, 120, 30}, {5, 6, 7, 8}};
        call.m_attributes.SetAt("PRIO", "a<b & \"c\"");
    }

    RecordingEngine engine;
    TempFolder folder;
    // The initializer calls folder.Path, so folder has to stay declared above this member.
    std::string connection = "Driver=SQLite3;Database=" + folder.Path("calls.db");
    bool postgres = false;

    void CheckRowsOfACallsLife();
};

// Shared by the SQLite and PostgreSQL tests, so both must store the same texts for the same call.
void CallLogDatabaseTest::CheckRowsOfACallsLife() {
    CreateTables();
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(connection)) << database.GetLastError();
    CPageCall call;
    FillCall(call);

    InsertLogBase(call, database);
    InsertLogBase(call, database); // logged again by the engine: no second base row
    call.m_state = kCallWaiting;
    call.m_result = CCallResult(9, "busy");
    InsertLogState(call, database); // failed attempt
    call.m_state = kCallSigned;
    call.m_result = CCallResult(0, "");
    InsertLogState(call, database); // acknowledged
    call.m_doneTime = COleDateTime(2024, 3, 5, 14, 7, 9);
    // The last argument decides the stored state: this row reads 14 although m_state is still
    // kCallSigned. The done time was set just before, so only this last row is expected to carry
    // one.
    InsertLogState(call, database, 14);
    call.m_chargeUnits = 4;
    call.m_onlineTime = 37;
    InsertLogCost(call, database);
    // One check after all the inserts is enough, because a failed insert would have closed the
    // connection.
    EXPECT_TRUE(database.IsOpen()) << database.GetLastError();

    const auto base =
        Query("SELECT CallID, GroupName, GroupType, TargetID, TargetType, TargetName, "
              "TextMessage, NumericMessage, LogInfo, MsgAttributes, MsgValues FROM PageCallBase");
    ASSERT_EQ(base.size(), 1U);
    EXPECT_EQ(Text(base[0][0]), call.m_callId);
    EXPECT_EQ(Text(base[0][1]), "Boiler");
    EXPECT_EQ(Text(base[0][2]), "0");
    EXPECT_EQ(Text(base[0][3]), "R1");
    EXPECT_EQ(Text(base[0][4]), "3");
    // The target name is the group name and the receiver name joined by a slash.
    EXPECT_EQ(Text(base[0][5]), "Boiler/O'Brien");
    EXPECT_EQ(Text(base[0][6]), call.m_messageText); // quotes kept, nothing run
    EXPECT_EQ(Text(base[0][7]), "<NULL>");           // left out when empty
    EXPECT_EQ(Text(base[0][8]), "<NULL>");
    // Parsed instead of compared as text, so the check is on the value that comes back after
    // unescaping.
    CXmlDocument attributes(Text(base[0][9]));
    EXPECT_EQ(attributes.GetName(), "MsgAttributes");
    EXPECT_EQ(attributes.GetElementText("PRIO", "missing"), "a<b & \"c\"");
    EXPECT_EQ(Text(base[0][10]), "<NULL>"); // no values

    const auto states = Query("SELECT State, ResultCode, ResultInfo, DoneTime, CallTiming "
                              "FROM PageCallState ORDER BY StateIndex");
    // Three InsertLogState calls, yet four rows: the one with state 16 stands ahead of the failed
    // attempt at index 1, and the repeated InsertLogBase adds no further one.
    ASSERT_EQ(states.size(), 4U);
    const std::vector<std::string> expectedStates = {"16", "6", "1", "14"};
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(Text(states[i][0]), expectedStates[i]);
        EXPECT_EQ(Text(states[i][4]), "60;10;120;30;5;6;7;8");
    }
    EXPECT_EQ(Text(states[1][1]), "9");
    EXPECT_EQ(Text(states[1][2]), "busy");
    // The empty info text of result 0 is stored as NULL.
    EXPECT_EQ(Text(states[2][2]), "<NULL>");
    EXPECT_EQ(Text(states[2][3]), "<NULL>"); // no done time yet
    EXPECT_EQ(Text(states[3][3]), "2024-03-05 14:07:09");

    const auto cost = Query("SELECT CallID, CostCentre, TotalChargeUnits, TotalOnlineTime "
                            "FROM PageCallCost");
    ASSERT_EQ(cost.size(), 1U);
    EXPECT_EQ(Text(cost[0][1]), "CC-7");
    EXPECT_EQ(Text(cost[0][2]), "4");
    EXPECT_EQ(Text(cost[0][3]), "37");
}

TEST_F(CallLogDatabaseTest, TheRowsOfACallsLifeInSqlite) {
    CheckRowsOfACallsLife();
}

TEST_F(CallLogDatabaseTest, TheRowsOfACallsLifeInPostgres) {
    // Declared here so that it outlives the connections, which are locals of the check and its
    // helpers.
    PostgresServer server;
    if (!server.BinariesFound())
        GTEST_SKIP() << server.MissingReason();
    ASSERT_TRUE(server.Start()) << server.LastError();
    connection = server.OdbcConnectionString();
    postgres = true;
    CheckRowsOfACallsLife();
}

TEST_F(CallLogDatabaseTest, TheLogInfoTemplateIsExpandedButRunsNothingOfTheMessage) {
    CreateTables();
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(connection));
    CPageCall call;
    FillCall(call);
    // The first pass puts in the receiver and the message, giving "O'Brien: Alarm {{x := 1}}"; the
    // braces that came with the message are then met in the second pass.
    call.m_receiver.m_logInfoTemplate = "{{CONCAT($RECEIVER, ': ', $MESSAGE)}}";
    call.m_messageText = "Alarm {{x := 1}}";
    InsertLogBase(call, database);
    CPageCall plain;
    FillCall(plain);
    InsertLogBase(plain, database);
    const auto rows = Query("SELECT LogInfo FROM PageCallBase ORDER BY BaseIndex");
    ASSERT_EQ(rows.size(), 2U);
    // The inserted message is read in the second pass, never run: its
    // assignment fails there and leaves its place empty.
    EXPECT_EQ(Text(rows[0][0]), "O'Brien: Alarm ");
    EXPECT_EQ(Text(rows[1][0]), "<NULL>"); // no template, no LogInfo
    std::string x;
    // The lookup fails because x was never assigned, which shows that the message's expression had
    // no effect on the engine's variables.
    EXPECT_FALSE(engine.GetValueStorage().GetValue("x", x));
}

TEST_F(CallLogDatabaseTest, AReceiverWithoutTheLogFlagLeavesNoRows) {
    // The tables are needed even though no row is expected, since Query records a failure for a
    // table that does not exist.
    CreateTables();
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(connection));
    CPageCall call;
    FillCall(call);
    call.m_receiver.m_logFlags = 1;
    InsertLogBase(call, database);
    InsertLogState(call, database);
    InsertLogCost(call, database);
    // Still set after the skipped insert, as no base row was written.
    EXPECT_TRUE(call.m_logBase);
    EXPECT_TRUE(Query("SELECT * FROM PageCallBase").empty());
    EXPECT_TRUE(Query("SELECT * FROM PageCallState").empty());
    EXPECT_TRUE(Query("SELECT * FROM PageCallCost").empty());
}

TEST_F(CallLogDatabaseTest, AFailedInsertClosesAndSaysWhyWithoutTheSecret) {
    // No tables: the insert fails and closes the connection; later rows
    // find it closed.
    CCallLogDatabase database;
    EXPECT_FALSE(database.IsConfigured());
    ASSERT_TRUE(database.Open(connection));
    CPageCall call;
    FillCall(call);
    InsertLogBase(call, database);
    EXPECT_FALSE(database.IsOpen());
    // IsConfigured turns true with Open and stays true after the failure, so it tells a closed
    // database from one that was never set up.
    EXPECT_TRUE(database.IsConfigured());
    EXPECT_NE(database.GetLastError().find("Failed to insert record: INSERT INTO PageCallBase"),
              std::string::npos);
    // Table name, column names and values, the latter two matched by position. Write reports the
    // closed connection by returning false.
    CallLogRow row{"PageCallCost", {"CallID"}, {std::string("x")}};
    EXPECT_FALSE(database.Write(row));

    // The directory does not exist, so Open fails and sets an error text; the password of the
    // connection string must not appear in it.
    EXPECT_FALSE(database.Open("Driver=SQLite3;Database=/nonexistent/dir/x.db;PWD=secret"));
    EXPECT_EQ(database.GetLastError().find("secret"), std::string::npos);
}

} // namespace
