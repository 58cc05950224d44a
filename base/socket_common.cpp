/*
 * Holds the waiting, closing, sending and address code that the socket classes build on.
 * GracefulClose shuts down the sending half and passes the descriptor to FinishClose, which
 * CSocketClient::Close calls directly after its own shutdown. Waits there are measured against
 * tick-count deadlines, and PendingBytes drives the draining. Apart from the eventfd in WakeEvent,
 * nothing is remembered between calls.
 */
#include "base/socket_common.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/tick_count.h"

namespace socket_detail {

namespace {

// Milliseconds left until `deadline`, 0 once it has passed.
int Remaining(std::uint32_t deadline) {
    const std::uint32_t now = platform::GetTickCount();
    return platform::TickReached(now, deadline) ? 0 : static_cast<int>(deadline - now);
}

} // namespace

WakeEvent::WakeEvent() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeEvent::Set() {
    // Each Set adds one to the eventfd's counter. The write could fail for a full counter, but
    // then the event is already set.
    const std::uint64_t one = 1;
    (void)!write(m_fd.Get(), &one, sizeof one);
}

void WakeEvent::Reset() {
    // One read returns the counter and zeroes it, so a single Reset undoes any number of Sets.
    // Being non-blocking, it returns at once when nothing was set.
    std::uint64_t value = 0;
    (void)!read(m_fd.Get(), &value, sizeof value);
}

bool WakeEvent::Wait(int ms) {
    pollfd p{m_fd.Get(), POLLIN, 0};
    // Polling does not consume the event: it stays set until Reset. An interrupted wait returns
    // false early.
    return poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0;
}

bool GracefulClose(int fd) {
    if (fd < 0) {
        return false;
    }
    // Only our sending half is shut: the receiving half stays open so that
    // the peer's own close can be seen and its last bytes read, instead of
    // answering them with a reset.
    // A socket without a peer (listening, or an unconnected datagram socket)
    // has no close to wait for: that counts as a failed shutdown.
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const bool shutDown = getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
                          shutdown(fd, SHUT_WR) == 0;
    // Runs even when the shutdown failed, because the descriptor must be closed in either case.
    const bool closed = FinishClose(fd, shutDown);
    return shutDown && closed;
}

bool FinishClose(int fd, bool waitForPeer) {
    if (waitForPeer) {
        const std::uint32_t deadline = platform::GetTickCount() + kCloseWaitMs;
        for (;;) {
            const int wait = Remaining(deadline);
            // POLLIN is left out so that data still arriving does not end the wait; errors and
            // hang-ups are reported without being asked for.
            pollfd p{fd, POLLRDHUP, 0};
            if (poll(&p, 1, wait) < 0 && errno == EINTR && wait > 0) {
                continue;
            }
            break; // the peer closed, the socket failed or the time is up
        }
    }
    // Closing a TCP socket with unread input sends a reset, which can cost the peer data it has
    // not read yet. The drain has its own time limit, and MSG_DONTWAIT keeps each read from
    // waiting.
    const std::uint32_t drainDeadline = platform::GetTickCount() + kDrainWaitMs;
    std::vector<char> scratch;
    for (std::size_t pending = PendingBytes(fd); pending > 0; pending = PendingBytes(fd)) {
        scratch.assign(pending + 16, 0);
        if (recv(fd, scratch.data(), pending, MSG_DONTWAIT) <= 0 || Remaining(drainDeadline) == 0) {
            break;
        }
    }
    return close(fd) == 0;
}

bool SendAll(int fd, const void* data, std::size_t length, int& error) {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < length) {
        // If 60 of 100 bytes go out, the next round sends the remaining 40 from offset 60. Each
        // round gets the full transfer time-out, so a slow peer can stretch the total beyond it.
        const ssize_t n = send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // EAGAIN here means the transfer time-out ran out with no progress.
        error = n < 0 ? (errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno) : EPIPE;
        return false;
    }
    return true;
}

// On a stream this counts all queued bytes, on a datagram socket just the next datagram. A result
// of 0 does not tell an idle peer from a closed one.
std::size_t PendingBytes(int fd) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0 || pending < 0) {
        return 0;
    }
    return static_cast<std::size_t>(pending);
}

void SetTransferTimeouts(int fd) {
    // Split into seconds and microseconds: 30000 gives 30 and 0, and 1500 would give 1 and 500000.
    timeval tv{kTransferTimeoutMs / 1000, (kTransferTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool FormatAddress(const sockaddr_storage& address, std::string& text, std::uint16_t& port) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, buffer, sizeof buffer);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
            inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], buffer, sizeof buffer);
        } else {
            inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof buffer);
        }
        port = ntohs(v6.sin6_port);
    } else {
        return false;
    }
    text = buffer;
    return true;
}

bool ParseNumericAddress(const std::string& host, std::uint16_t port, sockaddr_storage& address,
                         socklen_t& length) {
    // Zeroes the fields not set below, such as the IPv6 scope. `length` is written only on
    // success.
    std::memset(&address, 0, sizeof address);
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        length = sizeof(sockaddr_in);
        return true;
    }
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

} // namespace socket_detail
