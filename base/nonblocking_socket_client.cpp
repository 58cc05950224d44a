// The non-blocking outgoing connection: connect, send and receive with
// MSG_DONTWAIT and zero-time polls only.
#include "base/nonblocking_socket_client.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include "base/host_lookup.h"
#include "base/socket_common.h"

// The look-up's result, owned jointly by the client and the resolver thread. The thread fills
// addresses and error first and sets done last; the client reads them only after it has seen done,
// so they need no lock.
struct CNonBlockingSocketClient::Resolution {
    std::atomic<bool> done{false};
    std::vector<ResolvedAddress> addresses;
    std::string error;
};

CNonBlockingSocketClient::~CNonBlockingSocketClient() {
    Close();
}

// Drops the socket, the look-up and the queued output, so a failed client holds nothing, while the
// error and its text stay readable.
void CNonBlockingSocketClient::Fail(int error, std::string text) {
    m_lastError = error;
    m_lastErrorText = std::move(text);
    m_socket.Reset();
    m_resolution.reset();
    m_output.clear();
    m_sent = 0;
    m_state = State::Failed;
}

void CNonBlockingSocketClient::Close() {
    if (m_socket) {
        (void)::shutdown(m_socket.Get(), SHUT_WR);
    }
    m_socket.Reset();
    // Gives up only this object's share: the detached thread holds its own and can still finish
    // its look-up.
    m_resolution.reset();
    m_output.clear();
    m_sent = 0;
    m_state = State::Closed;
}

void CNonBlockingSocketClient::StartConnect(const std::string& host, std::uint16_t port) {
    Close();
    m_lastError = 0;
    m_lastErrorText.clear();
    m_addresses.clear();
    m_nextAddress = 0;
    if (host.empty()) {
        Fail(EHOSTUNREACH, "no host");
        return;
    }
    Address numeric;
    if (socket_detail::ParseNumericAddress(host, port, numeric.storage, numeric.length)) {
        m_addresses.push_back(numeric);
        ConnectNext();
        return;
    }
    // A name may keep the resolver long: it is looked up off this thread.
    auto resolution = std::make_shared<Resolution>();
    // std::thread throws when the system can give no thread; the owner then sees a failed connect
    // instead of an exception.
    try {
        std::thread([resolution, host, port] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_protocol = IPPROTO_TCP;
            const int result = LookUpHost(host, std::to_string(port), hints, resolution->addresses);
            if (result != 0) {
                resolution->error =
                    std::string("cannot resolve \"") + host + "\": " + ::gai_strerror(result);
            }
            // Release pairs with the acquire in Poll: whoever sees true also sees the addresses
            // and the error written before it.
            resolution->done.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::exception& e) {
        Fail(EAGAIN, std::string("no resolver thread: ") + e.what());
        return;
    }
    m_resolution = std::move(resolution);
    m_state = State::Resolving;
}

// Starts a connect to the next untried address and ends in Connecting, or in Failed when the list
// is used up. m_nextAddress moves on before the attempt, so Poll can call this again after a
// refusal: with three addresses and the first refused, it goes on with index 1.
void CNonBlockingSocketClient::ConnectNext() {
    m_socket.Reset();
    while (m_nextAddress < m_addresses.size()) {
        const Address& address = m_addresses[m_nextAddress++];
        platform::UniqueFd socket(::socket(
            address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
        if (!socket) {
            m_lastError = errno;
            continue;
        }
        // EINPROGRESS is the usual answer of a non-blocking socket, and after EINTR the connect
        // also goes on by itself. An immediate success takes the same path, since Poll then finds
        // the socket writable.
        if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address.storage),
                      address.length) == 0 ||
            errno == EINPROGRESS || errno == EINTR) {
            m_socket = std::move(socket);
            m_state = State::Connecting;
            return;
        }
        m_lastError = errno;
    }
    Fail(m_lastError != 0 ? m_lastError : EHOSTUNREACH,
         std::string("connect failed: ") +
             std::strerror(m_lastError != 0 ? m_lastError : EHOSTUNREACH));
}

CNonBlockingSocketClient::State CNonBlockingSocketClient::Poll() {
    if (m_state == State::Resolving && m_resolution->done.load(std::memory_order_acquire)) {
        std::shared_ptr<Resolution> resolution = std::move(m_resolution);
        if (resolution->addresses.empty()) {
            Fail(EHOSTUNREACH, resolution->error.empty() ? "no address" : resolution->error);
            return m_state;
        }
        for (const ResolvedAddress& found : resolution->addresses) {
            Address address;
            address.storage = found.address;
            address.length = found.length;
            m_addresses.push_back(address);
        }
        ConnectNext();
    }
    if (m_state == State::Connecting) {
        pollfd entry{m_socket.Get(), POLLOUT, 0};
        // Any event counts, since a refused connect also wakes the poll; SO_ERROR then tells
        // success from failure. Without an event the state stays Connecting until the next Poll.
        if (::poll(&entry, 1, 0) > 0) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(m_socket.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                error = errno;
            }
            if (error == 0) {
                m_state = State::Connected;
            } else {
                m_lastError = error;
                ConnectNext(); // the next address, if any
            }
        }
    }
    if (m_state == State::Connected) {
        (void)Flush();
    }
    return m_state;
}

// Sends from m_sent on and empties the buffer only when all is out. If the socket takes 3000 of
// 5000 bytes and then reports EAGAIN, 2000 stay pending and the next Poll or Send goes on there.
// True means that the connection still stands, not that everything was sent.
bool CNonBlockingSocketClient::Flush() {
    while (m_sent < m_output.size()) {
        // MSG_NOSIGNAL makes a broken connection an EPIPE error; without it SIGPIPE would by
        // default end the process.
        const ssize_t written = ::send(m_socket.Get(), m_output.data() + m_sent,
                                       m_output.size() - m_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            const int error = errno;
            Fail(error, std::string("send failed: ") + std::strerror(error));
            return false;
        }
        m_sent += static_cast<std::size_t>(written);
    }
    m_output.clear();
    m_sent = 0;
    return true;
}

bool CNonBlockingSocketClient::Send(std::string_view data) {
    if (m_state != State::Connected) {
        return false;
    }
    // Only unsent bytes count, and reaching the limit exactly is allowed: with 1,048,000 pending,
    // 576 more fit and 577 more end the connection.
    if (GetPendingOutput() + data.size() > kMaxPendingOutput) {
        Fail(ENOBUFS, "the peer takes nothing");
        return false;
    }
    m_output.append(data);
    return Flush();
}

bool CNonBlockingSocketClient::Receive(std::string& appended) {
    if (m_state != State::Connected) {
        return false;
    }
    char buffer[4096];
    // Ends with true when the socket has no more bytes or the limit is reached, so true with
    // nothing appended is normal.
    for (std::size_t taken = 0; taken < kMaxReceive;) {
        const ssize_t got = ::recv(m_socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            appended.append(buffer, static_cast<std::size_t>(got));
            taken += static_cast<std::size_t>(got);
            continue;
        }
        // Zero bytes mean that the peer has closed its side. This ends in Closed with error 0
        // rather than in Failed, which is how the owner tells the two apart.
        if (got == 0) {
            m_socket.Reset();
            m_output.clear();
            m_sent = 0;
            m_lastError = 0;
            m_lastErrorText = "closed by the peer";
            m_state = State::Closed;
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        const int error = errno;
        Fail(error, std::string("receive failed: ") + std::strerror(error));
        return false;
    }
    return true;
}
