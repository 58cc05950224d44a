// The connection handler. Everything another thread may touch (the socket,
// the stop request, the end of the thread) lives in a control block that
// outlives the object, so Stop can wait for a handler that deletes itself.
#include "base/socket_server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/socket_common.h"
#include "base/socket_listener.h"

IMPLEMENT_CREATABLE_CLASS(CSocketServer, CObject)

namespace socket_detail {

struct HandlerControl {
    std::mutex mutex;
    std::condition_variable changed;
    int fd = -1;           // closed only by the handler thread
    int usersInFlight = 0; // other threads using fd right now
    bool stopRequested = false;
    bool ended = false; // the thread is done and the object deleted
    std::thread::id thread;
    WakeEvent wake;
    std::shared_ptr<ListenerShared> listener;
};

} // namespace socket_detail

namespace {

using socket_detail::HandlerControl;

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
        {
            std::lock_guard lock(m_control->mutex);
            --m_control->usersInFlight;
        }
        m_control->changed.notify_all();
    }
    [[nodiscard]] int Fd() const { return m_fd; }

private:
    std::shared_ptr<HandlerControl> m_control;
    int m_fd = -1;
};

} // namespace

bool CSocketServer::Attach(int socket, CSocketListener* listener, void* context) {
    if (socket < 0) {
        return false;
    }
    auto control = std::make_shared<HandlerControl>();
    if (!control->wake.IsValid()) {
        return false;
    }
    control->fd = socket;
    if (listener != nullptr) {
        control->listener = listener->m_pShared;
        ++control->listener->activeConnections;
    }
    socket_detail::SetTransferTimeouts(socket);
    m_pControl = control;
    m_pContext = context;
    try {
        // The thread owns the object from here on and deletes it at its end.
        std::thread(&CSocketServer::Run, this).detach();
    } catch (...) {
        if (control->listener) {
            --control->listener->activeConnections;
        }
        m_pControl.reset();
        return false;
    }
    return true;
}

void CSocketServer::Run() {
    const std::shared_ptr<HandlerControl> control = m_pControl;
    {
        std::lock_guard lock(control->mutex);
        control->thread = std::this_thread::get_id();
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
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const std::size_t size =
                    std::clamp<std::size_t>(socket_detail::PendingBytes(fd), 1, kMaxPiece);
                buffer.assign(size + 16, 0);
                const ssize_t n = recv(fd, buffer.data(), size, MSG_DONTWAIT);
                if (n > 0) {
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
    }
    CloseConnection();
    try {
        OnDisconnect();
    } catch (...) {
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
            control->changed.wait(lock, [&] { return control->usersInFlight == 0; });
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
    std::unique_lock lock(control->mutex);
    if (control->ended) {
        return true;
    }
    control->stopRequested = true;
    if (control->fd >= 0) {
        shutdown(control->fd, SHUT_WR);
    }
    control->wake.Set();
    if (control->thread == std::this_thread::get_id()) {
        return true; // from a handler's own operation: it ends on return
    }
    control->changed.wait_for(lock, std::chrono::milliseconds(socket_detail::kStopWaitMs),
                              [&] { return control->ended; });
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
