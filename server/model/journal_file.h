// The journal file: what changed since the status file was last written,
// as append-only records, so that an accepted message outlives a crash or
// a power loss between two status-file saves.
//
// The file opens with a marker and a header record naming the program
// version and the own folder; a journal of another version or folder is
// never replayed. Each record is its payload's length and CRC-32, then the
// payload, so a tail torn by a crash is found and cut: reading keeps every
// record before the first that does not read back whole.
//
// Appending only queues the record in memory. The writer thread writes and
// fsyncs in groups: as soon as its previous fsync ended it takes every
// record queued meanwhile. Callers learn through the durable sequence (and
// the wake descriptor) when their records are on disk, so nobody who must
// not wait for a disk ever does.
//
// The file is the server's own: mode 0600, replaced whole through a
// temporary file when it starts anew.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

// Whose journal a file is.
struct JournalIdentity {
    std::string version;
    std::string ownFolder;
    bool operator==(const JournalIdentity&) const = default;
};

// What a previous run left in the file.
struct JournalReadBack {
    enum class Kind {
        Missing,  // no file
        Complete, // every record read back
        Cut,      // reading stopped at a record that did not read back
        Foreign,  // another version's or folder's journal, or no journal
    } kind = Kind::Missing;
    std::vector<std::string> records;
    // Where reading stopped (Cut, Foreign) and why.
    std::int64_t stopOffset = 0;
    std::string reason;
    JournalIdentity found; // Foreign: the header read, where there was one
};

[[nodiscard]] std::uint32_t JournalCrc32(const void* data, std::size_t size);
// The framed form of one record (length, CRC, payload).
[[nodiscard]] std::string FrameJournalRecord(const std::string& payload);
// The file's opening: marker and header record.
[[nodiscard]] std::string JournalFileHeader(const JournalIdentity& identity);
[[nodiscard]] JournalReadBack ReadJournalFile(const std::string& path,
                                              const JournalIdentity& identity);

class CJournalFile {
public:
    using Sequence = std::uint64_t;
    // A record's payload is bounded, so a damaged length cannot make the
    // reader allocate without limit.
    static constexpr std::uint32_t kMaxRecordBytes = 64u << 20;

    CJournalFile();
    CJournalFile(const CJournalFile&) = delete;
    CJournalFile& operator=(const CJournalFile&) = delete;
    // Writes what is queued, then ends the writer.
    ~CJournalFile();

    // Replaces the file with the header and `records` (written, fsync'd and
    // renamed before this returns: start-up only) and starts the writer.
    // False with the reason when the file cannot be written.
    [[nodiscard]] bool Start(const std::string& path, const JournalIdentity& identity,
                             const std::vector<std::string>& records, std::string& error);
    [[nodiscard]] bool IsStarted() const { return m_thread.joinable(); }
    // Flushes what is queued and ends the writer; appends are dropped after.
    void Stop();

    // Queues a record; its sequence (1 up). 0 when the journal is not started.
    Sequence Append(std::string payload);
    [[nodiscard]] Sequence GetLastSequence() const;
    [[nodiscard]] Sequence GetDurableSequence() const;
    // The status file holds everything up to `covered`: the writer starts a
    // new file holding only the later records (temporary file, fsync,
    // rename), in order with the appends.
    void StartAnew(Sequence covered);
    // Readable each time the durable sequence advanced; the reader drains it.
    [[nodiscard]] int GetWakeDescriptor() const { return m_wake.Get(); }
    void DrainWake() const;

    // A failed write or fsync: the records stay queued and are tried again;
    // the text of the last failure, empty when the last write succeeded.
    [[nodiscard]] std::string GetLastError() const;

    // Test seam: while held the writer takes nothing, so no record gets
    // durable; appends go on.
    void HoldFlush(bool hold);
    // Test seam: blocks until every record appended so far is durable or
    // the journal failed or stopped; true when durable.
    bool WaitDurable(Sequence sequence);

private:
    struct Pending {
        Sequence sequence = 0;
        std::string framed;
    };

    void ThreadProc();
    [[nodiscard]] bool WriteBatch(const std::vector<Pending>& batch);
    [[nodiscard]] bool Rewrite(Sequence covered);
    void Signal();

    std::string m_path;
    JournalIdentity m_identity;
    platform::UniqueFd m_fd;
    platform::UniqueFd m_wake;
    std::thread m_thread;

    mutable std::mutex m_lock;
    std::condition_variable m_work;
    std::condition_variable m_durableChanged;
    std::deque<Pending> m_queued;
    // Records written since the file started anew, for the next new file.
    std::deque<Pending> m_retained;
    Sequence m_last = 0;
    Sequence m_durable = 0;
    Sequence m_covered = 0;
    bool m_rewriteDue = false;
    bool m_hold = false;
    bool m_stopping = false;
    std::string m_lastError;
};
