#include "server/engine/call_log_writer.h"

#include <chrono>
#include <exception>
#include <utility>

#include "base/trace.h"
#include "server/engine/engine_neighbours.h"

namespace {

using Clock = std::chrono::steady_clock;

void TraceLost(const char* routine, const char* what) {
    TraceErrorPrintf(0, "CCallLogWriter::%s: %s\n", routine, what);
}

} // namespace

CCallLogWriter::CCallLogWriter(std::size_t maxPending) : m_maxPending(maxPending) {}

CCallLogWriter::~CCallLogWriter() {
    Stop();
    std::lock_guard queue(m_queueLock);
    if (!m_rows.empty() || !m_entries.empty()) {
        TraceErrorPrintf(0,
                         "CCallLogWriter::~CCallLogWriter: %zu call-log rows and %zu text-log "
                         "entries not written\n",
                         m_rows.size(), m_entries.size());
    }
}

void CCallLogWriter::SetDatabase(CCallLogDatabase* database) {
    std::lock_guard write(m_writeLock);
    m_pDatabase = database;
    std::lock_guard queue(m_queueLock);
    m_configured = database != nullptr && (database->IsConfigured() || !m_connection.empty());
    m_open = database != nullptr && database->IsOpen();
    if (m_open && !m_rows.empty()) {
        StartLocked();
        m_wake.notify_all();
    }
}

void CCallLogWriter::SetOpener(IEngineLogWriter* opener) {
    std::lock_guard write(m_writeLock);
    m_pOpener = opener;
}

void CCallLogWriter::SetWriteHook(WriteHook hook) {
    std::lock_guard write(m_writeLock);
    m_writeHook = std::move(hook);
}

void CCallLogWriter::Insert(CallLogRow row) {
    std::uint64_t dropped = 0;
    {
        std::lock_guard queue(m_queueLock);
        if (!m_configured) {
            return;
        }
        if (m_rows.size() + (m_rowInHand ? 1U : 0U) >= m_maxPending) {
            dropped = ++m_dropped;
        } else {
            m_rows.push_back(std::move(row));
            StartLocked();
            m_wake.notify_all();
            return;
        }
    }
    TraceErrorPrintf(
        0, "CCallLogWriter::Insert: call-log row dropped, the queue is full (%llu so far)\n",
        static_cast<unsigned long long>(dropped));
}

bool CCallLogWriter::Post(std::function<void()> entry) {
    std::uint64_t dropped = 0;
    {
        std::lock_guard queue(m_queueLock);
        if (m_entries.size() < m_maxPending) {
            m_entries.push_back(std::move(entry));
            StartLocked();
            m_wake.notify_all();
            return true;
        }
        dropped = ++m_droppedEntries;
    }
    TraceErrorPrintf(
        0, "CCallLogWriter::Post: text-log entry dropped, the queue is full (%llu so far)\n",
        static_cast<unsigned long long>(dropped));
    return false;
}

void CCallLogWriter::RequestOpen(const std::string& connection) {
    if (connection.empty()) {
        return;
    }
    std::lock_guard queue(m_queueLock);
    if (m_connection != connection) {
        m_connection = connection;
    }
    m_configured = true;
    if (!m_open && !m_openWanted) {
        m_openWanted = true;
        StartLocked();
        m_wake.notify_all();
    }
}

void CCallLogWriter::StartLocked() {
    if (!m_thread.joinable() && !m_stopping) {
        m_thread = std::thread([this] { Run(); });
    }
}

bool CCallLogWriter::IsIdleLocked() const {
    return m_entries.empty() && !m_openWanted && !m_busy && (m_rows.empty() || !m_open);
}

void CCallLogWriter::Stop(std::uint32_t drainMs) {
    std::thread thread;
    {
        std::lock_guard queue(m_queueLock);
        if (!m_thread.joinable()) {
            return;
        }
        m_stopping = true;
        m_drainEnd = Clock::now() + std::chrono::milliseconds(drainMs);
        // One more attempt for rows that wait for a closed database.
        if (!m_open && !m_rows.empty() && !m_connection.empty()) {
            m_openWanted = true;
        }
        m_wake.notify_all();
        thread = std::move(m_thread);
    }
    thread.join();
    std::lock_guard queue(m_queueLock);
    m_stopping = false;
    if (!m_rows.empty()) {
        TraceErrorPrintf(0, "CCallLogWriter::Stop: %zu call-log rows not written\n", m_rows.size());
    }
}

bool CCallLogWriter::WaitUntilIdle(std::uint32_t timeoutMs) {
    std::unique_lock queue(m_queueLock);
    if (!IsIdleLocked()) {
        StartLocked();
    }
    return m_idle.wait_for(queue, std::chrono::milliseconds(timeoutMs),
                           [this] { return IsIdleLocked(); });
}

std::size_t CCallLogWriter::GetPendingCount() const {
    std::lock_guard queue(m_queueLock);
    return m_rows.size() + (m_rowInHand ? 1U : 0U);
}

std::uint64_t CCallLogWriter::GetDroppedCount() const {
    std::lock_guard queue(m_queueLock);
    return m_dropped;
}

bool CCallLogWriter::IsDatabaseOpen() const {
    std::lock_guard queue(m_queueLock);
    return m_open;
}

bool CCallLogWriter::OpenDatabase(const std::string& connection) {
    if (m_pOpener != nullptr) {
        // The opener says once that the database went, and once that it is back.
        bool open = m_pOpener->IsCallLogOpen();
        if (!open) {
            open = m_pOpener->OpenCallLog(connection) >= 0;
            if (!open) {
                m_pOpener->CloseCallLog(); // the next job step asks again
            }
        }
        if (m_pDatabase == nullptr) {
            return open;
        }
    }
    return m_pDatabase != nullptr && m_pDatabase->IsOpen();
}

void CCallLogWriter::Run() {
    std::unique_lock queue(m_queueLock);
    for (;;) {
        if (m_stopping && Clock::now() >= m_drainEnd) {
            break;
        }
        if (!m_entries.empty()) {
            std::function<void()> entry = std::move(m_entries.front());
            m_entries.pop_front();
            m_busy = true;
            queue.unlock();
            {
                std::lock_guard write(m_writeLock);
                try {
                    entry();
                } catch (const std::exception& error) {
                    TraceErrorPrintf(0, "CCallLogWriter::Run: text-log entry lost: %s\n",
                                     error.what());
                } catch (...) {
                    TraceLost("Run", "text-log entry lost to an unknown exception");
                }
                entry = nullptr; // the call's copy goes here, not under the queue lock
            }
            queue.lock();
            m_busy = false;
            continue;
        }
        if (m_openWanted) {
            m_openWanted = false;
            const std::string connection = m_connection;
            m_busy = true;
            queue.unlock();
            bool open = false;
            {
                std::lock_guard write(m_writeLock);
                try {
                    open = OpenDatabase(connection);
                } catch (const std::exception& error) {
                    TraceErrorPrintf(0, "CCallLogWriter::Run: opening failed: %s\n", error.what());
                } catch (...) {
                    TraceLost("Run", "opening failed with an unknown exception");
                }
            }
            queue.lock();
            m_open = open;
            m_busy = false;
            continue;
        }
        if (!m_rows.empty() && m_open) {
            CallLogRow row = std::move(m_rows.front());
            m_rows.pop_front();
            m_rowInHand = true;
            m_busy = true;
            queue.unlock();
            bool written = false;
            bool open = false;
            {
                std::lock_guard write(m_writeLock);
                try {
                    if (m_writeHook) {
                        m_writeHook(row);
                    }
                    written = m_pDatabase != nullptr && m_pDatabase->Write(row);
                } catch (const std::exception& error) {
                    TraceErrorPrintf(0, "CCallLogWriter::Run: row not written: %s\n", error.what());
                } catch (...) {
                    TraceLost("Run", "row not written: unknown exception");
                }
                open = m_pDatabase != nullptr && m_pDatabase->IsOpen();
            }
            queue.lock();
            if (!written) {
                m_rows.push_front(std::move(row)); // first again once the database is back
            }
            m_rowInHand = false;
            m_open = open;
            m_busy = false;
            continue;
        }
        m_idle.notify_all();
        if (m_stopping) {
            break;
        }
        m_wake.wait(queue);
    }
    m_idle.notify_all();
}
