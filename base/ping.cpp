// One ICMP echo exchange. A datagram ICMP socket gets only the replies to
// its own requests (the system sets the identifier); a raw socket sees all
// ICMP traffic, so replies are matched by identifier, sequence and sender,
// and error messages by the request they quote.
#include "base/ping.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/host_lookup.h"
#include "platform/unique_fd.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestinationUnreachable = 3;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
// Type and code take one byte each, then checksum, identifier and sequence two each, at offsets 2,
// 4 and 6.
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kReplyBufferSize = 2048;
// The echo payload: 13 characters and a 0 byte.
constexpr char kPayload[14] = "Moltrane ping";
// The wait runs this much beyond the time-out.
constexpr int kExtraWaitMs = 100;

// The kind decides whether received data begins with an IP header and whether a reply must also
// match by identifier and sender.
enum class SocketKind { Datagram, Raw };

// The Internet checksum: the complement of the one's-complement sum of big-endian 16-bit words, an
// odd last byte counting as the high half of a word. The bytes 08 00 00 01 sum to 0801 and give
// F7FE.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    }
    if (length % 2 != 0) {
        sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    }
    // Carries beyond 16 bits are added back in until none is left: 1FFFE becomes FFFE + 1 = FFFF.
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t Read16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// The system refuses this kind of socket to us (as opposed to running out
// of descriptors or memory).
bool IsRefused(int error) {
    return error == EACCES || error == EPERM || error == EPROTONOSUPPORT || error == EAFNOSUPPORT ||
           error == ESOCKTNOSUPPORT;
}

// Cuts the result to 255 characters, so a long host name shortens the message instead of
// overrunning the buffer. A format with a single %s ignores b.
std::string Format(const char* format, const char* a, const char* b = "") {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Where an ICMP message starts in what a socket of `kind` received.
std::size_t IcmpOffset(SocketKind kind, const std::uint8_t* data, std::size_t length) {
    if (kind == SocketKind::Datagram) {
        return 0;
    }
    // A raw socket delivers the IPv4 header too; the low four bits of its first byte give its
    // length in 32-bit words, so 0x45 means 5 * 4 = 20 bytes. The result may lie beyond the data,
    // so callers compare it with the length before reading there.
    return length > 0 ? static_cast<std::size_t>(data[0] & 0x0F) * 4 : length;
}

} // namespace

float CPing::Ping(const std::string& host, std::uint32_t timeoutMs) {
    m_strLastError.clear();
    if (host.empty()) {
        m_strLastError = "CPing::Ping: no host";
        return kBadAddress;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Any numeric service: only the address is used.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV;
    std::vector<ResolvedAddress> found;
    in_addr address{};
    // When the look-up yields no IPv4 address, the text still gets a chance as a numeric address
    // through inet_aton; only if both fail is the host reported as unresolved.
    if (LookUpHost(host, "0", hints, found) == 0 && !found.empty() &&
        found.front().address.ss_family == AF_INET) {
        address = reinterpret_cast<const sockaddr_in*>(&found.front().address)->sin_addr;
    } else if (inet_aton(host.c_str(), &address) == 0) {
        m_strLastError = Format("CPing::Ping: cannot resolve \"%s\"", host.c_str());
        return kBadAddress;
    }
    // s_addr is in network byte order and goes through unchanged; PingAddress expects it that way.
    return PingAddress(address.s_addr, timeoutMs);
}

// Sends one request and waits for its answer. Returns the round trip in milliseconds, or one of
// the k constants with the reason in m_strLastError.
float CPing::PingAddress(std::uint32_t address, std::uint32_t timeoutMs) {
    m_strLastError.clear();

    SocketKind kind = SocketKind::Datagram;
    // The datagram kind is tried first, as Linux can grant it to ordinary users, while a raw
    // socket needs a privilege.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        const int datagramError = errno;
        kind = SocketKind::Raw;
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) {
            const int rawError = errno;
            // ICMP counts as not available only when both kinds were refused; a shortage of
            // descriptors on either attempt is reported differently.
            const bool refused = IsRefused(datagramError) && IsRefused(rawError);
            // strerror may reuse its buffer, so the first text is copied before the second call.
            char datagramText[128];
            std::snprintf(datagramText, sizeof datagramText, "%s", std::strerror(datagramError));
            m_strLastError =
                Format(refused ? "CPing::PingAddress: ICMP is not available (datagram socket: %s; "
                                 "raw socket: %s)"
                               : "CPing::PingAddress: no ICMP socket (datagram socket: %s; raw "
                                 "socket: %s)",
                       datagramText, std::strerror(rawError));
            return refused ? kNotAvailable : kBadAddress;
        }
    }
    // Owns the descriptor from here on, so each return below closes it; fd remains a plain copy
    // for the calls.
    const platform::UniqueFd socketFd(fd);
    if (kind == SocketKind::Datagram) {
        // Errors about our request (unreachable) queue on this socket alone.
        // A raw socket reads them as ICMP messages instead, since its error
        // queue also gets errors about other programs' pings.
        const int on = 1;
        setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    }

    // Identifier and sequence tell our request apart from other pings that a
    // raw socket also sees.
    const auto identifier = static_cast<std::uint16_t>(syscall(SYS_gettid));
    const auto sequence = static_cast<std::uint16_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
            .count());
    // The bytes not named are zero, including the checksum field, which must be zero while the sum
    // is taken. The request is 8 + 14 = 22 bytes long.
    std::uint8_t request[kHeaderSize + sizeof kPayload] = {kEchoRequest, 0};
    request[4] = static_cast<std::uint8_t>(identifier >> 8);
    request[5] = static_cast<std::uint8_t>(identifier);
    request[6] = static_cast<std::uint8_t>(sequence >> 8);
    request[7] = static_cast<std::uint8_t>(sequence);
    std::memcpy(request + kHeaderSize, kPayload, sizeof kPayload);
    // Comes last, since the sum covers identifier, sequence and payload; a later change to any of
    // them would make it wrong.
    const std::uint16_t checksum = Checksum(request, sizeof request);
    request[2] = static_cast<std::uint8_t>(checksum >> 8);
    request[3] = static_cast<std::uint8_t>(checksum);

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    const Clock::time_point start = Clock::now();
    if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&target),
               sizeof target) != static_cast<ssize_t>(sizeof request)) {
        m_strLastError = Format("CPing::PingAddress: send failed (%s)", std::strerror(errno));
        return kFailed;
    }

    // Widened to 64 bits so that adding the extra wait cannot wrap a large time-out. With 1000 ms
    // the wait lasts 1100, and a reply after 1050 still counts as a success.
    const Clock::time_point deadline =
        start + std::chrono::milliseconds(std::int64_t{timeoutMs} + kExtraWaitMs);
    std::uint8_t reply[kReplyBufferSize];
    for (;;) {
        // Worked out anew on each pass, so that signals and packets of other programs cannot
        // prolong the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            break;
        }
        if ((p.revents & POLLERR) != 0) {
            // An ICMP error about our request, such as an unreachable
            // destination.
            char control[512];
            msghdr message{};
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            // No data buffer is given, as the error lies in the control data; a successful call
            // can therefore return 0, which is why 0 is accepted here.
            if (recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
                for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
                     c = CMSG_NXTHDR(&message, c)) {
                    if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) {
                        const auto* error =
                            reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
                        m_strLastError =
                            Format("CPing::PingAddress: %s", std::strerror(error->ee_errno));
                        return kFailed;
                    }
                }
            }
            int pending = 0;
            socklen_t size = sizeof pending;
            // Reading SO_ERROR also clears it, so an error left on the socket is reported once and
            // does not wake the poll again.
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0) {
                m_strLastError = Format("CPing::PingAddress: %s", std::strerror(pending));
                return kFailed;
            }
            if ((p.revents & POLLIN) == 0) {
                continue;
            }
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // poll can report a packet that is gone by the time it is read; MSG_DONTWAIT keeps such a
        // case from blocking past the deadline.
        const ssize_t n = recvfrom(fd, reply, sizeof reply, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0) {
            continue;
        }
        const auto length = static_cast<std::size_t>(n);
        const std::size_t at = IcmpOffset(kind, reply, length);
        // Must come before any field is read: it ensures that the 8 header bytes lie within what
        // was received, even after an IP header with options.
        if (at + kHeaderSize > length) {
            continue; // too short to be ICMP
        }
        const std::uint8_t* icmp = reply + at;
        // On a datagram socket the system has put in its own identifier, so comparing ours would
        // reject the true reply; there the sequence is enough.
        if (icmp[0] == kEchoReply && Read16(icmp + 6) == sequence &&
            (kind == SocketKind::Datagram ||
             (Read16(icmp + 4) == identifier && from.sin_addr.s_addr == address))) {
            const std::chrono::duration<float, std::milli> elapsed = Clock::now() - start;
            return elapsed.count();
        }
        if (kind == SocketKind::Raw &&
            (icmp[0] == kDestinationUnreachable || icmp[0] == kTimeExceeded)) {
            // The error quotes the IP header and first 8 bytes of our request.
            const std::uint8_t* quoted = icmp + kHeaderSize;
            // Cannot wrap below zero, because the length check above left at least at + 8 bytes.
            const std::size_t quotedLength = length - at - kHeaderSize;
            const std::size_t inner = IcmpOffset(SocketKind::Raw, quoted, quotedLength);
            // The quote starts with our request's own IP header: with 20 bytes of it, the type is
            // at 20, the identifier at 24 and the sequence at 26. Errors about other programs'
            // packets fail this test and the wait goes on.
            if (inner + kHeaderSize <= quotedLength && quoted[inner] == kEchoRequest &&
                Read16(quoted + inner + 4) == identifier &&
                Read16(quoted + inner + 6) == sequence) {
                char type[32];
                // Type and code as numbers, so a destination unreachable with code 1 reads "3/1".
                std::snprintf(type, sizeof type, "%u/%u", icmp[0], icmp[1]);
                m_strLastError = Format("CPing::PingAddress: ICMP error %s", type);
                return kFailed;
            }
        }
    }
    // Format takes only texts, so the number is turned into one first. The message names the
    // caller's time-out, without the extra wait.
    char wait[32];
    std::snprintf(wait, sizeof wait, "%u", timeoutMs);
    m_strLastError = Format("CPing::PingAddress: no reply within %s ms", wait);
    return kNoReply;
}
