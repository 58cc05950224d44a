/*
 * Keeps records in an append-only file through a background writer thread and reads such a file
 * back. Start writes a whole new file and launches the thread; Append only frames and queues,
 * while ThreadProc alternates between WriteBatch, which appends and syncs the queue as a group,
 * and Rewrite, which replaces the file with the records past a covered sequence. Written records
 * move from m_queued to m_retained, the source of the next file. m_lock guards queues, counters
 * and flags, but disk calls run without it. Read an old journal before Start, which replaces its
 * content.
 */
#include "server/model/journal_file.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "base/file_replace.h"
#include "base/text.h"

namespace {

// Opens every journal; the header record follows it.
constexpr char kMarker[] = "MoltraneJournal1\n";
// Leaves out the array's closing NUL: 17 bytes go into the file, so the header record starts at
// offset 17.
constexpr std::size_t kMarkerSize = sizeof kMarker - 1;
constexpr std::size_t kFrameSize = 8; // length and CRC, little-endian
// A failed write is tried again after this pause.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

// Each entry is the CRC of one byte value, worked out bit by bit from the lowest bit up. For 128,
// seven shifts bring the set bit down to 1 and the eighth step yields 0xEDB88320.
std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        }
        table[i] = value;
    }
    return table;
}

// Shifting instead of copying memory keeps the file format independent of the host's byte order:
// 300 becomes 2C 01 00 00.
void PutUInt32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFFu));
    }
}

// Reads from the highest byte down, undoing PutUInt32. The caller must have checked that four
// bytes exist at `at`.
std::uint32_t GetUInt32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // Without the cast to unsigned char, a byte of 0x80 or more could be sign-extended and
        // spoil the upper bits.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

void PutText(std::string& out, const std::string& text) {
    PutUInt32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// Requires `at` to be no larger than the size, or the unsigned subtraction would wrap. On false
// `at` may already stand past the length field, so the caller has to give up on these bytes.
bool GetText(const std::string& bytes, std::size_t& at, std::string& text) {
    if (bytes.size() - at < 4) {
        return false;
    }
    const std::uint32_t size = GetUInt32(bytes, at);
    at += 4;
    if (bytes.size() - at < size) {
        return false;
    }
    text = bytes.substr(at, size);
    at += size;
    return true;
}

// One framed record at `at`: its payload, or why it does not read back.
bool ReadRecord(const std::string& bytes, std::size_t& at, std::string& payload,
                std::string& reason) {
    if (bytes.size() - at < kFrameSize) {
        reason = "incomplete record frame";
        return false;
    }
    const std::uint32_t size = GetUInt32(bytes, at);
    const std::uint32_t crc = GetUInt32(bytes, at + 4);
    // Checked before the payload is looked at, so that a damaged length is reported as such and
    // not as a cut-off record.
    if (size > CJournalFile::kMaxRecordBytes) {
        reason = FormatText("record length %u beyond the bound", size);
        return false;
    }
    // Subtracting from what is left, rather than adding `size` to `at`, keeps the comparison free
    // of overflow; the frame check above ensures that the difference is not negative.
    if (bytes.size() - at - kFrameSize < size) {
        reason = "incomplete record";
        return false;
    }
    payload = bytes.substr(at + kFrameSize, size);
    if (JournalCrc32(payload.data(), payload.size()) != crc) {
        reason = "CRC mismatch";
        return false;
    }
    // The position moves only once the record has proved whole, so after a failure `at` still
    // points at the bad frame. A 5-byte payload moves it by 13.
    at += kFrameSize + size;
    return true;
}

} // namespace

std::uint32_t JournalCrc32(const void* data, std::size_t size) {
    // Built on the first call; C++ makes this initialisation happen once even when appending
    // threads and other callers arrive together.
    static const std::array<std::uint32_t, 256> table = MakeCrcTable();
    std::uint32_t crc = 0xFFFFFFFFu;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

// The checksum covers the payload alone, not the length. ReadRecord expects exactly this order:
// length, CRC, payload.
std::string FrameJournalRecord(const std::string& payload) {
    std::string framed;
    framed.reserve(kFrameSize + payload.size());
    PutUInt32(framed, static_cast<std::uint32_t>(payload.size()));
    PutUInt32(framed, JournalCrc32(payload.data(), payload.size()));
    framed += payload;
    return framed;
}

// For version "1.2" and folder "/srv" the payload is 4+3+4+4 = 15 bytes, framed 23, and with the
// marker the opening takes 40 bytes. The order of the two texts has to match the reads in
// ReadJournalFile.
std::string JournalFileHeader(const JournalIdentity& identity) {
    std::string header;
    PutText(header, identity.version);
    PutText(header, identity.ownFolder);
    return std::string(kMarker, kMarkerSize) + FrameJournalRecord(header);
}

JournalReadBack ReadJournalFile(const std::string& path, const JournalIdentity& identity) {
    JournalReadBack result;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return result;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    // An empty file holds neither marker nor records; it counts as Complete with nothing to
    // replay, not as Foreign.
    if (bytes.empty()) {
        result.kind = JournalReadBack::Kind::Complete;
        return result;
    }
    // Set ahead of the checks, so that each early return below reports Foreign; only a matching
    // header changes it.
    result.kind = JournalReadBack::Kind::Foreign;
    // A file shorter than the marker also fails here, since compare then sees fewer bytes and
    // reports a difference.
    if (bytes.compare(0, kMarkerSize, kMarker, kMarkerSize) != 0) {
        result.reason = "no journal of this server";
        return result;
    }
    std::size_t at = kMarkerSize;
    std::string header;
    std::size_t headerAt = 0;
    // The order matters: `headerAt` is carried from the version to the folder, and a failed step
    // stops the later ones.
    if (!ReadRecord(bytes, at, header, result.reason) ||
        !GetText(header, headerAt, result.found.version) ||
        !GetText(header, headerAt, result.found.ownFolder)) {
        // ReadRecord gives a reason whenever it fails, so an empty one means that the record was
        // whole but its two texts did not fit inside it.
        if (result.reason.empty()) {
            result.reason = "damaged header";
        }
        result.reason = "header: " + result.reason;
        result.stopOffset = static_cast<std::int64_t>(kMarkerSize);
        return result;
    }
    // Both version and folder must be equal. `found` stays filled, so the caller can tell whose
    // journal this is.
    if (!(result.found == identity)) {
        result.reason = "written by version \"" + result.found.version + "\" for the folder \"" +
                        result.found.ownFolder + "\"";
        return result;
    }
    result.kind = JournalReadBack::Kind::Complete;
    while (at < bytes.size()) {
        std::string payload;
        const std::size_t start = at;
        // Reading ends at the first bad record, because without a sound length the start of the
        // next one is unknown. The records collected so far stay in the result, and stopOffset is
        // the start of the bad frame.
        if (!ReadRecord(bytes, at, payload, result.reason)) {
            result.kind = JournalReadBack::Kind::Cut;
            result.stopOffset = static_cast<std::int64_t>(start);
            break;
        }
        result.records.push_back(std::move(payload));
    }
    return result;
}

// --- the writer -------------------------------------------------------------

CJournalFile::CJournalFile() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The descriptor is created once and lives as long as the object, across Stop and a new Start,
    // so a poller can keep it registered.
    if (!m_wake) {
        throw std::runtime_error("CJournalFile::CJournalFile: no eventfd");
    }
}

CJournalFile::~CJournalFile() {
    // Needed before the members go: destroying a std::thread that is still joinable terminates the
    // program.
    Stop();
}

bool CJournalFile::Start(const std::string& path, const JournalIdentity& identity,
                         const std::vector<std::string>& records, std::string& error) {
    // Ends a previous writer first, since the path, identity and descriptor set below are used by
    // that thread without the lock.
    Stop();
    std::string content = JournalFileHeader(identity);
    std::deque<Pending> retained;
    Sequence sequence = 0;
    for (const std::string& record : records) {
        // Sequences begin at 1, which leaves 0 free as Append's answer for a refused record.
        Pending pending{++sequence, FrameJournalRecord(record)};
        content += pending.framed;
        retained.push_back(std::move(pending));
    }
    if (!ReplaceFileContent(path, content, FileReplaceOptions{}, error)) {
        error = "CJournalFile::Start: " + error;
        return false;
    }
    // Opened after the replacement, because a descriptor opened earlier would refer to the file
    // that was replaced.
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd) {
        error = FormatText("CJournalFile::Start: cannot open \"%s\": %s", path.c_str(),
                           std::strerror(errno));
        return false;
    }
    m_path = path;
    m_identity = identity;
    m_fd = std::move(fd);
    {
        std::lock_guard lock(m_lock);
        m_queued.clear();
        m_retained = std::move(retained);
        m_last = sequence;
        // The initial records are already in the new file, so they count as durable at once. With
        // three of them both counters are 3 and the next Append returns 4.
        m_durable = sequence;
        m_covered = 0;
        m_rewriteDue = false;
        m_stopping = false;
        m_lastError.clear();
    }
    // Started last, when the descriptor and all shared state are in place.
    m_thread = std::thread([this] { ThreadProc(); });
    return true;
}

void CJournalFile::Stop() {
    if (!m_thread.joinable()) {
        return;
    }
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        // Lifts a test's hold, so that the writer can flush what is queued before it ends.
        m_hold = false;
    }
    m_work.notify_all();
    // Joined with the lock released, as the writer needs it to finish; only after the join may the
    // descriptor be closed.
    m_thread.join();
    m_fd.Reset();
    m_durableChanged.notify_all();
}

CJournalFile::Sequence CJournalFile::Append(std::string payload) {
    // Framing and its CRC run before the lock is taken, so a large payload does not hold up the
    // writer or other callers.
    std::string framed = FrameJournalRecord(payload);
    Sequence sequence = 0;
    {
        std::lock_guard lock(m_lock);
        if (!m_thread.joinable() || m_stopping) {
            return 0;
        }
        // Numbering and queueing under one lock keep the queue in sequence order, on which
        // m_durable and the trimming in Rewrite rely.
        sequence = ++m_last;
        m_queued.push_back({sequence, std::move(framed)});
    }
    m_work.notify_one();
    return sequence;
}

CJournalFile::Sequence CJournalFile::GetLastSequence() const {
    std::lock_guard lock(m_lock);
    return m_last;
}

CJournalFile::Sequence CJournalFile::GetDurableSequence() const {
    std::lock_guard lock(m_lock);
    return m_durable;
}

void CJournalFile::StartAnew(Sequence covered) {
    {
        std::lock_guard lock(m_lock);
        if (!m_thread.joinable()) {
            return;
        }
        // The covered mark never goes back: after StartAnew(8) a late StartAnew(5) leaves it at 8.
        m_covered = std::max(m_covered, covered);
        m_rewriteDue = true;
    }
    m_work.notify_one();
}

void CJournalFile::DrainWake() const {
    std::uint64_t count = 0;
    // One read resets the eventfd's counter, so several signals are drained together. The
    // descriptor is non-blocking, so a read with nothing pending returns at once.
    [[maybe_unused]] const ssize_t read = ::read(m_wake.Get(), &count, sizeof count);
}

std::string CJournalFile::GetLastError() const {
    std::lock_guard lock(m_lock);
    return m_lastError;
}

void CJournalFile::HoldFlush(bool hold) {
    {
        std::lock_guard lock(m_lock);
        m_hold = hold;
    }
    m_work.notify_all();
}

bool CJournalFile::WaitDurable(Sequence sequence) {
    std::unique_lock lock(m_lock);
    // A recorded error also ends the wait, so false does not mean that the record is lost: the
    // writer may still get it to disk on a later try.
    m_durableChanged.wait(
        lock, [&] { return m_durable >= sequence || m_stopping || !m_lastError.empty(); });
    return m_durable >= sequence;
}

void CJournalFile::Signal() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake.Get(), &one, sizeof one);
    m_durableChanged.notify_all();
}

bool CJournalFile::WriteBatch(const std::vector<Pending>& batch) {
    std::string bytes;
    for (const Pending& pending : batch) {
        bytes += pending.framed;
    }
    // Remembers the end of the good records, the point to cut back to when this batch fails.
    const off_t start = ::lseek(m_fd.Get(), 0, SEEK_END);
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part: of 300 bytes it may accept 200, and the next round offers the
        // remaining 100. An interrupted call is simply repeated.
        const ssize_t written = ::write(m_fd.Get(), bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    // Success needs the sync as well, since written bytes may still sit only in the system's
    // cache.
    if (done == bytes.size() && ::fdatasync(m_fd.Get()) == 0) {
        return true;
    }
    // Saved at once, because ftruncate may overwrite errno.
    const int failure = errno;
    // A half-written record would hide every later one from the reader.
    if (start >= 0) {
        [[maybe_unused]] const int cut = ::ftruncate(m_fd.Get(), start);
    }
    std::lock_guard lock(m_lock);
    m_lastError = FormatText("CJournalFile::WriteBatch: \"%s\": %s", m_path.c_str(),
                             std::strerror(failure != 0 ? failure : EIO));
    return false;
}

bool CJournalFile::Rewrite(Sequence covered) {
    std::string content = JournalFileHeader(m_identity);
    {
        std::lock_guard lock(m_lock);
        // Drops from the front only, which works because m_retained is in sequence order. With 4,
        // 5 and 6 retained and 5 covered, only 6 goes into the new file.
        while (!m_retained.empty() && m_retained.front().sequence <= covered) {
            m_retained.pop_front();
        }
        for (const Pending& pending : m_retained) {
            content += pending.framed;
        }
    }
    std::string error;
    if (!ReplaceFileContent(m_path, content, FileReplaceOptions{}, error)) {
        std::lock_guard lock(m_lock);
        m_lastError = "CJournalFile::Rewrite: " + error;
        return false; // the old file goes on: it holds everything still
    }
    platform::UniqueFd fd(::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (!fd) {
        std::lock_guard lock(m_lock);
        m_lastError = FormatText("CJournalFile::Rewrite: cannot open \"%s\": %s", m_path.c_str(),
                                 std::strerror(errno));
        return false;
    }
    m_fd = std::move(fd);
    return true;
}

void CJournalFile::ThreadProc() {
    std::unique_lock lock(m_lock);
    for (;;) {
        // A hold blocks both writing and rewriting, but stopping always wakes the thread.
        m_work.wait(lock, [this] {
            return m_stopping || (!m_hold && (!m_queued.empty() || m_rewriteDue));
        });
        if (!m_hold && !m_queued.empty()) {
            // Takes the whole queue, so that one sync serves every record that arrived during the
            // previous one.
            std::vector<Pending> batch(std::make_move_iterator(m_queued.begin()),
                                       std::make_move_iterator(m_queued.end()));
            m_queued.clear();
            lock.unlock();
            const bool written = WriteBatch(batch);
            lock.lock();
            if (written) {
                // The batch is in order and not empty, so its last sequence covers all of it.
                m_durable = batch.back().sequence;
                m_lastError.clear();
                for (Pending& pending : batch) {
                    m_retained.push_back(std::move(pending));
                }
                Signal();
            } else {
                // Back to the front, ahead of records appended meanwhile: if 4 and 5 fail while 6
                // is queued, the order is again 4, 5, 6.
                m_queued.insert(m_queued.begin(), std::make_move_iterator(batch.begin()),
                                std::make_move_iterator(batch.end()));
                m_durableChanged.notify_all();
                // When stopping, a failed batch is not tried again, so that Stop cannot hang on a
                // disk that keeps failing.
                if (m_stopping) {
                    break;
                }
                m_work.wait_for(lock, kRetryPause, [this] { return m_stopping; });
            }
            continue;
        }
        if (m_rewriteDue && m_queued.empty()) {
            // Cleared before the lock is released: a StartAnew that arrives during the rewrite
            // sets it again and gets a pass of its own.
            m_rewriteDue = false;
            const Sequence covered = m_covered;
            lock.unlock();
            (void)Rewrite(covered);
            lock.lock();
            continue;
        }
        // Reached only with no write or rewrite left to do, so a stop first completes the pending
        // work.
        if (m_stopping) {
            break;
        }
    }
}
