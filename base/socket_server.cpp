// The connection handler. Everything another thread may touch (the socket,
// the stop request, the end of the thread, the thread itself) lives in a
// control block that outlives the object, so Stop can wait for a handler
// that deletes itself, and the listener can join it.
#include "base/socket_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/caught_exception.h"
#include "base/socket_common.h"
#include "base/socket_listener.h"

IMPLEMENT_CREATABLE_CLASS(CSocketServer, CObject)

namespace socket_detail {

struct HandlerControl {
    std::mutex mutex;
    std::condition_variable changed;
    int fd = -1;           // closed by the handler thread, or by the last user
    int usersInFlight = 0; // other threads using fd right now
    int lentFd = -1;       // the handler has left: the last user closes this one
    bool stopRequested = false;
    bool ended = false; // the thread is done and the object deleted
    // Closed by the listener to make room; no longer counted as open.
    bool closingForRoom = false;
    std::atomic<bool> received{false}; // a byte came from the peer
    std::string peerAddress;
    std::thread::id threadId;
    std::thread worker; // joined by whoever sees it ended first
    WakeEvent wake;
    std::shared_ptr<ListenerShared> listener;
};

} // namespace socket_detail

namespace {

using socket_detail::HandlerControl;

// Joins the handler's thread unless someone else did or it is the caller's.
void JoinHandler(HandlerControl& control) {
    std::thread worker;
    {
        std::lock_guard lock(control.mutex);
        if (!control.worker.joinable()) {
            return;
        }
        worker = std::move(control.worker);
    }
    if (worker.get_id() == std::this_thread::get_id()) {
        worker.detach(); // it is ending anyway, and nobody else will wait for it
    } else {
        worker.join();
    }
}

// Asks the handler to end: no further reads, our close on its way to the
// peer (which also ends a send blocked on it), and its thread woken.
void RequestStop(HandlerControl& control) {
    std::lock_guard lock(control.mutex);
    if (control.ended) {
        return;
    }
    control.stopRequested = true;
    if (control.fd >= 0) {
        shutdown(control.fd, SHUT_WR);
    }
    control.wake.Set();
}

// How long a stop waits for a handler thread: its graceful close may take
// both of its waits, and the thread may be busy in a callback meanwhile.
constexpr int kHandlerStopWaitMs =
    socket_detail::kCloseWaitMs + socket_detail::kDrainWaitMs + socket_detail::kStopWaitMs;

// The largest piece read at once.
constexpr std::size_t kMaxPiece = 65536;

// Lends the socket to a thread other than the handler's, so that the
// handler does not close it meanwhile.
class SocketUse {
public:
    explicit SocketUse(const std::shared_ptr<HandlerControl>& control) : m_control(control) {
        if (!m_control) {
            return;
        }
        std::lock_guard lock(m_control->mutex);
        if (m_control->fd >= 0) {
            m_fd = m_control->fd;
            ++m_control->usersInFlight;
        }
    }
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;
    ~SocketUse() {
        if (m_fd < 0) {
            return;
        }
        int lent = -1;
        {
            std::lock_guard lock(m_control->mutex);
            if (--m_control->usersInFlight == 0) {
                lent = std::exchange(m_control->lentFd, -1);
            }
        }
        m_control->changed.notify_all();
        if (lent >= 0) {
            socket_detail::FinishClose(lent, false); // the handler left it to us
        }
    }
    [[nodiscard]] int Fd() const { return m_fd; }

private:
    std::shared_ptr<HandlerControl> m_control;
    int m_fd = -1;
};

} // namespace

bool CSocketServer::Attach(int socket, CSocketListener* listener, void* context,
                           const std::string& peerAddress) {
    if (socket < 0) {
        return false;
    }
    auto control = std::make_shared<HandlerControl>();
    if (!control->wake.IsValid()) {
        return false;
    }
    control->fd = socket;
    control->peerAddress = peerAddress;
    if (listener != nullptr) {
        control->listener = listener->m_pShared;
        ++control->listener->activeConnections;
    }
    socket_detail::SetTransferTimeouts(socket);
    m_pControl = control;
    m_pContext = context;
    try {
        // The thread owns the object from here on and deletes it at its end.
        // It waits for the control block to be complete before it starts.
        std::lock_guard lock(control->mutex);
        control->worker = std::thread(&CSocketServer::Run, this);
        if (!control->listener) {
            control->worker.detach(); // nobody to join it
        }
    } catch (...) {
        if (control->listener) {
            --control->listener->activeConnections;
        }
        m_pControl.reset();
        return false;
    }
    if (control->listener) {
        std::lock_guard lock(control->listener->mutex);
        control->listener->handlers.push_back(control);
    }
    return true;
}

void CSocketServer::ReapHandlers(socket_detail::ListenerShared& shared) {
    std::vector<std::shared_ptr<HandlerControl>> ended;
    {
        std::lock_guard lock(shared.mutex);
        // Stable: the list stays in the order of the connections.
        auto keep = std::stable_partition(shared.handlers.begin(), shared.handlers.end(),
                                          [](const std::shared_ptr<HandlerControl>& control) {
                                              std::lock_guard controlLock(control->mutex);
                                              return !control->ended;
                                          });
        ended.assign(std::make_move_iterator(keep), std::make_move_iterator(shared.handlers.end()));
        shared.handlers.erase(keep, shared.handlers.end());
    }
    for (const auto& control : ended) {
        JoinHandler(*control);
    }
}

namespace {

// Open, and whether it has sent nothing: no byte read and none waiting.
// Under the control's lock, so that its descriptor is still open.
bool IsOpen(const HandlerControl& control) {
    return !control.ended && !control.closingForRoom && !control.stopRequested && control.fd >= 0;
}
bool IsUnused(const HandlerControl& control) {
    return !control.received.load() && socket_detail::PendingBytes(control.fd) == 0;
}

} // namespace

CSocketServer::OpenConnections
CSocketServer::CountOpenConnections(socket_detail::ListenerShared& shared,
                                    const std::string& address, bool countUnused) {
    OpenConnections open;
    std::lock_guard lock(shared.mutex);
    for (const auto& control : shared.handlers) {
        std::lock_guard controlLock(control->mutex);
        if (!IsOpen(*control)) {
            continue;
        }
        ++open.total;
        open.fromAddress += control->peerAddress == address ? 1 : 0;
        open.unused += countUnused && IsUnused(*control) ? 1 : 0;
    }
    return open;
}

bool CSocketServer::CloseOldestUnused(socket_detail::ListenerShared& shared,
                                      const std::string* address) {
    std::lock_guard lock(shared.mutex);
    for (const auto& control : shared.handlers) {
        std::lock_guard controlLock(control->mutex);
        if (!IsOpen(*control) || (address != nullptr && control->peerAddress != *address) ||
            !IsUnused(*control)) {
            continue;
        }
        // Both halves: the handler's wait and its close end at once, and the
        // peer sees the end.
        control->closingForRoom = true;
        control->stopRequested = true;
        shutdown(control->fd, SHUT_RDWR);
        control->wake.Set();
        return true;
    }
    return false;
}

bool CSocketServer::StopHandlers(socket_detail::ListenerShared& shared) {
    std::vector<std::shared_ptr<HandlerControl>> handlers;
    {
        std::lock_guard lock(shared.mutex);
        handlers.swap(shared.handlers);
    }
    // All at once, so that stalled peers cost one wait, not one each.
    for (const auto& control : handlers) {
        RequestStop(*control);
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandlerStopWaitMs);
    bool allEnded = true;
    for (const auto& control : handlers) {
        bool ended = false;
        {
            std::unique_lock lock(control->mutex);
            if (control->threadId == std::this_thread::get_id()) {
                // Stopped from one of its own operations: it ends on return.
                if (control->worker.joinable()) {
                    control->worker.detach();
                }
                continue;
            }
            ended = control->changed.wait_until(lock, deadline, [&] { return control->ended; });
        }
        if (ended) {
            JoinHandler(*control);
        } else {
            // Stuck in a callback: it finishes on its own, holding only its
            // control block and the listener's shared part.
            allEnded = false;
            std::lock_guard lock(control->mutex);
            if (control->worker.joinable()) {
                control->worker.detach();
            }
        }
    }
    return allEnded;
}

void CSocketServer::WakeHandlerThread() {
    if (m_pControl) {
        m_pControl->wake.Set();
    }
}

void CSocketServer::Run() {
    const std::shared_ptr<HandlerControl> control = m_pControl;
    {
        std::lock_guard lock(control->mutex);
        control->threadId = std::this_thread::get_id();
    }
    const int fd = control->fd;
    try {
        OnConnect();
        std::vector<char> buffer;
        for (;;) {
            {
                std::lock_guard lock(control->mutex);
                if (control->stopRequested) {
                    break;
                }
            }
            pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {control->wake.Fd(), POLLIN, 0}};
            const int rc = poll(fds, 2, socket_detail::kThreadPollMs);
            if (rc < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if ((fds[1].revents & POLLIN) != 0) {
                control->wake.Reset();
                OnWake();
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const std::size_t size =
                    std::clamp<std::size_t>(socket_detail::PendingBytes(fd), 1, kMaxPiece);
                buffer.assign(size + 16, 0);
                const ssize_t n = recv(fd, buffer.data(), size, MSG_DONTWAIT);
                if (n > 0) {
                    control->received.store(true);
                    buffer[static_cast<std::size_t>(n)] = 0;
                    OnReceive(buffer.data(), static_cast<std::size_t>(n));
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    continue;
                }
                break; // the peer closed, or the connection failed
            }
            if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                break;
            }
        }
    } catch (...) {
        // A derived handler's exception ends its connection, never the process.
        TraceCaughtException("CSocketServer::Run", "the connection ends");
    }
    CloseConnection();
    try {
        OnDisconnect();
    } catch (...) {
        TraceCaughtException("CSocketServer::Run", "OnDisconnect failed");
    }
    if (control->listener) {
        --control->listener->activeConnections;
    }
    delete this;
    {
        std::lock_guard lock(control->mutex);
        control->ended = true;
    }
    control->changed.notify_all();
}

void CSocketServer::CloseConnection() {
    const std::shared_ptr<HandlerControl> control = m_pControl;
    int fd = -1;
    {
        std::unique_lock lock(control->mutex);
        fd = control->fd;
        control->fd = -1;
        if (fd >= 0 && control->usersInFlight > 0) {
            // Our close reaches the peer now and ends sends blocked on it;
            // the descriptor is closed only when no other thread uses it.
            shutdown(fd, SHUT_WR);
            if (!control->changed.wait_for(lock,
                                           std::chrono::milliseconds(socket_detail::kStopWaitMs),
                                           [&] { return control->usersInFlight == 0; })) {
                control->lentFd = fd; // the last user closes it
                return;
            }
        }
    }
    if (fd >= 0) {
        socket_detail::GracefulClose(fd);
    }
}

bool CSocketServer::Stop() {
    const std::shared_ptr<HandlerControl> control = m_pControl;
    if (!control) {
        return true; // never attached
    }
    RequestStop(*control);
    {
        std::unique_lock lock(control->mutex);
        if (control->threadId == std::this_thread::get_id()) {
            return true; // from a handler's own operation: it ends on return
        }
        if (!control->changed.wait_for(lock, std::chrono::milliseconds(kHandlerStopWaitMs),
                                       [&] { return control->ended; })) {
            return false;
        }
    }
    JoinHandler(*control);
    return true;
}

bool CSocketServer::SendBytes(const void* data, std::size_t length) {
    if (data == nullptr && length > 0) {
        return false;
    }
    SocketUse use(m_pControl);
    if (use.Fd() < 0) {
        return false;
    }
    int error = 0;
    return socket_detail::SendAll(use.Fd(), data, length, error);
}

bool CSocketServer::SendText(const std::string& text) {
    return SendBytes(text.data(), text.size());
}

bool CSocketServer::GetPeerAddress(std::string& address, std::uint16_t& port) {
    SocketUse use(m_pControl);
    if (use.Fd() < 0) {
        return false;
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return getpeername(use.Fd(), reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
           socket_detail::FormatAddress(peer, address, port);
}

std::size_t CSocketServer::GetPendingBytes() {
    SocketUse use(m_pControl);
    return use.Fd() < 0 ? 0 : socket_detail::PendingBytes(use.Fd());
}

bool CSocketServer::IsEnding() {
    if (!m_pControl) {
        return true; // never attached
    }
    {
        std::lock_guard lock(m_pControl->mutex);
        if (m_pControl->stopRequested) {
            return true;
        }
    }
    SocketUse use(m_pControl);
    if (use.Fd() < 0) {
        return true;
    }
    pollfd p{use.Fd(), POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void CSocketServer::OnConnect() {}

void CSocketServer::OnDisconnect() {}

bool CSocketServer::OnReceive(const char* data, std::size_t length) {
    if (data == nullptr) {
        return false;
    }
    {
        SocketUse use(m_pControl);
        if (use.Fd() < 0) {
            return false;
        }
    }
    return OnReceiveText(std::string(data, std::find(data, data + length, '\0')));
}

bool CSocketServer::OnReceiveText(const std::string&) {
    return false;
}
