/*
 * Buffers call-log rows and text-log closures in two bounded queues and has one thread, started on
 * first need, work them off. That thread takes text entries first, then a wanted opening of the
 * database, then one row, and looks at everything afresh after each piece of work. The queue lock
 * guards the queues, the flags and the spool state, and is let go while an entry, an opening or a
 * row write runs under the write lock. The spool file mirrors the row queue line by line, so rows
 * must be appended, written and counted in the same order.
 */
#include "server/engine/call_log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>
#include <variant>

#include "base/system.h"
#include "base/trace.h"
#include "server/engine/engine_neighbours.h"

namespace {

using Clock = std::chrono::steady_clock;

// Serves the catch-all handlers, which have no exception object and so no text of their own to
// trace.
void TraceLost(const char* routine, const char* what) {
    TracePrintf("CCallLogWriter::%s: %s\n", routine, what);
}

// A spooled row: "table TAB columns,joined" and a TAB and a value each:
// "n" none, "i" and a number, "d" and a floating-point number, "s" and the
// text in hexadecimal (so no text can hold a TAB or a line break).
std::string EncodeRow(const CallLogRow& row) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Table and column names go out as they are, only text values are coded. A TAB, comma or line
    // break in a name would therefore shift the fields when DecodeRow splits the line.
    std::string line = row.table + '\t';
    for (std::size_t i = 0; i < row.columns.size(); ++i) {
        line += (i == 0 ? "" : ",") + row.columns[i];
    }
    for (const platform::OdbcValue& value : row.values) {
        line += '\t';
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            line += 'i' + std::to_string(*number);
        } else if (const auto* real = std::get_if<double>(&value)) {
            char text[40];
            // Seventeen significant digits bring a double back unchanged: 0.1 is written as
            // d0.10000000000000001.
            std::snprintf(text, sizeof text, "d%.17g", *real);
            line += text;
        } else if (const auto* str = std::get_if<std::string>(&value)) {
            line += 's';
            // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index before
            // kDigits. The letter A, 0x41, becomes "41".
            for (const unsigned char c : *str) {
                line += kDigits[c >> 4];
                line += kDigits[c & 15];
            }
        } else {
            line += 'n';
        }
    }
    return line + '\n';
}

// Gives one part more than there are separators and keeps empty ones: "a,,b" yields "a", "" and
// "b", and an empty text yields one empty part. The parts are views into the caller's text, which
// has to outlive them.
std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t next = text.find(separator, at);
        parts.push_back(text.substr(at, next == std::string_view::npos ? next : next - at));
        if (next == std::string_view::npos) {
            return parts;
        }
        at = next + 1;
    }
}

// Takes lower-case digits only, because EncodeRow writes no others; -1 marks any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// False for a line that is not a whole row (a crash cut it short).
bool DecodeRow(std::string_view line, CallLogRow& row) {
    const std::vector<std::string_view> fields = SplitAt(line, '\t');
    // Expects an empty row, since columns and values are appended to it. After a false return the
    // row may be half filled and has to be thrown away.
    if (fields.size() < 2 || fields[0].empty()) {
        return false;
    }
    row.table = std::string(fields[0]);
    for (std::string_view column : SplitAt(fields[1], ',')) {
        row.columns.emplace_back(column);
    }
    for (std::size_t i = 2; i < fields.size(); ++i) {
        const std::string_view field = fields[i];
        // A value has at least its type letter, and an empty text is a lone "s", so an empty field
        // can only come from a damaged line.
        if (field.empty()) {
            return false;
        }
        const std::string rest(field.substr(1));
        switch (field[0]) {
        case 'n':
            row.values.emplace_back(std::monostate{});
            break;
        case 'i':
            row.values.emplace_back(
                static_cast<std::int64_t>(std::strtoll(rest.c_str(), nullptr, 10)));
            break;
        case 'd':
            row.values.emplace_back(std::strtod(rest.c_str(), nullptr));
            break;
        case 's': {
            // Two digits make one byte, so an odd number means the text was cut in the middle of a
            // byte.
            if (rest.size() % 2 != 0) {
                return false;
            }
            std::string text;
            for (std::size_t at = 0; at < rest.size(); at += 2) {
                const int high = HexDigit(rest[at]);
                const int low = HexDigit(rest[at + 1]);
                if (high < 0 || low < 0) {
                    return false;
                }
                text += static_cast<char>(high * 16 + low);
            }
            row.values.emplace_back(std::move(text));
            break;
        }
        default:
            return false;
        }
    }
    // Catches a line cut between two fields: three columns with only two values behind them are
    // refused.
    return row.columns.size() == row.values.size();
}

// write may take only part of the bytes, so the loop goes on from where it stopped and repeats a
// call that a signal interrupted. After a false return some of the bytes may already be in the
// file.
bool WriteAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The count is stored in the machine's own byte order at offset 0, so each note overwrites the one
// before and the file does not grow. A descriptor of -1 is passed over.
void WriteCount(int fd, std::uint64_t count) {
    if (fd >= 0 && ::pwrite(fd, &count, sizeof count, 0) != static_cast<ssize_t>(sizeof count)) {
        TracePrintf("CCallLogWriter::WriteCount: the spool's count: %s\n", std::strerror(errno));
    }
}

// pread with an offset of its own leaves the file position alone. A read error ends the loop like
// the end of the file, and what was read so far is returned.
std::string ReadWhole(int fd) {
    std::string content;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
}

} // namespace

CCallLogWriter::CCallLogWriter(std::size_t maxPending, std::uint64_t compactRows)
    : m_maxPending(maxPending), m_compactRows(compactRows) {}

CCallLogWriter::~CCallLogWriter() {
    // The thread has to be joined before anything is torn down, because it uses the queues and
    // both descriptors until it ends.
    Stop();
    std::lock_guard queue(m_queueLock);
    if (!m_rows.empty() || !m_entries.empty()) {
        TracePrintf("CCallLogWriter::~CCallLogWriter: %zu call-log rows and %zu text-log "
                    "entries not written\n",
                    m_rows.size(), m_entries.size());
    }
    for (const int fd : {m_spool, m_spoolDone}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void CCallLogWriter::SetSpoolFile(const std::string& path) {
    // Both locks are held for the whole set-up, so neither the writer nor Insert can touch the
    // queue or the spool while the old rows are put in.
    std::lock_guard write(m_writeLock);
    std::lock_guard queue(m_queueLock);
    if (m_spool >= 0 || path.empty()) {
        return;
    }
    m_spoolPath = path;
    m_spool = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, PrivateFileMode());
    m_spoolDone = ::open((path + ".done").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, PrivateFileMode());
    // Rows and count are only useful together, so if either file cannot be opened both are closed
    // and the writer goes on without a spool.
    if (m_spool < 0 || m_spoolDone < 0) {
        TracePrintf("CCallLogWriter::SetSpoolFile: %s: %s; the waiting rows are not kept\n",
                    path.c_str(), std::strerror(errno));
        for (int* fd : {&m_spool, &m_spoolDone}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
        return;
    }
    std::uint64_t written = 0;
    // A new or short count file counts as nothing written: rows are then rather written again than
    // skipped.
    if (::pread(m_spoolDone, &written, sizeof written, 0) != static_cast<ssize_t>(sizeof written)) {
        written = 0;
    }
    // What the last run left: the rows after the written ones, first.
    const std::string content = ReadWhole(m_spool);
    std::deque<CallLogRow> left;
    std::uint64_t line = 0;
    for (std::string_view text : SplitAt(content, '\n')) {
        // With a count of 2 and the lines A, B and C, A and B are skipped and C is kept. The empty
        // piece after the last line break is not counted, but an undecodable line is, since the
        // count goes by lines.
        if (text.empty() || line++ < written) {
            continue;
        }
        CallLogRow row;
        if (DecodeRow(text, row) && left.size() < m_maxPending) {
            left.push_back(std::move(row));
        }
    }
    if (!left.empty()) {
        TracePrintf("CCallLogWriter::SetSpoolFile: %zu call-log rows of the last run "
                    "written first\n",
                    left.size());
    }
    m_rows.insert(m_rows.begin(), std::make_move_iterator(left.begin()),
                  std::make_move_iterator(left.end()));
    // The file now holds exactly the queued rows and the count is 0, so later notes match the line
    // numbers again.
    RewriteSpoolLocked();
    if (!m_rows.empty()) {
        StartLocked();
        m_wake.notify_all();
    }
}

// A failed append is only traced; the caller queues the row in memory all the same.
void CCallLogWriter::SpoolLocked(const CallLogRow& row) {
    if (m_spool >= 0 && !WriteAll(m_spool, EncodeRow(row))) {
        TracePrintf("CCallLogWriter::SpoolLocked: %s: %s\n", m_spoolPath.c_str(),
                    std::strerror(errno));
    }
}

// Expects the written row to be off the queue already, so that an empty queue means the whole file
// is done with.
void CCallLogWriter::NoteWrittenLocked() {
    if (m_spool < 0) {
        return;
    }
    if (m_rows.empty()) {
        // All written: the file starts afresh (emptied first, so a crash
        // between the two skips nothing that waits).
        if (::ftruncate(m_spool, 0) != 0) {
            TracePrintf("CCallLogWriter::NoteWrittenLocked: %s\n", std::strerror(errno));
        }
        // m_spool was opened with O_APPEND, so the next row lands at the start of the emptied
        // file.
        m_spoolWritten = 0;
    } else {
        ++m_spoolWritten;
    }
    WriteCount(m_spoolDone, m_spoolWritten);
}

void CCallLogWriter::RewriteSpoolLocked() {
    if (m_spool < 0) {
        return;
    }
    // The waiting rows into a new file, which then takes the old one's
    // place; a crash before that writes the old file's rows again.
    const std::string fresh = m_spoolPath + ".new";
    // O_TRUNC clears what an interrupted rewrite may have left, and O_APPEND is needed because
    // this descriptor becomes m_spool.
    const int fd =
        ::open(fresh.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, PrivateFileMode());
    std::string bytes;
    for (const CallLogRow& row : m_rows) {
        bytes += EncodeRow(row);
    }
    if (fd < 0 || !WriteAll(fd, bytes)) {
        TracePrintf("CCallLogWriter::RewriteSpoolLocked: %s: %s\n", fresh.c_str(),
                    std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    // The count is reset before the rename. The other way round, a crash in between could pair a
    // new file of 10 waiting rows with a count of 4000, and all 10 would be skipped.
    WriteCount(m_spoolDone, 0);
    if (::rename(fresh.c_str(), m_spoolPath.c_str()) != 0) {
        TracePrintf("CCallLogWriter::RewriteSpoolLocked: %s: %s\n", m_spoolPath.c_str(),
                    std::strerror(errno));
        ::close(fd);
        return;
    }
    ::close(m_spool);
    // The descriptor follows the renamed file, while the old one would append to a file that no
    // longer has a name.
    m_spool = fd;
    m_spoolWritten = 0;
}

void CCallLogWriter::SetDatabase(CCallLogDatabase* database) {
    std::lock_guard write(m_writeLock);
    m_pDatabase = database;
    std::lock_guard queue(m_queueLock);
    // These flags copy the database's state under the queue lock, so that Insert can decide
    // without the write lock, which may be held through a slow write.
    m_hasDatabase = database != nullptr;
    m_configured = m_hasDatabase && (database->IsConfigured() || !m_connection.empty());
    m_open = database != nullptr && database->IsOpen();
    if (m_open && !m_rows.empty()) {
        StartLocked();
        m_wake.notify_all();
    }
}

void CCallLogWriter::SetOpener(IEngineLogWriter* opener) {
    std::lock_guard write(m_writeLock);
    // Kept as a bare pointer that is not owned: it has to stay valid until it is replaced or the
    // thread has ended.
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
        // The row in hand counts too, because a failed write puts it back at the front. With a
        // limit of 3, two waiting rows and one in hand leave no room.
        if (m_rows.size() + (m_rowInHand ? 1U : 0U) >= m_maxPending) {
            dropped = ++m_dropped;
        } else {
            // Spooled before the move empties the row, and under the same lock as the push, so
            // that file and queue keep the same order.
            SpoolLocked(row);
            m_rows.push_back(std::move(row));
            StartLocked();
            m_wake.notify_all();
            return;
        }
    }
    TracePrintf("CCallLogWriter::Insert: call-log row dropped, the queue is full (%llu so far)\n",
                static_cast<unsigned long long>(dropped));
}

// Entries have a limit and a drop counter of their own, need no database and are not spooled.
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
    TracePrintf("CCallLogWriter::Post: text-log entry dropped, the queue is full (%llu so far)\n",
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
    // Once a database is set, a connection text is enough for rows to be kept, even before the
    // first opening succeeds.
    m_configured = m_hasDatabase;
    if (!m_open && !m_openWanted) {
        m_openWanted = true;
        StartLocked();
        m_wake.notify_all();
    }
}

void CCallLogWriter::StartLocked() {
    // The thread is not joinable before its first start and after Stop has moved it out;
    // m_stopping prevents a second thread while Stop still joins the first.
    if (!m_thread.joinable() && !m_stopping) {
        m_thread = std::thread([this] { Run(); });
    }
}

bool CCallLogWriter::IsIdleLocked() const {
    // Rows that wait for a closed database do not count as work, or WaitUntilIdle would run into
    // its timeout for as long as the database is gone.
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
        // The end time is looked at between two pieces of work, so a write or an opening under way
        // is finished first.
        m_drainEnd = Clock::now() + std::chrono::milliseconds(drainMs);
        // One more attempt for rows that wait for a closed database.
        if (!m_open && !m_rows.empty() && !m_connection.empty()) {
            m_openWanted = true;
        }
        m_wake.notify_all();
        // Moved out so that the join runs without the queue lock, which the thread needs to
        // finish. Stop must not be called from an entry or the write hook, as the thread would
        // then join itself.
        thread = std::move(m_thread);
    }
    thread.join();
    std::lock_guard queue(m_queueLock);
    m_stopping = false;
    if (!m_rows.empty()) {
        TracePrintf("CCallLogWriter::Stop: %zu call-log rows not written\n", m_rows.size());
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
        // When a database is set, its own IsOpen below has the last word, whatever the opener
        // reported.
        if (m_pDatabase == nullptr) {
            return open;
        }
    }
    // Without an opener nothing is opened here: the connection goes unused and only the present
    // state is reported.
    return m_pDatabase != nullptr && m_pDatabase->IsOpen();
}

void CCallLogWriter::Run() {
    std::unique_lock queue(m_queueLock);
    for (;;) {
        if (m_stopping && Clock::now() >= m_drainEnd) {
            break;
        }
        // A row in hand is missing from m_rows, so a rewrite at that moment would leave it out of
        // the file.
        if (m_spoolWritten >= m_compactRows && !m_rowInHand) {
            RewriteSpoolLocked();
        }
        if (!m_entries.empty()) {
            std::function<void()> entry = std::move(m_entries.front());
            m_entries.pop_front();
            // Keeps WaitUntilIdle from taking the emptied queue for idle while the entry still
            // runs.
            m_busy = true;
            queue.unlock();
            {
                std::lock_guard write(m_writeLock);
                // An exception that left the thread function would end the whole process, so each
                // piece of work catches its own.
                try {
                    entry();
                } catch (const std::exception& error) {
                    TracePrintf("CCallLogWriter::Run: text-log entry lost: %s\n", error.what());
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
            // Cleared before the attempt, so that a RequestOpen arriving meanwhile is not lost but
            // leads to another one. The connection is copied because it may change once the lock
            // is released.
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
                    TracePrintf("CCallLogWriter::Run: opening failed: %s\n", error.what());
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
                    TracePrintf("CCallLogWriter::Run: row not written: %s\n", error.what());
                } catch (...) {
                    TraceLost("Run", "row not written: unknown exception");
                }
                // Asked after a failed write as well: if the database closed, m_open turns false
                // and the rows wait until an opening succeeds.
                open = m_pDatabase != nullptr && m_pDatabase->IsOpen();
            }
            queue.lock();
            m_rowInHand = false;
            if (!written) {
                m_rows.push_front(std::move(row)); // first again once the database is back
            } else {
                NoteWrittenLocked();
            }
            m_open = open;
            m_busy = false;
            continue;
        }
        m_idle.notify_all();
        // Reached only when there is nothing left to write now, so Stop returns early instead of
        // using up its drain time.
        if (m_stopping) {
            break;
        }
        // Needs no condition of its own, since the loop checks everything again after any wake-up.
        m_wake.wait(queue);
    }
    m_idle.notify_all();
}
