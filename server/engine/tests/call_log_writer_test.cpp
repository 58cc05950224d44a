// The call-log writer thread against real databases: rows in order, a full
// queue that drops and counts without waiting, a database that goes and
// comes back with nothing lost within the bound, the opening on the
// writer's thread, and rows written while the engine holds its list locks.
#include "server/engine/call_log_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <variant>
#include <string>
#include <vector>

#include "platform/odbc.h"
#include "platform/tests/support/postgres_server.h"
#include "platform/tests/support/temp_folder.h"
#include "base/scoped_lock.h"
#include "platform/thread_id.h"
#include "server/engine/engine_neighbours.h"
#include "server/engine/tests/support/submission_bench.h"
#include "server/model/page_call.h"

namespace {

// A bound against a hung writer, not a timing: 600 rows each flushed to a
// disk that a full parallel suite shares can take half a minute.
constexpr std::uint32_t kWaitMs = 180000;

CallLogRow CostRow(int n) {
    return CallLogRow{"PageCallCost",
                      {"CallID", "TotalChargeUnits"},
                      {std::string("C") + std::to_string(n), std::int64_t{n}}};
}

std::vector<std::string> Range(int from, int to) {
    std::vector<std::string> ids;
    for (int n = from; n < to; ++n) {
        ids.push_back("C" + std::to_string(n));
    }
    return ids;
}

// The opener of a running server: opens the one database, on whatever
// thread asks, and notes that thread.
class DatabaseOpener : public IEngineLogWriter {
public:
    explicit DatabaseOpener(CCallLogDatabase& database) : m_database(database) {}
    int OpenCallLog(const std::string& connection) override {
        threads.push_back(platform::CurrentThreadId());
        return m_database.Open(connection) ? 0 : -1;
    }
    bool IsCallLogOpen() override { return m_database.IsOpen(); }
    void CloseCallLog() override { m_database.Close(); }

    std::vector<std::uint32_t> threads; // written under the writer's write lock

private:
    CCallLogDatabase& m_database;
};

// A hook that holds the writer before its first row until released.
class Gate {
public:
    void Hold(const CallLogRow&) {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void WaitHeld() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

class CallLogWriterTest : public ::testing::Test {
protected:
    void CreateTables(const std::string& connection, bool postgres) {
        platform::OdbcConnection admin;
        ASSERT_TRUE(admin.Connect(connection).ok());
        for (const std::string& sql : CCallLogDatabase::GetCreateTableStatements(postgres)) {
            ASSERT_TRUE(admin.Execute(sql).ok()) << sql;
        }
    }
    static void Execute(const std::string& connection, const std::string& sql) {
        platform::OdbcConnection admin;
        ASSERT_TRUE(admin.Connect(connection).ok());
        ASSERT_TRUE(admin.Execute(sql).ok()) << sql;
    }
    static std::vector<std::string> CostIds(const std::string& connection) {
        platform::OdbcConnection reader;
        EXPECT_TRUE(reader.Connect(connection).ok());
        auto rows = reader.Query("SELECT CallID FROM PageCallCost ORDER BY CostIndex");
        EXPECT_TRUE(rows.ok()) << rows.error();
        std::vector<std::string> ids;
        for (const auto& row : rows.ok() ? rows.value() : std::vector<platform::OdbcRow>{}) {
            ids.push_back(row[0].value_or("<NULL>"));
        }
        return ids;
    }

    // Rows before, while and after the database is gone, in one order.
    void CheckGoneAndBack(const std::string& connection, bool postgres,
                          const std::function<void()>& goAway,
                          const std::function<void()>& comeBack) {
        CCallLogDatabase database;
        DatabaseOpener opener(database);
        CCallLogWriter writer(6);
        writer.SetDatabase(&database);
        writer.SetOpener(&opener);
        writer.RequestOpen(connection);
        for (int n = 0; n < 3; ++n) {
            writer.Insert(CostRow(n));
        }
        ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
        ASSERT_EQ(writer.GetPendingCount(), 0U) << database.GetLastError();

        goAway();
        for (int n = 3; n < 9; ++n) {
            writer.Insert(CostRow(n)); // the first fails and closes; all wait
        }
        ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
        EXPECT_FALSE(writer.IsDatabaseOpen());
        EXPECT_EQ(writer.GetPendingCount(), 6U);
        writer.Insert(CostRow(99)); // beyond the bound
        EXPECT_EQ(writer.GetDroppedCount(), 1U);
        writer.RequestOpen(connection); // still gone: the rows keep waiting
        ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
        EXPECT_EQ(writer.GetPendingCount(), 6U);

        comeBack();
        writer.RequestOpen(connection);
        ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
        EXPECT_EQ(writer.GetPendingCount(), 0U) << database.GetLastError();
        std::vector<std::string> expected = postgres ? Range(0, 9) : Range(3, 9);
        EXPECT_EQ(CostIds(connection), expected);
        // Every opening ran on the writer's thread, none on this one.
        writer.Stop();
        ASSERT_FALSE(opener.threads.empty());
        for (std::uint32_t thread : opener.threads) {
            EXPECT_NE(thread, platform::CurrentThreadId());
        }
    }

    TempFolder folder;
    std::string sqlite = "Driver=SQLite3;Database=" + folder.Path("calls.db");
};

TEST_F(CallLogWriterTest, KeepsTheOrderOfManyRows) {
    CreateTables(sqlite, false);
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(sqlite)) << database.GetLastError();
    CCallLogWriter writer;
    writer.SetDatabase(&database);
    for (int n = 0; n < 600; ++n) {
        writer.Insert(CostRow(n));
    }
    ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
    EXPECT_EQ(writer.GetDroppedCount(), 0U);
    EXPECT_EQ(CostIds(sqlite), Range(0, 600));
}

TEST_F(CallLogWriterTest, AFullQueueDropsAndCountsWithoutWaiting) {
    CreateTables(sqlite, false);
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(sqlite));
    CCallLogWriter writer(3);
    Gate gate;
    writer.SetWriteHook([&](const CallLogRow& row) { gate.Hold(row); });
    writer.SetDatabase(&database);
    writer.Insert(CostRow(0));
    gate.WaitHeld(); // row 0 in the writer's hand, which is held
    for (int n = 1; n < 6; ++n) {
        writer.Insert(CostRow(n)); // returns at once, held writer or not
    }
    EXPECT_EQ(writer.GetPendingCount(), 3U);
    EXPECT_EQ(writer.GetDroppedCount(), 3U);
    std::atomic<bool> posted{writer.Post([] {})}; // entries have their own room
    EXPECT_TRUE(posted.load());
    gate.Open();
    ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
    EXPECT_EQ(CostIds(sqlite), Range(0, 3));
}

TEST_F(CallLogWriterTest, NothingIsKeptWithoutAConfiguredDatabase) {
    CCallLogDatabase database; // never opened, no connection text
    CCallLogWriter writer;
    writer.SetDatabase(&database);
    writer.Insert(CostRow(0));
    writer.RequestOpen(""); // no connection: nothing to open
    EXPECT_EQ(writer.GetPendingCount(), 0U);
    EXPECT_EQ(writer.GetDroppedCount(), 0U);
}

TEST_F(CallLogWriterTest, ASqliteTableThatGoesAndComesBackKeepsTheOrder) {
    CreateTables(sqlite, false);
    CheckGoneAndBack(
        sqlite, false, [&] { Execute(sqlite, "DROP TABLE PageCallCost"); },
        [&] { Execute(sqlite, CCallLogDatabase::GetCreateTableStatements(false)[2]); });
}

TEST_F(CallLogWriterTest, APostgresServerThatGoesAndComesBackLosesNothing) {
    PostgresServer server;
    if (!server.BinariesFound()) {
        GTEST_SKIP() << server.MissingReason();
    }
    ASSERT_TRUE(server.Start()) << server.LastError();
    const std::string connection = server.OdbcConnectionString();
    CreateTables(connection, true);
    CheckGoneAndBack(
        connection, true, [&] { ASSERT_TRUE(server.Stop()) << server.LastError(); },
        [&] { ASSERT_TRUE(server.Start()) << server.LastError(); });
}

TEST_F(CallLogWriterTest, StopDrainsTheQueue) {
    CreateTables(sqlite, false);
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(sqlite));
    CCallLogWriter writer;
    Gate gate;
    writer.SetWriteHook([&](const CallLogRow& row) { gate.Hold(row); });
    writer.SetDatabase(&database);
    std::vector<int> entries;
    for (int n = 0; n < 50; ++n) {
        writer.Insert(CostRow(n));
        (void)writer.Post([&entries, n] { entries.push_back(n); });
    }
    gate.Open();
    writer.Stop();
    EXPECT_EQ(writer.GetPendingCount(), 0U);
    EXPECT_EQ(CostIds(sqlite).size(), 50U);
    EXPECT_EQ(entries.size(), 50U);
    for (int n = 0; n < 50; ++n) {
        EXPECT_EQ(entries[static_cast<std::size_t>(n)], n);
    }
}

// A writer that ends with rows unwritten (as a crash would leave them)
// hands them to the next one through the spool, after the written ones and
// in order; texts keep every byte.
TEST_F(CallLogWriterTest, TheSpoolCarriesTheWaitingRowsToTheNextRun) {
    CreateTables(sqlite, false);
    const std::string spool = folder.Path("calls.queue");
    const std::string odd = "tab\there\r\nquote' \x01 end";
    {
        CCallLogDatabase database;
        ASSERT_TRUE(database.Open(sqlite));
        CCallLogWriter writer;
        writer.SetSpoolFile(spool);
        writer.SetDatabase(&database);
        for (int n = 0; n < 3; ++n) {
            writer.Insert(CostRow(n));
        }
        ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
        ASSERT_EQ(CostIds(sqlite), Range(0, 3));
        database.Close(); // gone: the next rows wait
        writer.SetDatabase(&database);
        for (int n = 3; n < 6; ++n) {
            writer.Insert(CostRow(n));
        }
        writer.Insert(CallLogRow{"PageCallCost",
                                 {"CallID", "CostCentre", "TotalOnlineTime"},
                                 {std::string("C6"), odd, std::monostate{}}});
        writer.Stop(0);
        EXPECT_EQ(writer.GetPendingCount(), 4U);
    }
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(sqlite));
    CCallLogWriter writer;
    writer.SetSpoolFile(spool);
    EXPECT_EQ(writer.GetPendingCount(), 4U);
    writer.SetDatabase(&database);
    writer.Insert(CostRow(7));
    ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
    EXPECT_EQ(CostIds(sqlite), Range(0, 8));
    platform::OdbcConnection reader;
    ASSERT_TRUE(reader.Connect(sqlite).ok());
    auto rows =
        reader.Query("SELECT CostCentre, TotalOnlineTime FROM PageCallCost WHERE CallID = 'C6'");
    ASSERT_TRUE(rows.ok() && rows->size() == 1U);
    EXPECT_EQ((*rows)[0][0].value_or("<NULL>"), odd);
    EXPECT_FALSE((*rows)[0][1].has_value());
    // All written: the spool is empty again.
    EXPECT_EQ(std::filesystem::file_size(spool), 0U);
}

// The spool is rewritten with the waiting rows every few written ones; a
// crash after that still hands on exactly the rows not written.
TEST_F(CallLogWriterTest, TheRewrittenSpoolKeepsExactlyTheRowsNotWritten) {
    CreateTables(sqlite, false);
    const std::string spool = folder.Path("calls.queue");
    {
        CCallLogDatabase database;
        ASSERT_TRUE(database.Open(sqlite));
        CCallLogWriter writer(1000, 3);
        writer.SetSpoolFile(spool);
        Gate gate;
        writer.SetWriteHook([&](const CallLogRow& row) {
            gate.Hold(row);
            if (std::get<std::string>(row.values[0]) == "C7") {
                database.Close(); // gone for this row and the ones after it
            }
        });
        writer.SetDatabase(&database);
        for (int n = 0; n < 10; ++n) {
            writer.Insert(CostRow(n));
        }
        gate.Open();
        ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
        writer.Stop(0);
        EXPECT_EQ(writer.GetPendingCount(), 3U);
    }
    EXPECT_EQ(CostIds(sqlite), Range(0, 7));
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(sqlite));
    CCallLogWriter writer;
    writer.SetSpoolFile(spool);
    writer.SetDatabase(&database);
    ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
    EXPECT_EQ(CostIds(sqlite), Range(0, 10));
}

// The engine's rows reach the database while it holds both call lists: the
// writer takes neither.
TEST_F(CallLogWriterTest, TheEnginesRowsAreWrittenOutsideItsListLocks) {
    engine_test::SubmissionBench bench;
    CreateTables(sqlite, false);
    CCallLogDatabase database;
    ASSERT_TRUE(database.Open(sqlite));
    CCallLogWriter& writer = bench.engine->GetCallLogWriter();
    CCriticalSection& active = bench.engine->GetActiveCalls().GetLock();
    CCriticalSection& done = bench.engine->GetDoneCalls().GetLock();
    Gate gate;
    std::atomic<int> written{0};
    writer.SetWriteHook([&](const CallLogRow& row) {
        gate.Hold(row);
        EXPECT_NE(active.OwnerThread(), platform::CurrentThreadId());
        EXPECT_NE(done.OwnerThread(), platform::CurrentThreadId());
        ++written;
    });
    bench.engine->SetCallLogDatabase(&database);
    CPageCall* call = bench.AddActiveCall(kCallWaiting, 5, COleDateTime::GetCurrentTime());
    call->Done(CCallResult(0, ""), false);
    ASSERT_TRUE(bench.engine->MoveDoneCallsToLog());
    {
        ScopedLock holdActive(active);
        ScopedLock holdDone(done);
        gate.Open();
        ASSERT_TRUE(writer.WaitUntilIdle(kWaitMs));
        EXPECT_EQ(writer.GetPendingCount(), 0U) << database.GetLastError();
    }
    EXPECT_EQ(written.load(), 3); // the base row, started and its end
    bench.engine->SetCallLogDatabase(nullptr);
}

} // namespace
