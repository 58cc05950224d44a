// Message pipes on Unix and TCP sockets. All descriptors are non-blocking;
// every wait is a poll against a deadline taken at the start of the call, so
// a partial transfer never stretches the caller's time-out.
#include "platform/message_pipe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// PutLength and GetLength both handle exactly this many bytes, so the three must change together,
// on both ends of a connection.
constexpr std::size_t kFrameHeaderSize = 4;

std::string ErrnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Both socket types are connection-oriented, but SOCK_SEQPACKET keeps message boundaries in the
// kernel and SOCK_STREAM does not. Client and server have to use the same mode, or connect fails
// with EPROTOTYPE.
int SocketType(PipeMode mode) {
    return mode == PipeMode::Message ? SOCK_SEQPACKET : SOCK_STREAM;
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends
// early; 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    // A negative value must not reach poll, which would take it as a wait without end.
    if (left <= Clock::duration::zero()) {
        return 0;
    }
    // With 0.2 ms left this gives 1. Rounding down would give 0 and turn the last stretch before
    // the deadline into a busy loop. The count is then capped because poll takes an int.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
}

// How long Accept pauses before trying again when it ran out of descriptors.
constexpr int kAcceptRetryMs = 50;

Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) {
    const auto now = Clock::now();
    // A zero or negative time-out gives a deadline that is already reached: the caller makes its
    // attempt, and a wait becomes a single look at the socket.
    if (timeout.count() <= 0) {
        return now;
    }
    // A wait longer than the clock can count (milliseconds::max() for "for
    // good") ends at the clock's end instead of overflowing.
    const auto room =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
    return timeout >= room ? Clock::time_point::max() : now + timeout;
}

bool FillUnixAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The test is >= so that at least one zero byte from the memset stays behind the path as its
    // end. With a sun_path of 108 bytes, the longest path accepted has 107.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Turns off Nagle's algorithm, so a small message goes out at once instead of waiting for earlier
// data to be acknowledged.
void SetNoDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Writes the lowest byte first whatever the byte order of the machine. 300 is 0x12C and becomes 2C
// 01 00 00.
void PutLength(char* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

std::uint32_t GetLength(const char* in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // Without the step through unsigned char, a byte of 0x80 or more would be sign-extended
        // where char is signed, and would set all the higher bits of the length.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    }
    return value;
}

// Connects a non-blocking socket, waiting for an asynchronous connect within
// the deadline. Returns 0 or the errno of the failure (ETIMEDOUT on time-out).
int ConnectWithin(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
    if (::connect(fd, address, length) == 0) {
        return 0;
    }
    // EAGAIN from a Unix socket with a full backlog also leaves here; ConnectLocal tells it apart
    // and tries again.
    if (errno != EINPROGRESS) {
        return errno;
    }
    for (;;) {
        // The time left is worked out anew in each round, so signals that interrupt poll do not
        // lengthen the wait.
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (ready == 0) {
            return ETIMEDOUT;
        }
        // Being writable only means that the connect has finished, not that it succeeded; SO_ERROR
        // holds the outcome, with 0 for success.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
            return errno;
        }
        return error;
    }
}

Result<UniqueFd> ConnectLocal(const PipeAddress& address, PipeMode mode,
                              Clock::time_point deadline) {
    sockaddr_un unixAddress{};
    if (!FillUnixAddress(address.SocketPath(), unixAddress)) {
        return Error{"pipe path too long: " + address.SocketPath()};
    }
    for (;;) {
        // Each try takes a fresh socket, and the one from a failed try is closed as the round
        // ends.
        UniqueFd fd(::socket(AF_UNIX, SocketType(mode) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            return Error{ErrnoText("socket", errno)};
        }
        const int error = ConnectWithin(fd.Get(), reinterpret_cast<const sockaddr*>(&unixAddress),
                                        sizeof unixAddress, deadline);
        if (error == 0) {
            return fd;
        }
        // A full backlog: every "instance" is busy; try again until the time-out.
        if (error == EAGAIN && RemainingMs(deadline) > 0) {
            // Sleeps 10 ms, or less when the deadline is nearer: with 4 ms left it sleeps 4 and
            // then makes one last try. After that the EAGAIN is returned as the connect error.
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::min(10, RemainingMs(deadline))));
            continue;
        }
        return Error{ErrnoText("connect " + address.SocketPath(), error)};
    }
}

Result<UniqueFd> ConnectTcp(const PipeAddress& address, Clock::time_point deadline) {
    addrinfo hints{};
    // Both IPv4 and IPv6 addresses are accepted and tried in the order in which the resolver gives
    // them.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.Port());
    // The resolver's own time-outs bound this call (resolv.conf).
    const int rc = ::getaddrinfo(address.Host().c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        return Error{"cannot resolve " + address.Host() + ": " + ::gai_strerror(rc)};
    }
    // Holds the reason of the latest failure, so after several addresses the caller sees why the
    // last one tried did not work.
    std::string lastError = "no address for " + address.Host();
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        UniqueFd fd(
            ::socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            lastError = ErrnoText("socket", errno);
            continue;
        }
        // All addresses share one deadline, and the time spent in the resolver has already been
        // taken from it. An address that never answers can therefore use up what the later ones
        // would need.
        const int error = ConnectWithin(fd.Get(), entry->ai_addr, entry->ai_addrlen, deadline);
        if (error == 0) {
            ::freeaddrinfo(found);
            SetNoDelay(fd.Get());
            return fd;
        }
        lastError = ErrnoText("connect " + address.ToString(), error);
        // With the shared deadline spent, the remaining addresses would have no time left. Other
        // failures, such as a refused connection, move on to the next address.
        if (error == ETIMEDOUT) {
            break;
        }
    }
    ::freeaddrinfo(found);
    return Error{lastError};
}

} // namespace

// ---- run-time folder ------------------------------------------------------

std::string RuntimeDirectory() {
    // A variable that is set but empty counts as unset. This order decides where Local puts
    // sockets, so a client and a server only meet when both processes come to the same folder.
    if (const char* own = std::getenv("MOLTRANE_RUNTIME_DIR"); own != nullptr && *own != '\0') {
        return own;
    }
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && *xdg != '\0') {
        return std::string(xdg) + "/moltrane";
    }
    return "/run/moltrane";
}

// ---- addresses --------------------------------------------------------------

Result<PipeAddress> PipeAddress::Local(std::string_view name) {
    // The name becomes one path component, so a slash or a dot name could lead out of the run-time
    // folder. A zero byte would cut the path short in the C calls.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return Error{"invalid pipe name: " + std::string(name)};
    }
    return AtPath(RuntimeDirectory() + "/" + std::string(name));
}

Result<PipeAddress> PipeAddress::AtPath(std::string socketPath) {
    // The probe is filled only to test the length, so an unusable path is refused here and not
    // first at connect or bind.
    sockaddr_un probe{};
    if (!FillUnixAddress(socketPath, probe)) {
        return Error{"invalid pipe path: " + socketPath};
    }
    PipeAddress address;
    address.m_socketPath = std::move(socketPath);
    return address;
}

Result<PipeAddress> PipeAddress::Remote(std::string host, std::uint16_t port) {
    // The host goes to the resolver as a C string, where a zero byte would end it early and look
    // up another name.
    if (host.empty() || host.find('\0') != std::string::npos || port == 0) {
        return Error{"invalid pipe host or port: " + host + ":" + std::to_string(port)};
    }
    PipeAddress address;
    address.m_host = std::move(host);
    address.m_port = port;
    return address;
}

// Splits \\host\pipe\name. \\.\pipe\jobs becomes the local socket "jobs" in the run-time folder,
// and the port is ignored. \\server\pipe\jobs with port 5000 becomes server:5000: there the name
// is only checked for form and then dropped, as the port alone selects the pipe.
Result<PipeAddress> PipeAddress::Parse(std::string_view pipePath, std::uint16_t port) {
    const auto invalid = [&] { return Error{"invalid pipe path: " + std::string(pipePath)}; };
    if (pipePath.size() < 2 || pipePath.substr(0, 2) != "\\\\") {
        return invalid();
    }
    const std::string_view rest = pipePath.substr(2);
    const auto hostEnd = rest.find('\\');
    if (hostEnd == std::string_view::npos || hostEnd == 0) {
        return invalid();
    }
    const std::string_view host = rest.substr(0, hostEnd);
    const std::string_view afterHost = rest.substr(hostEnd + 1);
    constexpr std::string_view kPipe = "pipe\\";
    // Not longer than "pipe\" means that no name follows. The test also keeps the loop below
    // within the text.
    if (afterHost.size() <= kPipe.size()) {
        return invalid();
    }
    for (std::size_t i = 0; i < kPipe.size(); ++i) {
        const char c = afterHost[i];
        // Only ASCII capitals are folded, so "PIPE\" matches whatever the locale. The host and the
        // pipe name keep their case.
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kPipe[i]) {
            return invalid();
        }
    }
    const std::string_view name = afterHost.substr(kPipe.size());
    if (name.find('\\') != std::string_view::npos) {
        return invalid();
    }
    // Only the dot means this computer; any other host, "localhost" included, goes by TCP.
    if (host == ".") {
        return Local(name);
    }
    return Remote(std::string(host), port);
}

std::string PipeAddress::ToString() const {
    if (IsLocal()) {
        return m_socketPath;
    }
    return m_host + ":" + std::to_string(m_port);
}

// ---- connections ------------------------------------------------------------

PipeConnection::PipeConnection(UniqueFd fd, PipeMode mode, bool framed)
    : m_fd(std::move(fd)), m_mode(mode), m_framed(framed) {}

Result<PipeConnection> PipeConnection::Connect(const PipeAddress& address, PipeMode mode,
                                               std::chrono::milliseconds timeout) {
    // Taken once before any work, so resolving, connecting and every retry draw on the same time.
    const auto deadline = DeadlineAfter(timeout);
    if (address.IsLocal()) {
        auto fd = ConnectLocal(address, mode, deadline);
        if (!fd) {
            return Error{fd.error()};
        }
        return PipeConnection(std::move(fd.value()), mode, false);
    }
    auto fd = ConnectTcp(address, deadline);
    if (!fd) {
        return Error{fd.error()};
    }
    // TCP has no message boundaries, so message mode needs a length before each message. The local
    // branch passes false because SOCK_SEQPACKET keeps boundaries itself, and byte mode has none
    // to keep.
    return PipeConnection(std::move(fd.value()), mode, mode == PipeMode::Message);
}

PipeStatus PipeConnection::WaitFor(short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{m_fd.Get(), events, 0};
        const int ready = ::poll(&entry, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return {PipeResult::Failed, ErrnoText("poll", errno)};
        }
        if (ready == 0) {
            return {PipeResult::TimedOut, "pipe time-out"};
        }
        // POLLHUP/POLLERR: the following call reports what happened.
        return {};
    }
}

// Sends first and waits only when the socket is full, so bytes that fit go out even with a
// time-out of 0. Empty input succeeds without a call.
PipeStatus PipeConnection::SendAll(std::string_view bytes, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(m_fd.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto waited = WaitFor(POLLOUT, deadline);
            if (!waited) {
                // If nothing has gone out yet, the stream is still at a boundary and the caller
                // may send again on the same connection.
                if (sent > 0) {
                    // Part of the bytes are on the stream: what follows would be misread.
                    Shutdown();
                    m_broken = true;
                }
                return waited;
            }
            continue;
        }
        m_broken = true;
        if (errno == EPIPE || errno == ECONNRESET) {
            return {PipeResult::Closed, "pipe closed by the peer"};
        }
        return {PipeResult::Failed, ErrnoText("send", errno)};
    }
    return {};
}

PipeStatus PipeConnection::Send(std::string_view message, std::chrono::milliseconds timeout) {
    if (!IsOpen()) {
        return {PipeResult::Closed, "pipe not connected"};
    }
    const auto deadline = DeadlineAfter(timeout);
    // No bytes are added in byte mode, and the receiver may get them split or joined differently
    // from how they were sent.
    if (m_mode == PipeMode::Byte) {
        return SendAll(message, deadline);
    }
    if (m_framed) {
        // The length field has 32 bits; a larger size would be cut by the cast and the receiver
        // would lose its place in the stream.
        if (message.size() > 0xFFFFFFFFu) {
            return {PipeResult::Failed, "message too long"};
        }
        // Header and body go in one buffer, so SendAll sees a time-out between the two as a
        // partial send and ends the connection.
        std::string frame(kFrameHeaderSize, '\0');
        PutLength(frame.data(), static_cast<std::uint32_t>(message.size()));
        frame.append(message);
        return SendAll(frame, deadline);
    }
    // A datagram of no bytes would make recvmsg return 0 at the other end, which Receive takes for
    // a closed pipe. A framed connection can carry an empty message because its header still
    // arrives.
    if (message.empty()) {
        return {PipeResult::Failed, "empty message on a local pipe"};
    }
    // One datagram per message: it goes whole or not at all.
    for (;;) {
        const ssize_t n = ::send(m_fd.Get(), message.data(), message.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            return {};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto waited = WaitFor(POLLOUT, deadline);
            if (!waited) {
                return waited;
            }
            continue;
        }
        // Nothing was sent, so the connection is not marked broken and shorter messages can
        // follow.
        if (errno == EMSGSIZE) {
            return {PipeResult::TooLong, "message too long for the pipe"};
        }
        m_broken = true;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
            return {PipeResult::Closed, "pipe closed by the peer"};
        }
        return {PipeResult::Failed, ErrnoText("send", errno)};
    }
}

// Collects one frame in m_partialFrame, which outlives the call: after a time-out the next call
// goes on with the bytes already read. For "hello" the first read wants 4 bytes and finds the
// length 5, the next wants 4 + 5 - 4 = 5. If only 2 of these come, the one after wants 3.
PipeStatus PipeConnection::ReceiveFrame(std::string& message, std::size_t maxSize,
                                        Clock::time_point deadline) {
    char buffer[16384];
    for (;;) {
        if (m_partialFrame.size() >= kFrameHeaderSize) {
            const std::uint32_t length = GetLength(m_partialFrame.data());
            // Tested as soon as the header is complete, before any of the body is stored, so the
            // peer's length alone cannot make the buffer grow. The body is not skipped, which
            // leaves no known start for a next frame; hence the connection ends.
            if (length > maxSize) {
                Shutdown();
                m_broken = true;
                m_partialFrame.clear();
                return {PipeResult::TooLong,
                        "framed message of " + std::to_string(length) + " bytes above the limit"};
            }
            // A length of 0 is met by the header alone and gives an empty message with success.
            if (m_partialFrame.size() >= kFrameHeaderSize + length) {
                message.assign(m_partialFrame, kFrameHeaderSize, length);
                m_partialFrame.erase(0, kFrameHeaderSize + length);
                return {};
            }
        }
        // Read no further than the end of the current frame (or its header).
        std::size_t want = kFrameHeaderSize - std::min(kFrameHeaderSize, m_partialFrame.size());
        if (want == 0) {
            want = kFrameHeaderSize + GetLength(m_partialFrame.data()) - m_partialFrame.size();
        }
        const ssize_t n = ::recv(m_fd.Get(), buffer, std::min(want, sizeof buffer), 0);
        if (n > 0) {
            m_partialFrame.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            // This holds between frames and in the middle of one alike; the start of an unfinished
            // message is not handed out.
            m_broken = true;
            return {PipeResult::Closed, "pipe closed by the peer"};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto waited = WaitFor(POLLIN, deadline);
            if (!waited) {
                return waited; // the part read so far waits for the next call
            }
            continue;
        }
        m_broken = true;
        if (errno == ECONNRESET) {
            return {PipeResult::Closed, "pipe closed by the peer"};
        }
        return {PipeResult::Failed, ErrnoText("recv", errno)};
    }
}

PipeStatus PipeConnection::Receive(std::string& message, std::size_t maxSize,
                                   std::chrono::milliseconds timeout) {
    message.clear();
    if (!IsOpen()) {
        return {PipeResult::Closed, "pipe not connected"};
    }
    // A read into no space returns 0, which could not be told from the peer's close.
    if (maxSize == 0) {
        return {PipeResult::Failed, "receive limit of 0 bytes"};
    }
    const auto deadline = DeadlineAfter(timeout);
    if (m_framed) {
        return ReceiveFrame(message, maxSize, deadline);
    }
    // The whole limit is allocated before anything is read, so maxSize also sets the memory each
    // call takes. The string is cut to the real size on success and emptied on every failure.
    message.resize(maxSize);
    for (;;) {
        // recvmsg is used instead of recv for its msg_flags, which tell whether a datagram was
        // longer than the buffer.
        iovec part{message.data(), maxSize};
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        const ssize_t n = ::recvmsg(m_fd.Get(), &header, 0);
        if (n > 0) {
            // The kernel has thrown away the rest of this datagram, so the next call starts at the
            // next message and the connection stays usable. In byte mode the flag is not set: what
            // did not fit stays in the stream for the next call.
            if ((header.msg_flags & MSG_TRUNC) != 0) {
                message.clear();
                return {PipeResult::TooLong,
                        "message above " + std::to_string(maxSize) + " bytes dropped"};
            }
            message.resize(static_cast<std::size_t>(n));
            return {};
        }
        if (n == 0) {
            message.clear();
            m_broken = true;
            return {PipeResult::Closed, "pipe closed by the peer"};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            auto waited = WaitFor(POLLIN, deadline);
            if (!waited) {
                message.clear();
                return waited;
            }
            continue;
        }
        message.clear();
        m_broken = true;
        if (errno == ECONNRESET) {
            return {PipeResult::Closed, "pipe closed by the peer"};
        }
        return {PipeResult::Failed, ErrnoText("recv", errno)};
    }
}

std::optional<PeerCredentials> PipeConnection::GetPeerCredentials() const {
    return m_fd ? ReadPeerCredentials(m_fd.Get()) : std::nullopt;
}

std::string PipeConnection::GetPeerAddress() const {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (!m_fd || ::getpeername(m_fd.Get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        return {};
    }
    // Stays all zero for a peer that is neither IPv4 nor IPv6, so a local connection gives an
    // empty string, as an error does.
    char text[INET6_ADDRSTRLEN] = {};
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
    } else if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
    }
    return text;
}

// Ends both directions but keeps the descriptor, so its number is not reused before Close, and a
// poll waiting on it wakes up.
void PipeConnection::Shutdown() {
    if (m_fd) {
        ::shutdown(m_fd.Get(), SHUT_RDWR);
    }
}

void PipeConnection::Close() {
    m_fd.Reset();
    // The flag and the partial frame belong to the old peer. Left in place, those bytes would be
    // read as the start of the next peer's first frame.
    m_broken = false;
    m_partialFrame.clear();
}

// ---- server -----------------------------------------------------------------

MessagePipeServer::MessagePipeServer(MessagePipeServer&& other) noexcept {
    *this = std::move(other);
}

MessagePipeServer& MessagePipeServer::operator=(MessagePipeServer&& other) noexcept {
    if (this != &other) {
        // The server replaced here first gives up its own sockets and its socket file.
        Close();
        m_mode = other.m_mode;
        m_unixSocket = std::move(other.m_unixSocket);
        m_tcpSocket = std::move(other.m_tcpSocket);
        m_wakeEvent = std::move(other.m_wakeEvent);
        // The path is taken out of the other server so that its Close does not unlink the file now
        // owned here. Device and inode move along because Close compares them before it unlinks.
        m_socketPath = std::exchange(other.m_socketPath, {});
        m_socketDevice = std::exchange(other.m_socketDevice, 0);
        m_socketInode = std::exchange(other.m_socketInode, 0);
        m_tcpPort = std::exchange(other.m_tcpPort, 0);
    }
    return *this;
}

MessagePipeServer::~MessagePipeServer() {
    Close();
}

namespace {

// Removes a socket file that no server answers any more; refuses to touch a
// live pipe or a file that is not a socket.
Status ClearStaleSocket(const std::string& path, PipeMode mode) {
    struct stat info {};
    // lstat looks at the name itself, so a symbolic link is refused below as no socket instead of
    // being followed. A missing file is the normal case and needs no clearing.
    if (::lstat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? Status{} : Status{Error{ErrnoText("stat " + path, errno)}};
    }
    if (!S_ISSOCK(info.st_mode)) {
        return Error{"not a pipe socket: " + path};
    }
    sockaddr_un address{};
    FillUnixAddress(path, address);
    UniqueFd probe(::socket(AF_UNIX, SocketType(mode) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe) {
        return Error{ErrnoText("socket", errno)};
    }
    const int rc =
        ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Each of these shows a socket still bound there: connected, a full backlog, a connect under
    // way, or a socket of another type than this mode uses.
    if (rc == 0 || errno == EAGAIN || errno == EINPROGRESS || errno == EPROTOTYPE) {
        return Error{"pipe is served by another process: " + path};
    }
    // Only a refused connection marks the file as left over. Any other error, such as missing
    // permission, proves nothing about its owner, so the file stays.
    if (errno != ECONNREFUSED) {
        return Error{ErrnoText("probe " + path, errno)};
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Error{ErrnoText("unlink " + path, errno)};
    }
    return {};
}

// Needs options.tcpPort to be set. The bind address must be numeric, so no name lookup can delay
// the start, and only the first result is used.
Result<UniqueFd> ListenTcp(const PipeServerOptions& options, std::uint16_t& boundPort) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(*options.tcpPort);
    const int rc = ::getaddrinfo(options.tcpBindAddress.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
        return Error{"invalid TCP bind address " + options.tcpBindAddress + ": " +
                     ::gai_strerror(rc)};
    }
    UniqueFd fd(::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        ::freeaddrinfo(found);
        return Error{ErrnoText("socket", errno)};
    }
    const int on = 1;
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.Get(), found->ai_addr, found->ai_addrlen) != 0) {
        // Kept before the list is freed, as that call may change errno.
        const int error = errno;
        ::freeaddrinfo(found);
        return Error{ErrnoText("bind " + options.tcpBindAddress + ":" + port, error)};
    }
    ::freeaddrinfo(found);
    if (::listen(fd.Get(), options.backlog) != 0) {
        return Error{ErrnoText("listen", errno)};
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    // Asking for port 0 lets the kernel choose, so the real number is read back from the bound
    // socket and turned from network to host byte order.
    boundPort = bound.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                    : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return fd;
}

} // namespace

Result<MessagePipeServer> MessagePipeServer::Listen(const PipeAddress& address,
                                                    const PipeServerOptions& options) {
    if (!address.IsLocal()) {
        return Error{"a pipe is served on this computer only: " + address.ToString()};
    }
    const std::string& path = address.SocketPath();
    const auto slash = path.rfind('/');
    // A path without a slash, or directly under the root, has no folder to prepare.
    if (slash != std::string::npos && slash > 0) {
        if (auto folder = PrepareRuntimeFolder(path.substr(0, slash)); !folder) {
            return Error{folder.error()};
        }
    }
    // Has to come before bind, which fails with EADDRINUSE while any file has this name, even one
    // left by a dead server.
    if (auto stale = ClearStaleSocket(path, options.mode); !stale) {
        return Error{stale.error()};
    }

    MessagePipeServer server;
    server.m_mode = options.mode;
    server.m_unixSocket.Reset(
        ::socket(AF_UNIX, SocketType(options.mode) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!server.m_unixSocket) {
        return Error{ErrnoText("socket", errno)};
    }
    sockaddr_un unixAddress{};
    FillUnixAddress(path, unixAddress);
    if (::bind(server.m_unixSocket.Get(), reinterpret_cast<const sockaddr*>(&unixAddress),
               sizeof unixAddress) != 0) {
        return Error{ErrnoText("bind " + path, errno)};
    }
    // Set only after bind has succeeded. From here on an early return makes the server's
    // destructor remove the file; before this point the file would not be ours to remove.
    server.m_socketPath = path;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) {
        server.m_socketDevice = info.st_dev;
        server.m_socketInode = info.st_ino;
    }
    // No client can connect before listen, so the mode is right before anyone uses it.
    if (::chmod(path.c_str(), options.socketMode) != 0) {
        return Error{ErrnoText("chmod " + path, errno)};
    }
    if (::listen(server.m_unixSocket.Get(), options.backlog) != 0) {
        return Error{ErrnoText("listen " + path, errno)};
    }
    server.m_wakeEvent.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!server.m_wakeEvent) {
        return Error{ErrnoText("eventfd", errno)};
    }
    // If the TCP side fails, the local pipe is given up as well, so the caller never gets a server
    // with only half of what it asked for.
    if (options.tcpPort.has_value()) {
        auto tcp = ListenTcp(options, server.m_tcpPort);
        if (!tcp) {
            return Error{tcp.error()};
        }
        server.m_tcpSocket = std::move(tcp.value());
    }
    return server;
}

PipeStatus MessagePipeServer::Accept(PipeConnection& connection,
                                     std::chrono::milliseconds timeout) {
    // A connection passed in from an earlier call is dropped first, so it is closed after a
    // failure too.
    connection.Close();
    if (!IsListening()) {
        return {PipeResult::Closed, "pipe server not listening"};
    }
    const auto deadline = DeadlineAfter(timeout);
    for (;;) {
        pollfd entries[3] = {{m_wakeEvent.Get(), POLLIN, 0},
                             {m_unixSocket.Get(), POLLIN, 0},
                             {m_tcpSocket.Get(), POLLIN, 0}};
        const nfds_t count = m_tcpSocket ? 3 : 2;
        const int ready = ::poll(entries, count, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return {PipeResult::Failed, ErrnoText("poll", errno)};
        }
        // Tested before the time-out and before the sockets, so an interrupt wins over waiting
        // clients. The event is not read, so it stays set and later calls return Closed as well.
        if ((entries[0].revents & POLLIN) != 0) {
            return {PipeResult::Closed, "pipe server interrupted"};
        }
        if (ready == 0) {
            return {PipeResult::TimedOut, "no connection within the time-out"};
        }
        // With clients on both sockets the local one is served first; the other stays queued for
        // the next call.
        for (nfds_t i = 1; i < count; ++i) {
            if ((entries[i].revents & POLLIN) == 0) {
                continue;
            }
            // The listening sockets do not block, so a client that vanished after poll gives an
            // error here instead of holding the call.
            UniqueFd fd(::accept4(entries[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!fd) {
                // The client gave up meanwhile: wait on. Out of descriptors
                // or memory the client stays queued and the socket readable,
                // so pause instead of spinning until the time-out.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // The pause waits on the wake event, so Interrupt cuts it short and the next
                    // poll reports it.
                    pollfd wake{m_wakeEvent.Get(), POLLIN, 0};
                    (void)::poll(&wake, 1, std::min(kAcceptRetryMs, RemainingMs(deadline)));
                }
                continue;
            }
            const bool tcp = i == 2;
            if (tcp) {
                SetNoDelay(fd.Get());
            }
            connection = PipeConnection(std::move(fd), m_mode, tcp && m_mode == PipeMode::Message);
            return {};
        }
        // A socket that stays readable after a failed accept keeps ready above 0, so the time-out
        // test after poll would not be reached; this one ends the loop.
        if (RemainingMs(deadline) == 0) {
            return {PipeResult::TimedOut, "no connection within the time-out"};
        }
    }
}

void MessagePipeServer::Interrupt() {
    if (m_wakeEvent) {
        const std::uint64_t one = 1;
        // The write can only find the counter full when the event is already readable, so its
        // result does not matter. Several interrupts before an Accept count as one.
        [[maybe_unused]] const ssize_t n = ::write(m_wakeEvent.Get(), &one, sizeof one);
    }
}

void MessagePipeServer::Close() {
    if (!m_socketPath.empty()) {
        // Remove the file only while it is still the socket we bound; a newer
        // server may have taken the name over.
        struct stat info {};
        // An inode number is unique only within its device, so both are compared.
        if (::lstat(m_socketPath.c_str(), &info) == 0 && info.st_dev == m_socketDevice &&
            info.st_ino == m_socketInode) {
            ::unlink(m_socketPath.c_str());
        }
        // With the path empty, a second Close, such as the destructor's, leaves the file system
        // alone.
        m_socketPath.clear();
    }
    m_unixSocket.Reset();
    m_tcpSocket.Reset();
    m_wakeEvent.Reset();
    m_tcpPort = 0;
}

} // namespace platform
