// The call-log writer: the thread that writes a call's database rows and
// its text-log entries, so that the engine thread never waits for the
// call-log database, a disk or the system log. The engine builds each row
// from the call and queues it; the writer thread writes the rows in the
// order they came, and the text-log entries (work the application's
// call-log and cost-log handlers make from a copy of the call) in theirs.
//
// Rows wait in a bounded queue (kDefaultMaxPending): while the database is
// slow, and while it is gone, until it is open again. A row that finds the
// queue full is dropped, counted and traced, never waited for. The
// connection is opened again in the engine's rhythm (every job step asks,
// RequestOpen), but the attempt runs here. Stop drains the queue within a
// bound before the thread ends.
//
// With a spool file (SetSpoolFile) the waiting rows also outlive a crash:
// each queued row is appended to the file (handed to the system, never
// flushed), the writer notes beside it how many are written, and the next
// start writes the rest first. A crash between a row's insert and its note
// writes that one row twice.
//
// Thread contract: Insert, Post and RequestOpen are called by the engine
// thread (and by any thread that acts on calls) while it may hold the
// engine's list locks; they take only the queue lock, held for a push, and
// never wait for the writer. The writer thread writes outside the queue
// lock and holds no engine lock, only the write lock, which guards the
// database, the opener and the write hook and is held while one row or
// entry is written. SetDatabase, SetOpener and SetWriteHook take the write
// lock, so they wait for the row in hand: they are for start-up, the end
// and tests. Stop and WaitUntilIdle wait (within their bounds) for the
// writer; the engine calls them only at its end. The spool is appended
// under the queue lock; the writer thread notes its progress, empties the
// file when the queue is empty and, every kCompactRows written rows,
// rewrites it with the waiting rows under the queue lock (page cache, no
// flush). Lock order: write lock, then queue lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "server/model/call_log_database.h"

class IEngineLogWriter;

class CCallLogWriter final : public ICallLogRowSink {
public:
    // A burst of intake outruns a database that syncs each row: the queue holds
    // what a flood of alarms makes while the writer catches up (rows of about
    // a kilobyte), so that no accepted message loses its call-log row.
    static constexpr std::size_t kDefaultMaxPending = 50000;
    // How long a regular end waits for the queue to be written.
    static constexpr std::uint32_t kDefaultDrainMs = 5000;
    // Written rows after which the spool is rewritten with the waiting ones.
    static constexpr std::uint64_t kCompactRows = 4000;

    explicit CCallLogWriter(std::size_t maxPending = kDefaultMaxPending,
                            std::uint64_t compactRows = kCompactRows);
    CCallLogWriter(const CCallLogWriter&) = delete;
    CCallLogWriter& operator=(const CCallLogWriter&) = delete;
    ~CCallLogWriter() override;

    // The database the rows go to (null: none, rows are not kept).
    void SetDatabase(CCallLogDatabase* database);
    // Who opens the database and says when it goes and comes back.
    void SetOpener(IEngineLogWriter* opener);
    // The file the waiting rows are kept in across a crash; the rows a
    // previous run left in it are queued first. Before the first row.
    void SetSpoolFile(const std::string& path);
    // Runs on the writer thread just before each row is written (tests).
    using WriteHook = std::function<void(const CallLogRow&)>;
    void SetWriteHook(WriteHook hook);

    // Queues a row; dropped (counted, traced) when the queue is full, and
    // not kept while no database is configured.
    void Insert(CallLogRow row) override;
    // Queues a text-log entry; false when its queue is full (it is dropped).
    bool Post(std::function<void()> entry);
    // The job step's question: with a connection text and the database
    // not open, the writer tries to open it.
    void RequestOpen(const std::string& connection);

    // Writes what is queued, for at most `drainMs`, then ends the thread;
    // what is left is traced as lost. A later Insert or Post starts the
    // thread again.
    void Stop(std::uint32_t drainMs = kDefaultDrainMs);
    // True once nothing is left that the writer can write now (rows may
    // wait for a closed database); false after `timeoutMs`.
    bool WaitUntilIdle(std::uint32_t timeoutMs);

    [[nodiscard]] std::size_t GetPendingCount() const;
    [[nodiscard]] std::uint64_t GetDroppedCount() const;
    [[nodiscard]] bool IsDatabaseOpen() const;

private:
    void StartLocked();
    void Run();
    // Each runs on the writer thread under the write lock.
    // Asks the opener, or the database itself without one; true when open.
    bool OpenDatabase(const std::string& connection);
    [[nodiscard]] bool IsIdleLocked() const;
    // The spool, under the queue lock.
    void SpoolLocked(const CallLogRow& row);
    void NoteWrittenLocked();
    void RewriteSpoolLocked();

    const std::size_t m_maxPending;
    const std::uint64_t m_compactRows;

    std::mutex m_writeLock;
    CCallLogDatabase* m_pDatabase = nullptr;
    IEngineLogWriter* m_pOpener = nullptr;
    WriteHook m_writeHook;

    mutable std::mutex m_queueLock;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<CallLogRow> m_rows;
    std::deque<std::function<void()>> m_entries;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_droppedEntries = 0;
    std::string m_connection;
    bool m_hasDatabase = false;
    bool m_configured = false; // a database to keep rows for
    bool m_open = false;
    bool m_openWanted = false;
    bool m_busy = false;
    bool m_rowInHand = false;
    bool m_stopping = false;
    std::string m_spoolPath;
    int m_spool = -1;     // the rows, one a line
    int m_spoolDone = -1; // how many of them are written (8 bytes)
    std::uint64_t m_spoolWritten = 0;
    std::chrono::steady_clock::time_point m_drainEnd;
    std::thread m_thread;
};
