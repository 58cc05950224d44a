// The outgoing socket. Connect runs non-blocking against a deadline, then
// the socket goes back to blocking mode with bounded transfer times.
#include "base/socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "base/host_lookup.h"
#include "base/socket_common.h"
#include "platform/tick_count.h"

IMPLEMENT_CREATABLE_CLASS(CSocketClient, CCountedObject)

namespace {

std::string FormatError(const char* format, long a, long b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The deadline rule of the system's millisecond timers: the interval plus
// 55 ms, never less than 110 ms ahead.
std::uint32_t ConnectDeadline(std::uint32_t timeoutMs) {
    // The sum is made in 64 bits so that a huge time-out is clamped instead of wrapping round to a
    // short one, and the upper bound keeps the distance within what Remaining can return as an
    // int. A time-out of 20 gives 75, raised to 110; 5000 gives 5055.
    const std::uint64_t span =
        std::clamp<std::uint64_t>(std::uint64_t{timeoutMs} + 55, 110, std::uint64_t{0x7FFFFFFF});
    return platform::GetTickCount() + static_cast<std::uint32_t>(span);
}

// Unsigned subtraction stays right when the tick count wraps: at 0xFFFFFFF0 a deadline 110 ms
// ahead is 0x5E, and the difference is again 110. A passed deadline gives 0, which poll takes as
// no wait; a negative value would make it wait without limit.
int Remaining(std::uint32_t deadline) {
    const std::uint32_t now = platform::GetTickCount();
    return platform::TickReached(now, deadline) ? 0 : static_cast<int>(deadline - now);
}

} // namespace

// Takes the graceful path, so destroying a client with a live connection can hold the thread for
// the peer wait plus the drain, 500 ms each.
CSocketClient::~CSocketClient() {
    Close();
}

// Any value but 17 selects TCP. An open socket stays as it is, but Send and SendSome check this
// setting too and refuse while it says UDP.
void CSocketClient::SetProtocol(int protocol) {
    m_nProtocol = protocol == kProtocolUdp ? kProtocolUdp : kProtocolTcp;
}

void CSocketClient::Fail(int error, std::string text) {
    m_nLastError = error;
    m_strLastErrorText = std::move(text);
}

bool CSocketClient::Connect(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs) {
    if (!IsValidObject(this, RUNTIME_CLASS(CSocketClient))) {
        return false;
    }
    // Cleared before Close, which stores its own shutdown result as the last error. The old socket
    // is given up before the new attempt starts, so a failed Connect does not bring it back.
    m_nLastError = 0;
    m_strLastErrorText.clear();
    Close();
    return m_nProtocol == kProtocolUdp ? BindUdp(host, port) : ConnectTcp(host, port, timeoutMs);
}

// m_socket is set only after the bind worked. m_bConnected is left alone because a bound socket
// has no peer: IsConnected stays false, and data goes out through SendTo.
bool CSocketClient::BindUdp(const std::string& host, std::uint16_t port) {
    sockaddr_storage address{};
    socklen_t length = 0;
    if (!socket_detail::ParseNumericAddress(host, port, address, length)) {
        Fail(EINVAL, "bind() needs a numeric address\n");
        return false;
    }
    platform::UniqueFd fd(socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd) {
        Fail(errno, FormatError("socket() failed (error %d)\n", errno));
        return false;
    }
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        Fail(errno, FormatError("bind(%d) failed (error %d)\n", port, errno));
        return false;
    }
    // Receive waits for a datagram no longer than a connected socket does.
    socket_detail::SetTransferTimeouts(fd.Get());
    m_socket = std::move(fd);
    return true;
}

bool CSocketClient::ConnectTcp(const std::string& host, std::uint16_t port,
                               std::uint32_t timeoutMs) {
    // Taken before the name lookup, so time spent resolving is missing from the time left to
    // connect.
    const std::uint32_t deadline = ConnectDeadline(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::string service = std::to_string(port);
    std::vector<ResolvedAddress> found;
    if (host.empty() || LookUpHost(host, service, hints, found) != 0) {
        Fail(EHOSTUNREACH, "cannot resolve \"" + host + "\"\n");
        return false;
    }
    std::vector<sockaddr_storage> addresses;
    std::vector<socklen_t> lengths;
    for (const ResolvedAddress& ai : found) {
        addresses.push_back(ai.address);
        lengths.push_back(ai.length);
    }

    // Each address of the name in turn, all within the one deadline.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // The descriptor stays in this local until the connection stands, so a failed address
        // never reaches m_socket. Non-blocking mode lets poll, not connect, do the waiting.
        platform::UniqueFd socketFd(socket(
            addresses[i].ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
        const int fd = socketFd.Get();
        if (!socketFd) {
            Fail(errno, FormatError("socket() failed (error %d)\n", errno));
            return false;
        }
        int error = 0;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addresses[i]), lengths[i]) != 0) {
            error = errno;
        }
        // An interrupted connect goes on in the kernel just like one in progress, so both wait for
        // the socket to become writable; calling connect again would only report that it is
        // already under way. An interrupted poll leaves the error unchanged and comes round again.
        while (error == EINPROGRESS || error == EINTR) {
            const int wait = Remaining(deadline);
            // Running out of time ends the whole attempt, since the addresses share the deadline.
            // With a time-out of 1000, a first address that never answers uses up all 1055 ms,
            // while one refused after 5 ms leaves 1050 for the next.
            if (wait == 0) {
                Fail(ETIMEDOUT,
                     FormatError("connect(%d) failed (timeout %ld msec)\n", port, long{timeoutMs}));
                return false;
            }
            pollfd p{fd, POLLOUT, 0};
            const int rc = poll(&p, 1, wait);
            if (rc < 0 && errno != EINTR) {
                Fail(errno, FormatError("select() failed (error %d)\n", errno));
                return false;
            }
            if (rc > 0) {
                // Writable also after a failure: the socket's error tells which.
                socklen_t size = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                    error = errno;
                }
            }
        }
        if (error != 0) {
            // Each failed address overwrites the error before it, so when none connects the caller
            // sees that of the last one tried.
            Fail(error, FormatError("connect(%d) failed (error %d)\n", port, error));
            continue;
        }
        // The transfer time-outs act only on a blocking socket: left non-blocking, Receive would
        // fail at once whenever no bytes had arrived yet. The other status flags are read first
        // and kept.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            Fail(errno, FormatError("ioctlsocket() failed (error %d)\n", errno));
            return false;
        }
        socket_detail::SetTransferTimeouts(fd);
        m_socket = std::move(socketFd);
        m_nLastError = 0;
        m_strLastErrorText.clear();
        m_bConnected = true;
        return true;
    }
    return false;
}

bool CSocketClient::Close() {
    if (!IsValidObject(this, RUNTIME_CLASS(CSocketClient))) {
        return false;
    }
    if (!m_socket) {
        return true;
    }
    int error = 0;
    if (shutdown(m_socket.Get(), SHUT_WR) != 0) {
        error = errno;
        if (error == ENOTSOCK) {
            return true; // not ours to close
        }
    }
    m_bConnected = false;
    m_nLastError = error;
    // ENOTCONN means no peer whose close could arrive, as with a bound UDP socket, so only that
    // wait is skipped; draining and closing still happen. Release passes the descriptor on, since
    // FinishClose closes it.
    return socket_detail::FinishClose(m_socket.Release(), error != ENOTCONN);
}

// A null pointer is accepted with length 0, which succeeds without sending. After a failure part
// of the data may already be out, and how much is not reported, so repeating the call could
// duplicate bytes.
bool CSocketClient::Send(const void* data, std::size_t length) {
    if (!m_socket || m_nProtocol != kProtocolTcp || (data == nullptr && length > 0)) {
        return false;
    }
    int error = 0;
    if (!socket_detail::SendAll(m_socket.Get(), data, length, error)) {
        m_nLastError = error;
        return false;
    }
    return true;
}

bool CSocketClient::SendText(const std::string& text) {
    return Send(text.data(), text.size());
}

bool CSocketClient::SendSome(const void* data, std::size_t length, std::size_t& sent) {
    sent = 0;
    if (!m_socket || m_nProtocol != kProtocolTcp || (data == nullptr && length > 0)) {
        return false;
    }
    for (;;) {
        // MSG_DONTWAIT affects this call alone; the socket stays blocking for Send and Receive. If
        // 4096 of 10000 bytes fit, `sent` is 4096 and the caller goes on from there. A full send
        // buffer counts as success with 0.
        const ssize_t n = send(m_socket.Get(), data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent = static_cast<std::size_t>(n);
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        }
        m_nLastError = errno;
        return false;
    }
}

bool CSocketClient::IsPeerClosed() {
    if (!m_socket) {
        return true;
    }
    pollfd p{m_socket.Get(), POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) {
        return false;
    }
    // POLLRDHUP is reported even while bytes received before the peer's close are still unread, so
    // true does not mean that the input is used up.
    if ((p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) {
        return true;
    }
    // Readable: bytes the peer sent, or its close.
    char byte = 0;
    // Peeking leaves the byte in place for the next Receive.
    return recv(m_socket.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool CSocketClient::EnableBroadcast() {
    const int on = 1;
    if (!m_socket || setsockopt(m_socket.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        m_nLastError = m_socket ? errno : EBADF;
        return false;
    }
    return true;
}

bool CSocketClient::SendTo(const std::string& host, std::uint16_t port, const void* data,
                           std::size_t length) {
    if (!m_socket || (data == nullptr && length > 0)) {
        return false;
    }
    sockaddr_storage own{};
    socklen_t ownLength = sizeof own;
    // The bound socket's family decides which targets can be used: a numeric address of the other
    // family is not sent to directly but goes through the lookup, restricted to the socket's own
    // family.
    if (getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&own), &ownLength) != 0) {
        m_nLastError = errno;
        return false;
    }
    sockaddr_storage target{};
    socklen_t targetLength = 0;
    if (!socket_detail::ParseNumericAddress(host, port, target, targetLength) ||
        target.ss_family != own.ss_family) {
        addrinfo hints{};
        hints.ai_family = own.ss_family;
        hints.ai_socktype = SOCK_DGRAM;
        std::vector<ResolvedAddress> found;
        if (LookUpHost(host, std::to_string(port), hints, found) != 0 || found.empty()) {
            m_nLastError = EHOSTUNREACH;
            return false;
        }
        target = found.front().address;
        targetLength = found.front().length;
    }
    const ssize_t sent = sendto(m_socket.Get(), data, length, MSG_NOSIGNAL,
                                reinterpret_cast<sockaddr*>(&target), targetLength);
    if (sent < 0) {
        m_nLastError = errno;
        return false;
    }
    return static_cast<std::size_t>(sent) == length;
}

std::size_t CSocketClient::GetPendingBytes() {
    return !m_socket ? 0 : socket_detail::PendingBytes(m_socket.Get());
}

std::size_t CSocketClient::Receive(void* buffer, std::size_t size) {
    if (!m_socket || buffer == nullptr || size == 0) {
        return 0;
    }
    // Waits for data up to the transfer time-out. A close by the peer returns 0 and leaves the
    // last error as it was; a failure also returns 0 but stores its errno.
    const ssize_t n = recv(m_socket.Get(), buffer, size, 0);
    if (n < 0) {
        m_nLastError = errno;
        return 0;
    }
    return static_cast<std::size_t>(n);
}

std::size_t CSocketClient::ReceiveText(std::string& text) {
    text.clear();
    const std::size_t pending = GetPendingBytes();
    if (pending == 0) {
        return 0;
    }
    std::vector<char> buffer(pending + 1, 0);
    const std::size_t n = Receive(buffer.data(), pending);
    // Bytes behind the first 0 byte have been read and are dropped: for "ab", a 0 byte and "cd",
    // all five leave the socket, the text is "ab" and the result 2.
    text.assign(buffer.data(), std::find(buffer.data(), buffer.data() + n, '\0'));
    return text.size();
}

void CSocketClient::DiscardInput() {
    // Bounded, so that a peer that never stops sending cannot hold us here.
    const std::uint32_t deadline = platform::GetTickCount() + socket_detail::kDrainWaitMs;
    std::vector<char> scratch;
    for (std::size_t pending = GetPendingBytes(); pending > 0; pending = GetPendingBytes()) {
        scratch.resize(pending);
        // Asks only for bytes already pending, so Receive has no reason to wait.
        if (Receive(scratch.data(), pending) == 0 || Remaining(deadline) == 0) {
            break;
        }
    }
}

bool CSocketClient::WaitReadable(std::uint32_t timeoutMs) {
    if (!m_socket) {
        return false;
    }
    const std::uint32_t deadline = platform::GetTickCount() + timeoutMs;
    for (;;) {
        pollfd p{m_socket.Get(), POLLIN, 0};
        // The time left is worked out anew each round, so interruptions do not lengthen the wait.
        // With a time-out of 0 the socket is still looked at once.
        const int rc = poll(&p, 1, Remaining(deadline));
        if (rc > 0) {
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            m_nLastError = errno;
            return false;
        }
        if (rc == 0 && Remaining(deadline) == 0) {
            m_nLastError = ETIMEDOUT;
            return false;
        }
    }
}

bool CSocketClient::PollReadable(int timeoutMs) {
    if (!m_socket) {
        return false;
    }
    pollfd p{m_socket.Get(), POLLIN, 0};
    const int rc = poll(&p, 1, timeoutMs);
    // A plain time-out and an interrupted wait both return false without touching the last error,
    // unlike WaitReadable.
    if (rc < 0 && errno != EINTR) {
        m_nLastError = errno;
    }
    return rc > 0;
}

bool CSocketClient::IsWritable() {
    if (!m_socket) {
        return false;
    }
    pollfd p{m_socket.Get(), POLLOUT, 0};
    // ppoll takes nanoseconds, 10000 of them here; poll could not wait less than a millisecond. A
    // failed socket can also report itself writable, hence the check for error and hang-up.
    const timespec wait{0, 10000};
    return ppoll(&p, 1, &wait, nullptr) > 0 && (p.revents & POLLOUT) != 0 &&
           (p.revents & (POLLERR | POLLHUP)) == 0;
}

std::string CSocketClient::GetPeerAddress() {
    if (!m_socket) {
        return {};
    }
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    std::string address;
    std::uint16_t port = 0;
    if (getpeername(m_socket.Get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        !socket_detail::FormatAddress(peer, address, port)) {
        return {};
    }
    // Only IPv6 text holds a colon, and the brackets keep its colons apart from the port's, as in
    // "[::1]:80".
    if (address.find(':') != std::string::npos) {
        address = "[" + address + "]";
    }
    return address + ":" + std::to_string(port);
}
