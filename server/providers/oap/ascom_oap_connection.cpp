// The OAP connections' workers: connect, write and read on their own thread.
#include "server/providers/oap/ascom_oap_connection.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/socket_client.h"

namespace oap_detail {

// Runs each connection's socket work on a thread of its own and passes requests and results
// through one shared record. The engine's side sets flags or queues bytes under the mutex and
// wakes the worker; the worker takes them, releases the mutex for the socket call and writes the
// outcome back. Connect attempts and sends are numbered, so a caller keeps the number and asks
// later instead of waiting. The record is held by shared pointer, so it outlives the connection
// object until the worker has left its loop.
struct ConnectionShared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool closeRequested = false;
    bool connectRequested = false;
    bool open = false;
    bool peerClosed = false;
    std::uint32_t connectTimeoutMs = 2000;
    std::uint64_t attempts = 0;
    std::uint64_t attemptsDone = 0;
    bool lastAttemptOk = false;
    std::uint64_t tickets = 0;
    std::deque<std::pair<std::uint64_t, std::string>> outbox;
    std::map<std::uint64_t, bool> sendResults;
    std::string input;
    // Touched by the worker alone.
    CSocketClient client;
};

namespace {

// This is also about how long a newly queued send can wait behind a read poll, since waking the
// condition variable does not interrupt the poll.
constexpr int kReadWaitMs = 10;

// Each ticket still queued gets a false result, so that TakeSendOutcome does not answer Pending
// for it for ever. The caller must hold the mutex.
void FailPending(ConnectionShared& s) {
    for (const auto& item : s.outbox) {
        s.sendResults[item.first] = false;
    }
    s.outbox.clear();
}

// Enter and leave with the lock held; it is released only around the close. open is cleared before
// that, so a QueueSend arriving meanwhile fails at once instead of joining an outbox that was just
// emptied.
void CloseSocket(ConnectionShared& s, std::unique_lock<std::mutex>& lock) {
    s.open = false;
    FailPending(s);
    lock.unlock();
    (void)s.client.Close();
    lock.lock();
}

void Work(const std::shared_ptr<ConnectionShared>& shared, const std::string& host,
          std::uint16_t port) {
    ConnectionShared& s = *shared;
    std::unique_lock lock(s.mutex);
    while (!s.stop) {
        // A close is served before a connect. When Close and then StartConnect are called between
        // two rounds, the old socket is closed first and the new attempt opens a fresh one.
        if (s.closeRequested) {
            s.closeRequested = false;
            CloseSocket(s, lock);
            continue;
        }
        if (s.connectRequested) {
            s.connectRequested = false;
            // Copied while the lock is held, because the connect runs without it.
            const std::uint32_t timeout = s.connectTimeoutMs;
            lock.unlock();
            const bool ok = s.client.Connect(host, port, timeout);
            lock.lock();
            // A close asked for during the connect wins: the attempt counts as not open, and the
            // next round closes the socket.
            s.open = ok && !s.closeRequested;
            s.lastAttemptOk = s.open;
            s.attemptsDone = s.attempts;
            continue;
        }
        if (!s.open) {
            s.wake.wait(lock, [&s] { return s.stop || s.closeRequested || s.connectRequested; });
            continue;
        }
        if (!s.outbox.empty()) {
            // The entry leaves the queue before the lock is released, so FailPending cannot touch
            // it during the write. Its result is stored once Send returns.
            auto [ticket, bytes] = std::move(s.outbox.front());
            s.outbox.pop_front();
            lock.unlock();
            const bool ok = s.client.Send(bytes.data(), bytes.size());
            lock.lock();
            s.sendResults[ticket] = ok;
            if (!ok) {
                s.peerClosed = true;
                CloseSocket(s, lock);
            }
            continue;
        }
        // The limit is tested before a read, so input can pass it by one buffer: from 409599 bytes
        // to at most 417791. TakeInput does not wake the worker, hence the timed wait that looks
        // again every 10 ms.
        if (s.input.size() >= CAscomOAPCnn::kMaxWaitingInput) {
            s.wake.wait_for(lock, std::chrono::milliseconds(kReadWaitMs));
            continue;
        }
        lock.unlock();
        char buffer[8192];
        std::size_t received = 0;
        bool failed = false;
        if (s.client.PollReadable(kReadWaitMs)) {
            received = s.client.Receive(buffer, sizeof buffer);
            // A socket that reports readable but delivers no bytes has been closed by the peer or
            // has failed.
            failed = received == 0;
        }
        lock.lock();
        s.input.append(buffer, received);
        if (failed) {
            s.peerClosed = true;
            CloseSocket(s, lock);
        }
    }
    s.open = false;
    FailPending(s);
    lock.unlock();
    (void)s.client.Close();
}

} // namespace
} // namespace oap_detail

using oap_detail::ConnectionShared;

CAscomOAPCnn::CAscomOAPCnn(std::string host, std::int32_t port)
    : m_host(std::move(host)), m_nPort(port), m_shared(std::make_shared<ConnectionShared>()) {
    // The thread keeps its own copies of the record pointer and the host, so the worker can go on
    // after this object is destroyed. It is detached, so the destructor does not wait for a
    // running connect.
    std::thread(oap_detail::Work, m_shared, m_host, static_cast<std::uint16_t>(port)).detach();
}

CAscomOAPCnn::~CAscomOAPCnn() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
}

bool CAscomOAPCnn::IsOpen() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->open && !m_shared->closeRequested;
}

std::uint64_t CAscomOAPCnn::StartConnect(std::uint32_t timeoutMs) {
    std::uint64_t attempt = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        ConnectionShared& s = *m_shared;
        if (s.attemptsDone < s.attempts) {
            return s.attempts; // the running one counts
        }
        // With the socket already open no attempt is started. The number returned is already done,
        // so GetConnectOutcome answers at once.
        if (s.open && !s.closeRequested) {
            s.lastAttemptOk = true;
            return s.attemptsDone;
        }
        s.connectTimeoutMs = timeoutMs;
        s.connectRequested = true;
        attempt = ++s.attempts;
    }
    m_shared->wake.notify_all();
    return attempt;
}

CAscomOAPCnn::Outcome CAscomOAPCnn::GetConnectOutcome(std::uint64_t attempt) const {
    std::lock_guard lock(m_shared->mutex);
    const ConnectionShared& s = *m_shared;
    if (s.attemptsDone < attempt) {
        return Outcome::Pending;
    }
    // The answer reflects the socket as it is now: an attempt that succeeded reads Failed once the
    // connection has closed.
    return s.open && !s.closeRequested ? Outcome::Done : Outcome::Failed;
}

std::uint64_t CAscomOAPCnn::QueueSend(std::string bytes) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        // A ticket is given even when the socket is not open, with its failure already stored, so
        // callers need only one way to learn the outcome.
        ticket = ++m_shared->tickets;
        if (m_shared->open && !m_shared->closeRequested) {
            m_shared->outbox.emplace_back(ticket, std::move(bytes));
        } else {
            m_shared->sendResults[ticket] = false;
        }
    }
    m_shared->wake.notify_all();
    return ticket;
}

CAscomOAPCnn::Outcome CAscomOAPCnn::TakeSendOutcome(std::uint64_t ticket) {
    std::lock_guard lock(m_shared->mutex);
    const auto found = m_shared->sendResults.find(ticket);
    if (found == m_shared->sendResults.end()) {
        return Outcome::Pending;
    }
    const bool ok = found->second;
    m_shared->sendResults.erase(found);
    return ok ? Outcome::Done : Outcome::Failed;
}

void CAscomOAPCnn::Close() {
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->closeRequested = true;
        m_shared->connectRequested = false;
        // The dropped connect request will not be carried out, so its attempt is marked done here.
        // With 3 attempts started and 2 done, attempt 3 now reads Failed instead of staying
        // Pending.
        if (m_shared->attemptsDone < m_shared->attempts) {
            m_shared->attemptsDone = m_shared->attempts;
        }
        oap_detail::FailPending(*m_shared);
    }
    m_shared->wake.notify_all();
}

bool CAscomOAPCnn::TakeInput(std::string& input) {
    std::lock_guard lock(m_shared->mutex);
    input = std::move(m_shared->input);
    // A moved-from string has no specified content, so it is cleared before the worker appends
    // again.
    m_shared->input.clear();
    const bool closed = m_shared->peerClosed;
    m_shared->peerClosed = false;
    return closed;
}

std::size_t CAscomOAPCnn::GetWaitingInput() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->input.size();
}

CAscomOAPCnn* CAscomOAPCnnList::GetAt(int index) const {
    if (index < 0 || index >= GetSize()) {
        return nullptr;
    }
    return m_connections[static_cast<std::size_t>(index)].get();
}

int CAscomOAPCnnList::Find(const std::string& host) const {
    for (int i = 0; i < GetSize(); ++i) {
        // Only the host is compared, so a second port on the same host would find the first
        // connection.
        if (m_connections[static_cast<std::size_t>(i)]->GetHost() == host) {
            return i;
        }
    }
    return -1;
}

int CAscomOAPCnnList::Add(std::string host, std::int32_t port) {
    m_connections.push_back(std::make_unique<CAscomOAPCnn>(std::move(host), port));
    return GetSize() - 1;
}
