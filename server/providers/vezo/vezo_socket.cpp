// The VEZO connection's socket: non-blocking connect, queued sends and the
// framing of received messages.
#include "server/providers/vezo/vezo_socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/host_lookup.h"
#include "base/scoped_lock.h"
#include "base/trace.h"
#include "server/providers/vezo_api/vezo_api.h"

namespace {

// Assembles the value byte by byte, so neither the pointer's alignment nor the host's byte order
// matters: 00 00 01 02 gives 0x0102 = 258. Each byte is widened to unsigned before its shift,
// since a top byte of 0x80 or more would not fit a signed int.
std::uint32_t LoadBigEndian32(const std::uint8_t* bytes) {
    return (static_cast<std::uint32_t>(bytes[0]) << 24) |
           (static_cast<std::uint32_t>(bytes[1]) << 16) |
           (static_cast<std::uint32_t>(bytes[2]) << 8) | static_cast<std::uint32_t>(bytes[3]);
}

// Copies the raw socket address, so that the result outlives the look-up's list and can pass from
// the look-up thread to `StartConnectTo`.
std::vector<std::uint8_t> AddressBytes(const ResolvedAddress& address) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&address.address);
    return {bytes, bytes + address.length};
}

// Leaves the address family open, so IPv4 and IPv6 both qualify; the caller's flags decide whether
// a resolver may be asked.
addrinfo StreamHints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

} // namespace

// A name looked up off the engine thread; the thread holds the state alive
// and the socket only reads it once it is done.
struct CVezoSocket::Lookup {
    // Guards the three fields below, which the look-up thread writes and the engine thread reads.
    std::mutex mutex;
    // Set last, under the mutex; until then `result` and `address` mean nothing.
    bool done = false;
    int result = 0;
    std::vector<std::uint8_t> address;
};

CVezoSocket::CVezoSocket() : m_buffer(std::make_unique<std::uint8_t[]>(kReceiveBufferSize)) {}

// Closes directly, without reporting through `OnClose`: the derived part of the object is already
// gone here.
CVezoSocket::~CVezoSocket() {
    CloseSocket();
}

void CVezoSocket::LogText(int slot, const std::string& text) {
    if ((TraceGetMask() & kTraceCategory) == 0) {
        return;
    }
    // Slot 3 gives "VEZO(3) ", a negative slot just "VEZO ".
    std::string line = slot >= 0 ? "VEZO(" + std::to_string(slot) + ") " : std::string("VEZO ");
    line += text;
    line += '\n';
    TraceCategoryPrintf(kTraceCategory, "%s", line.c_str());
}

// Back to waiting for a bare header: nothing received, and just the header's bytes expected before
// a total length can be known.
void CVezoSocket::ResetFraming() {
    m_nReceived = 0;
    m_nExpected = static_cast<std::int32_t>(kVezoApiHeaderSize);
    m_bHeaderComplete = false;
}

// Can be called in any state, also while connecting. Dropping `m_lookup` does not stop a running
// look-up: its thread holds its own reference and finishes into a state nobody reads any more. The
// byte counters stay as they are until the next `BeginConnect`.
void CVezoSocket::CloseSocket() {
    m_fd.Reset();
    m_bConnecting = false;
    m_lookup.reset();
    ResetFraming();
    m_queued.clear();
    m_nQueuedOffset = 0;
}

bool CVezoSocket::StartConnectTo(const std::vector<std::uint8_t>& address, long& error) {
    sockaddr_storage storage{};
    std::memcpy(&storage, address.data(), std::min(address.size(), sizeof storage));
    // Non-blocking from its creation, so that the connect below returns at once, normally with
    // EINPROGRESS.
    const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return false;
    }
    m_fd.Reset(fd);
    // Small messages go out at once instead of being held back to be merged. A refusal is ignored,
    // as it costs delay and not correctness.
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&storage),
                  static_cast<socklen_t>(address.size())) != 0 &&
        errno != EINPROGRESS) {
        error = errno;
        m_fd.Reset();
        return false;
    }
    return true;
}

// Drops the previous connection first. True means only that the connect is under way;
// `ContinueConnect` must then be called until it stops reporting Pending.
bool CVezoSocket::BeginConnect(const std::string& host, int port, long& error) {
    CloseSocket();
    m_nBytesSent = 0;
    m_nBytesReceived = 0;
    if (port <= 0 || port > 65535 || host.empty()) {
        error = EINVAL;
        return false;
    }
    const std::string service = std::to_string(port);
    std::vector<ResolvedAddress> addresses;
    // With AI_NUMERICHOST no resolver is asked, so this first try cannot wait on the network; it
    // fails for a name, which then takes the threaded path.
    const int numeric =
        LookUpHost(host, service, StreamHints(AI_NUMERICHOST | AI_NUMERICSERV), addresses);
    // Set before a descriptor exists, so that `IsSocketOpen` stays false from the moment the
    // socket is created until the connect has completed.
    m_bConnecting = true;
    if (numeric == 0 && !addresses.empty()) {
        if (!StartConnectTo(AddressBytes(addresses.front()), error)) {
            m_bConnecting = false;
            return false;
        }
        return true;
    }
    // A name: the look-up may wait for a resolver, so it runs aside.
    auto lookup = std::make_shared<Lookup>();
    m_lookup = lookup;
    // The thread captures copies and the shared state but not `this`, so it may outlive both this
    // attempt and the socket object.
    std::thread([lookup, host, service] {
        std::vector<ResolvedAddress> found;
        const int result = LookUpHost(host, service, StreamHints(AI_NUMERICSERV), found);
        const std::scoped_lock lock(lookup->mutex);
        // A look-up that succeeds with an empty list counts as a failure, so a result of 0
        // guarantees an address.
        lookup->result = result != 0 ? result : (found.empty() ? EAI_NONAME : 0);
        if (!found.empty()) {
            lookup->address = AddressBytes(found.front());
        }
        lookup->done = true;
    }).detach();
    return true;
}

bool CVezoSocket::IsLookupPending() const {
    if (!m_lookup) {
        return false;
    }
    const std::scoped_lock lock(m_lookup->mutex);
    return !m_lookup->done;
}

CVezoSocket::ConnectProgress CVezoSocket::ContinueConnect(long& error) {
    // With no connect under way the answer follows from the descriptor alone, and `error` is left
    // untouched.
    if (!m_bConnecting) {
        return m_fd.IsValid() ? ConnectProgress::Connected : ConnectProgress::Failed;
    }
    if (m_lookup) {
        // A second reference keeps the state, and the mutex being held, alive independently of
        // `m_lookup`, which is reset further down.
        const std::shared_ptr<Lookup> lookup = m_lookup;
        int result = 0;
        std::vector<std::uint8_t> address;
        {
            const std::scoped_lock lock(lookup->mutex);
            if (!lookup->done) {
                return ConnectProgress::Pending;
            }
            result = lookup->result;
            address = lookup->address;
        }
        m_lookup.reset();
        if (result != 0) {
            error = EHOSTUNREACH;
            m_bConnecting = false;
            return ConnectProgress::Failed;
        }
        if (!StartConnectTo(address, error)) {
            m_bConnecting = false;
            return ConnectProgress::Failed;
        }
    }
    // A finished connect, good or bad, makes the socket ready; the zero timeout only asks and
    // never waits.
    pollfd watch{m_fd.Get(), POLLOUT, 0};
    const int ready = ::poll(&watch, 1, 0);
    if (ready == 0) {
        return ConnectProgress::Pending;
    }
    // Readiness does not tell success from refusal; SO_ERROR does, with 0 for an established
    // connection.
    int socketError = 0;
    socklen_t size = sizeof socketError;
    if (ready < 0 || ::getsockopt(m_fd.Get(), SOL_SOCKET, SO_ERROR, &socketError, &size) != 0) {
        socketError = errno;
    }
    if (socketError != 0) {
        error = socketError;
        m_fd.Reset();
        m_bConnecting = false;
        return ConnectProgress::Failed;
    }
    m_bConnecting = false;
    ResetFraming();
    return ConnectProgress::Connected;
}

// Sends from the offset on until the queue is empty or the socket takes no more. Both return true,
// as the rest waits for the next service step; false means a broken connection. `m_sendLock` must
// be held.
bool CVezoSocket::FlushQueued() {
    while (m_nQueuedOffset < m_queued.size()) {
        const ssize_t sent = ::send(m_fd.Get(), m_queued.data() + m_nQueuedOffset,
                                    m_queued.size() - m_nQueuedOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            m_nQueuedOffset += static_cast<std::size_t>(sent);
            m_nBytesSent += static_cast<std::uint64_t>(sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // What went out is dropped from the front now and then, so that
            // a peer that never quite catches up does not grow the queue.
            if (m_nQueuedOffset >= kMaxQueuedBytes / 4) {
                m_queued.erase(m_queued.begin(),
                               m_queued.begin() + static_cast<std::ptrdiff_t>(m_nQueuedOffset));
                m_nQueuedOffset = 0;
            }
            return true;
        }
        return false;
    }
    m_queued.clear();
    m_nQueuedOffset = 0;
    return true;
}

bool CVezoSocket::SendApiMessage(const void* message, bool closeOnFailure) {
    const auto* bytes = static_cast<const std::uint8_t*>(message);
    // The message is already in network order, so code, reference and length are read from their
    // wire positions 0, 8 and 20.
    const std::uint32_t code = LoadBigEndian32(bytes);
    const std::uint32_t length = LoadBigEndian32(bytes + 20);
    const char* label = VezoApiMessageLabel(code);
    // The reference's low 32 bits: the slot, or -1.
    const int slot = static_cast<int>(LoadBigEndian32(bytes + 8));
    bool sent = false;
    {
        const ScopedLock lock(m_sendLock);
        if (!IsSocketOpen()) {
            LogText(slot, std::string("Tx: ") + label + ": socket not opened");
        } else {
            LogText(slot, std::string("Tx: ") + label);
            // Only unsent bytes count towards the limit of 1048576: with 1048000 waiting, a
            // message of 576 still fits and one of 577 is refused without a byte of it being
            // queued.
            if (m_queued.size() - m_nQueuedOffset + length <= kMaxQueuedBytes) {
                // Behind output still queued, the message waits its turn whole.
                m_queued.insert(m_queued.end(), bytes, bytes + length);
                sent = FlushQueued();
            }
            if (!sent) {
                LogText(slot, "Tx failed");
            }
        }
    }
    // Closed outside the send lock: the close takes the slot lock, which the
    // receive handler holds while it sends.
    if (!sent && closeOnFailure && IsSocketOpen()) {
        OnClose(EPIPE);
    }
    // Traffic of any kind postpones the keep-alive, whose interval restarts with each successful
    // send.
    if (sent) {
        m_keepAlive.Start(kKeepAliveMs);
    }
    return sent;
}

// The base reaction to a loss; a derived class overrides it to bring its own state back as well.
void CVezoSocket::OnClose(int error) {
    if (error != 0) {
        LogText(-1, "Connection lost");
        CloseSocket();
    }
}

void CVezoSocket::ServiceSocket() {
    if (!IsSocketOpen()) {
        return;
    }
    // Older output goes first. A failed flush ends the step, since `OnClose` may have closed the
    // socket.
    if (HasQueuedOutput()) {
        bool flushed = false;
        {
            const ScopedLock lock(m_sendLock);
            flushed = FlushQueued();
        }
        if (!flushed) {
            LogText(-1, "Tx failed");
            OnClose(EPIPE);
            return;
        }
    }
    OnReceive();
}

void CVezoSocket::OnReceive() {
    // Bounded, so that a peer that floods us cannot hold the engine turn.
    for (int reads = 0; reads < 1024 && IsSocketOpen(); ++reads) {
        // Asks for no more than the current message still lacks, so bytes of the next one stay in
        // the kernel. For a message of 50, one round reads up to 24 bytes and later ones the other
        // 26, behind the header.
        const ssize_t got =
            ::recv(m_fd.Get(), m_buffer.get() + m_nReceived,
                   static_cast<std::size_t>(m_nExpected - m_nReceived), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return;
            }
            OnClose(errno);
            return;
        }
        if (got == 0) {
            // The peer's orderly close loses the connection like any other.
            OnClose(ECONNRESET);
            return;
        }
        m_nReceived += static_cast<std::int32_t>(got);
        m_nBytesReceived += static_cast<std::uint64_t>(got);
        if (m_nReceived < m_nExpected) {
            continue;
        }
        // The header is judged once, when its 24 bytes are in. A message of exactly 24 is complete
        // at that point and falls through; a longer one raises `m_nExpected` and reads on.
        if (!m_bHeaderComplete) {
            const std::uint32_t code = LoadBigEndian32(m_buffer.get());
            const std::uint32_t total = LoadBigEndian32(m_buffer.get() + 20);
            const VezoApiMessageType* type = VezoApiFindType(code);
            // The upper bound keeps later reads inside the buffer. An unknown code passes here if
            // its length is in range, because it can still be skipped as a whole.
            if (total < kVezoApiHeaderSize || total > kReceiveBufferSize ||
                (type != nullptr && total < type->fixedSize)) {
                char text[96];
                std::snprintf(text, sizeof text, "Rx: %08X: total length %u cannot be framed", code,
                              total);
                LogText(-1, text);
                OnClose(EBADMSG);
                return;
            }
            m_nExpected = static_cast<std::int32_t>(total);
            if (m_nReceived < m_nExpected) {
                m_bHeaderComplete = true;
                continue;
            }
        }
        const auto length = static_cast<std::size_t>(m_nReceived);
        // Reset before the message is handed over, so that the handler may close the socket and
        // the next round starts at a header. The buffer's bytes stay valid until the next read.
        ResetFraming();
        if (const std::uint32_t required =
                VezoApiCheckSize(m_buffer.get(), length, VezoApiOrder::Network);
            required != 0) {
            char text[96];
            std::snprintf(text, sizeof text, "Rx: %08X: %zu bytes refused (%u expected), dropped",
                          LoadBigEndian32(m_buffer.get()), length, required);
            LogText(-1, text);
            continue;
        }
        OnApiMessage(m_buffer.get(), length);
    }
}
