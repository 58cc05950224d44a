// The listener thread. While it runs only the thread itself closes the
// listening socket, so no other thread can close a descriptor it waits on;
// Stop from outside sets the stop flag and wakes it.
#include "base/socket_listener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/caught_exception.h"
#include "base/socket_server.h"
#include "platform/unique_fd.h"

IMPLEMENT_RUNTIME_CLASS(CSocketListener, CObject)

namespace {

// A socket bound to every local address: IPv6 with IPv4 mapped into it, or
// IPv4 alone where the machine has no IPv6.
platform::UniqueFd OpenBoundSocket(int type, std::uint16_t port, std::uint16_t& boundPort) {
    platform::UniqueFd fd(socket(AF_INET6, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    const int off = 0;
    if (fd) {
        setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            fd.Reset();
            if (error != EADDRNOTAVAIL && error != EAFNOSUPPORT) {
                return fd; // the port is taken: IPv4 alone would not help
            }
        }
    }
    if (!fd) {
        fd.Reset(socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd) {
            return fd;
        }
        setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            fd.Reset();
            return fd;
        }
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return fd;
}

// Resets the connection instead of accepting it.
void Refuse(platform::UniqueFd fd) {
    const linger reset{1, 0};
    setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

bool IsOutOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

CSocketListener::CSocketListener() : m_pShared(std::make_shared<socket_detail::ListenerShared>()) {}

CSocketListener::~CSocketListener() {
    Stop();
    // A thread that outlived Stop's wait (a slow OnDatagram) is on its way
    // out; the object must not go before it.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CSocketListener::SetProtocol(int protocol) {
    m_nProtocol = protocol == kProtocolUdp ? kProtocolUdp : kProtocolTcp;
}

int CSocketListener::GetActiveConnections() const {
    return m_pShared->activeConnections.load();
}

bool CSocketListener::IsRunning() {
    std::lock_guard lock(m_mutex);
    return m_bThreadRunning;
}

bool CSocketListener::Start(std::uint16_t port, const CRuntimeClass* handlerClass, void* context) {
    if (IsRunning() || m_hSocket.load() >= 0 || !m_event.IsValid()) {
        return false;
    }
    if (m_nProtocol == kProtocolTcp &&
        (handlerClass == nullptr || !handlerClass->IsDerivedFrom(RUNTIME_CLASS(CSocketServer)))) {
        return false;
    }
    if (m_thread.joinable()) {
        m_thread.join(); // the thread of the previous run, already ended
    }
    m_pHandlerClass = handlerClass;
    m_pContext = context;
    const int type = m_nProtocol == kProtocolTcp ? SOCK_STREAM : SOCK_DGRAM;
    platform::UniqueFd fd = OpenBoundSocket(type, port, m_nPort);
    if (!fd) {
        return false;
    }
    // As many pending connections as the system allows.
    if (type == SOCK_STREAM && listen(fd.Get(), 0x7FFFFFFF) != 0) {
        return false;
    }
    // From here the listener thread alone closes it (see CloseSocket).
    m_hSocket = fd.Release();
    m_bStopping = false;
    m_event.Reset();
    {
        std::lock_guard lock(m_mutex);
        m_bThreadRunning = true;
    }
    try {
        m_thread = std::thread(&CSocketListener::Run, this);
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            m_bThreadRunning = false;
        }
        CloseSocket();
        return false;
    }
    return true;
}

void CSocketListener::CloseSocket() {
    const int fd = m_hSocket.exchange(-1);
    if (fd >= 0) {
        socket_detail::GracefulClose(fd);
    }
}

bool CSocketListener::Stop() {
    if (m_hSocket.load() < 0 && !IsRunning()) {
        return CSocketServer::StopHandlers(*m_pShared);
    }
    m_bStopping = true;
    m_event.Set();
    std::unique_lock lock(m_mutex);
    if (m_bThreadRunning && m_threadId == std::this_thread::get_id()) {
        lock.unlock();
        CloseSocket(); // from the listener's own thread: its loop ends on return
        return CSocketServer::StopHandlers(*m_pShared);
    }
    m_threadEnded.wait_for(lock, std::chrono::milliseconds(socket_detail::kStopWaitMs),
                           [this] { return !m_bThreadRunning; });
    const bool ended = !m_bThreadRunning;
    lock.unlock();
    if (ended) {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        CloseSocket(); // when the thread never ran
    }
    // The listener accepts no more: whatever handlers there are now are all.
    const bool handlersEnded = CSocketServer::StopHandlers(*m_pShared);
    return ended && handlersEnded;
}

void CSocketListener::Run() {
    {
        std::lock_guard lock(m_mutex);
        m_threadId = std::this_thread::get_id();
    }
    const int fd = m_hSocket.load();
    try {
        if (m_nProtocol == kProtocolTcp) {
            AcceptLoop(fd);
        } else {
            DatagramLoop(fd);
        }
    } catch (...) {
        // Nothing leaves the thread; the listener just ends.
        TraceCaughtException("CSocketListener::Run", "the listener ends");
    }
    CloseSocket();
    m_event.Reset();
    {
        std::lock_guard lock(m_mutex);
        m_bThreadRunning = false;
    }
    m_threadEnded.notify_all();
}

CSocketListener::SocketWait CSocketListener::WaitForSocket(int fd, short readyEvents,
                                                           short endEvents) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {m_event.Fd(), POLLIN, 0}};
    const int rc = poll(fds, 2, socket_detail::kThreadPollMs);
    if (rc < 0) {
        return errno == EINTR ? SocketWait::Again : SocketWait::End;
    }
    if ((fds[1].revents & POLLIN) != 0) {
        m_event.Reset();
        return SocketWait::Again;
    }
    if ((fds[0].revents & endEvents) != 0) {
        return SocketWait::End;
    }
    return (fds[0].revents & readyEvents) != 0 ? SocketWait::Ready : SocketWait::Again;
}

void CSocketListener::AcceptLoop(int fd) {
    while (!m_bStopping && m_hSocket.load() >= 0) {
        const SocketWait wait = WaitForSocket(fd, POLLIN, POLLERR | POLLHUP | POLLNVAL);
        if (wait == SocketWait::End) {
            return;
        }
        if (wait == SocketWait::Again) {
            CSocketServer::ReapHandlers(*m_pShared);
            continue;
        }
        // At the limit, new connections wait in the system's queue (unless
        // they are refused anyway).
        if (!m_bRefuse && IsFullWithoutRoom()) {
            m_event.Wait(100);
            continue;
        }
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        platform::UniqueFd connection(
            accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (!connection) {
            if (IsOutOfResources(errno)) {
                m_event.Wait(100); // let connections end before trying again
            }
            continue;
        }
        if (m_bRefuse) {
            Refuse(std::move(connection));
            continue;
        }
        CSocketServer::ReapHandlers(*m_pShared);
        std::string address;
        std::uint16_t port = 0;
        (void)socket_detail::FormatAddress(peer, address, port);
        if (!MakeRoomFor(address)) {
            Refuse(std::move(connection));
            continue;
        }
        StartHandler(std::move(connection), address);
    }
}

bool CSocketListener::IsFullWithoutRoom() {
    const int limit = m_nConnectionLimit.load();
    if (limit < 0) {
        return false;
    }
    // Every open connection has a running handler: below the limit in
    // handlers, there is room without counting.
    if (!m_bCloseUnusedFirst.load() || m_pShared->activeConnections.load() < limit) {
        return m_pShared->activeConnections.load() >= limit;
    }
    const CSocketServer::OpenConnections open =
        CSocketServer::CountOpenConnections(*m_pShared, std::string(), true);
    return open.total >= limit && open.unused == 0;
}

bool CSocketListener::MakeRoomFor(const std::string& address) {
    const int limit = m_nConnectionLimit.load();
    const int share = m_nAddressShare.load();
    if (!m_bCloseUnusedFirst.load()) {
        return share < 0 ||
               CSocketServer::CountOpenConnections(*m_pShared, address, false).fromAddress < share;
    }
    const CSocketServer::OpenConnections open =
        CSocketServer::CountOpenConnections(*m_pShared, address, false);
    if (share >= 0 && open.fromAddress >= share) {
        return CSocketServer::CloseOldestUnused(*m_pShared, &address);
    }
    if (limit >= 0 && open.total >= limit) {
        return CSocketServer::CloseOldestUnused(*m_pShared, nullptr);
    }
    return true;
}

void CSocketListener::StartHandler(platform::UniqueFd fd, const std::string& address) {
    CObject* object = m_pHandlerClass->CreateObject();
    if (object == nullptr || !object->IsKindOf(RUNTIME_CLASS(CSocketServer))) {
        delete object;
        return;
    }
    auto* handler = static_cast<CSocketServer*>(object);
    if (!handler->Attach(fd.Get(), this, m_pContext, address)) {
        delete handler;
        return;
    }
    // Attached: the descriptor is the handler's, and the handler runs on its
    // own and may already be gone.
    (void)fd.Release();
}

void CSocketListener::DatagramLoop(int fd) {
    char buffer[kMaxDatagram + 1];
    while (!m_bStopping && m_hSocket.load() >= 0) {
        // An error on a datagram socket is read (and dropped) like a datagram.
        const SocketWait wait = WaitForSocket(fd, POLLIN | POLLERR, POLLHUP | POLLNVAL);
        if (wait == SocketWait::End) {
            return;
        }
        if (wait == SocketWait::Again) {
            continue;
        }
        sockaddr_storage sender{};
        socklen_t length = sizeof sender;
        // MSG_TRUNC reports a longer datagram's full size: such a datagram
        // is skipped, never handed on cut short.
        const ssize_t n = recvfrom(fd, buffer, kMaxDatagram, MSG_TRUNC | MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&sender), &length);
        if (n < 0 || static_cast<std::size_t>(n) > kMaxDatagram) {
            continue;
        }
        buffer[n] = 0;
        std::string address;
        std::uint16_t port = 0;
        if (!socket_detail::FormatAddress(sender, address, port)) {
            continue;
        }
        try {
            OnDatagram(address, port, buffer, static_cast<std::size_t>(n));
        } catch (...) {
            // One bad datagram does not end the listener.
            TraceCaughtException("CSocketListener::DatagramLoop", "a datagram is dropped");
        }
    }
}

bool CSocketListener::OnDatagram(const std::string&, std::uint16_t, const char*, std::size_t) {
    return false;
}
