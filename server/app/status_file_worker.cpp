/*
 * Runs one file replacement at a time on a background thread and keeps the result until it is
 * collected. A job is first marked by m_inHand (queued or being written), then by m_outcome (done,
 * not yet collected); Submit refuses while either is set, so TakeOutcome has to be called before
 * the next job fits. m_lock guards this state, and m_changed wakes the worker for a job or a stop
 * and WaitIdle for a job's end.
 */
#include "server/app/status_file_worker.h"

#include <exception>
#include <utility>

CStatusFileWorker::CStatusFileWorker() = default;

CStatusFileWorker::~CStatusFileWorker() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool CStatusFileWorker::Submit(std::string path, std::string bytes,
                               const FileReplaceOptions& options, std::uint64_t tag) {
    // The lambda is mutable so that its one call on the worker can move the bytes out; a const
    // capture would be copied.
    return Submit(
        std::move(path), [bytes = std::move(bytes)]() mutable { return std::move(bytes); }, options,
        tag);
}

bool CStatusFileWorker::Submit(std::string path, std::function<std::string()> makeBytes,
                               const FileReplaceOptions& options, std::uint64_t tag) {
    {
        std::lock_guard lock(m_lock);
        if (m_inHand || m_outcome || m_stopping) {
            return false;
        }
        m_path = std::move(path);
        m_makeBytes = std::move(makeBytes);
        m_options = options;
        m_options.written = nullptr; // nobody waits to read it
        m_tag = tag;
        m_inHand = true;
    }
    // Started with the first write, so a document made before a fork
    // writes from the child as well.
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { ThreadProc(); });
    }
    m_changed.notify_all();
    return true;
}

std::optional<CStatusFileWorker::Outcome> CStatusFileWorker::TakeOutcome() {
    std::lock_guard lock(m_lock);
    // The exchange empties the optional; a plain move would leave it engaged, and Submit would go
    // on refusing.
    return std::exchange(m_outcome, std::nullopt);
}

bool CStatusFileWorker::IsBusy() {
    std::lock_guard lock(m_lock);
    return m_inHand;
}

void CStatusFileWorker::WaitIdle() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return !m_inHand; });
}

void CStatusFileWorker::ThreadProc() {
    std::unique_lock lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_inHand || m_stopping; });
        // A stop with a job in hand still runs that job first: the thread returns only when
        // m_inHand is false.
        if (!m_inHand) {
            return;
        }
        // The job is taken out of the members so that making the bytes and writing the file run
        // without the lock.
        const std::string path = m_path;
        std::function<std::string()> makeBytes = std::exchange(m_makeBytes, nullptr);
        const FileReplaceOptions options = m_options;
        Outcome outcome;
        outcome.tag = m_tag;
        lock.unlock();
        std::string bytes;
        bool made = false;
        try {
            bytes = makeBytes();
            made = true;
        } catch (const std::exception& exception) {
            outcome.error = std::string("CStatusFileWorker::ThreadProc: ") + exception.what();
        }
        makeBytes = nullptr; // what it held goes before the outcome is told
        if (made) {
            outcome.written =
                ReplaceFileContent(path, bytes, options, outcome.error, outcome.errorNumber);
        }
        lock.lock();
        // Outcome and flag change under the same lock, so whoever sees m_inHand go false finds the
        // outcome already in place.
        m_outcome = std::move(outcome);
        m_inHand = false;
        m_changed.notify_all();
    }
}
