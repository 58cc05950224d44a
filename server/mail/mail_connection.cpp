// The mail connection: non-blocking sockets, poll in short slices so that a
// deadline on the test's clock ends a wait soon after the test moves it, and
// OpenSSL driven over the same non-blocking socket.
#include "server/mail/mail_connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/host_lookup.h"
#include "server/mail/winsock_error.h"

namespace mail {

namespace {

// A wait looks at its deadline at least this often: the deadline runs on a
// clock that tests move, which no poll can wait for.
constexpr int kPollSliceMs = 20;

// OpenSSL handles must be released by the library's own free functions; these deleters let
// unique_ptr do it on every return path.
struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// inet_pton takes only complete numeric addresses, so a DNS name fails both parses. StartTls
// checks the certificate differently for the two kinds.
bool IsIpAddress(const std::string& host) {
    in6_addr address6{};
    in_addr address4{};
    return inet_pton(AF_INET, host.c_str(), &address4) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address6) == 1;
}

// Empties the thread's OpenSSL error queue, oldest entry first, joined by "; ". The result is
// empty when nothing was queued, which TlsFailure covers with a text of its own.
std::string OpenSslErrorText() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text;
}

// For EAI_SYSTEM the reason lies in errno, so this has to run before any call that may change
// errno.
int WinsockFromResolver(int result) {
    switch (result) {
    case EAI_AGAIN:
        return 11002;
    case EAI_SYSTEM:
        return WinsockErrorFromErrno(errno);
    case EAI_MEMORY:
        return 10055;
    default:
        return kWsaHostNotFound;
    }
}

} // namespace

// `established` stays false during the handshake, when the object already exists: until then IsTls
// says no and Close sends no TLS goodbye.
struct MailServerConnection::Tls {
    std::unique_ptr<SSL_CTX, SslContextFree> context;
    std::unique_ptr<SSL, SslFree> ssl;
    bool established = false;
};

MailServerConnection::MailServerConnection() = default;

MailServerConnection::~MailServerConnection() {
    Close();
}

bool MailServerConnection::IsTls() const {
    return m_tls != nullptr && m_tls->established;
}

void MailServerConnection::SetSystemError(int error) {
    m_lastError = WinsockErrorFromErrno(error);
}

// The flag is set before the event is signalled, so a wait that wakes finds it. The mutex keeps
// Close and Connect from closing the event's descriptor during the write.
void MailServerConnection::Cancel() {
    m_cancelled.store(true);
    const std::scoped_lock lock(m_cancelMutex);
    if (m_cancelEvent.IsValid()) {
        // An eventfd takes exactly 8 bytes. Nothing reads the count back, so the event stays
        // readable until Close or Connect replaces it. A failed write can be ignored: the flag is
        // seen after the current poll slice.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_cancelEvent.Get(), &one, sizeof one);
    }
}

void MailServerConnection::Close() {
    if (m_tls != nullptr && m_tls->ssl != nullptr && m_tls->established) {
        // Offered once on the non-blocking socket; the server's answer is
        // not awaited, the connection ends either way.
        SSL_shutdown(m_tls->ssl.get());
    }
    // The SSL object goes before the socket whose descriptor it uses. The descriptor itself
    // belongs to m_socket, not to OpenSSL.
    m_tls.reset();
    m_socket.Reset();
    const std::scoped_lock lock(m_cancelMutex);
    m_cancelEvent.Reset();
}

// Waits until the socket is worth another try. Cancel is checked before the deadline, so it wins
// when both hold. Every result but Ok leaves its reason in m_lastError.
IoStatus MailServerConnection::WaitFor(Want want, const Deadline& deadline) {
    for (;;) {
        if (IsCancelled()) {
            m_lastError = kWsaeIntr;
            return IoStatus::Cancelled;
        }
        if (deadline.IsExpired()) {
            m_lastError = kWsaeTimedOut;
            return IoStatus::TimedOut;
        }
        // The event is read here without the mutex because only the caller's thread replaces it;
        // the mutex is for Cancel on other threads.
        pollfd fds[2] = {
            {m_socket.Get(), static_cast<short>(want == Want::Read ? POLLIN : POLLOUT), 0},
            {m_cancelEvent.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, kPollSliceMs);
        if (ready < 0) {
            // A signal leads back to the checks at the top, so repeated signals cannot stretch the
            // wait past its deadline.
            if (errno == EINTR) {
                continue;
            }
            SetSystemError(errno);
            return IoStatus::Failed;
        }
        // Looked at before the socket, so a cancel wins over data that arrived in the same slice.
        if ((fds[1].revents & POLLIN) != 0 || IsCancelled()) {
            m_lastError = kWsaeIntr;
            return IoStatus::Cancelled;
        }
        if (fds[0].revents != 0) {
            // Readiness, hang-up or error: the next call tells which.
            return IoStatus::Ok;
        }
    }
}

// Tries the resolved addresses in order until one connects, all under the one deadline. When all
// fail, m_lastError holds the reason of the last one tried.
ConnectStatus MailServerConnection::Connect(const std::string& host, std::uint16_t port,
                                            const Deadline& deadline) {
    Close();
    m_lastError = 0;
    m_tlsError.clear();
    // Cleared for the new connection: a Cancel made before this point does not count against it.
    m_cancelled.store(false);
    {
        const std::scoped_lock lock(m_cancelMutex);
        // Non-blocking, so that the write in Cancel cannot hold up the thread that calls it.
        m_cancelEvent.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_cancelEvent.IsValid()) {
            SetSystemError(errno);
            return ConnectStatus::SocketFailed;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    const std::string service = std::to_string(port);
    std::vector<ResolvedAddress> found;
    const int resolved = LookUpHost(host, service, hints, found);
    if (resolved != 0) {
        // Translated before Close, whose system calls could overwrite the errno that EAI_SYSTEM
        // refers to.
        m_lastError = WinsockFromResolver(resolved);
        Close();
        return ConnectStatus::ConnectFailed;
    }
    // Tells a host that could not be reached from a system that gave no socket for any address.
    bool socketMade = false;
    for (const ResolvedAddress& entry : found) {
        const ResolvedAddress* address = &entry;
        platform::UniqueFd fd(::socket(
            address->family, address->socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->protocol));
        if (!fd.IsValid()) {
            SetSystemError(errno);
            continue;
        }
        socketMade = true;
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address->address),
                      address->length) != 0) {
            // EINPROGRESS is the normal answer of a non-blocking connect; other errors end this
            // address only, and `fd` closes its socket on the way to the next.
            if (errno != EINPROGRESS) {
                SetSystemError(errno);
                continue;
            }
            // Lent to m_socket because WaitFor polls that member, then taken back so that a failed
            // attempt is closed with `fd`.
            m_socket = std::move(fd);
            const IoStatus waited = WaitFor(Want::Write, deadline);
            fd = std::move(m_socket);
            // These two end the whole call, not just this address: the deadline and the cancel
            // apply to all addresses together.
            if (waited == IoStatus::Cancelled || waited == IoStatus::TimedOut) {
                Close();
                return waited == IoStatus::Cancelled ? ConnectStatus::Cancelled
                                                     : ConnectStatus::TimedOut;
            }
            // Writable only means that the attempt has ended; SO_ERROR tells how, with 0 for
            // connected and, for example, ECONNREFUSED for a refusal.
            int error = 0;
            socklen_t length = sizeof error;
            if (waited != IoStatus::Ok ||
                ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                SetSystemError(errno);
                continue;
            }
            if (error != 0) {
                SetSystemError(error);
                continue;
            }
        }
        m_socket = std::move(fd);
        // Drops the error an earlier address may have left.
        m_lastError = 0;
        return ConnectStatus::Ok;
    }
    Close();
    return socketMade ? ConnectStatus::ConnectFailed : ConnectStatus::SocketFailed;
}

// Sorts a failed OpenSSL call into a peer that went away (Closed), a socket error (Failed with
// m_lastError) or a TLS error (Failed with m_tlsError). It reads errno, so nothing that changes
// errno may run between the SSL call and this one.
IoStatus MailServerConnection::TlsFailure(int sslResult, int sslError) {
    if (sslError == SSL_ERROR_ZERO_RETURN ||
        (sslError == SSL_ERROR_SYSCALL &&
         (sslResult == 0 || errno == 0 || errno == ECONNRESET || errno == EPIPE))) {
        ERR_clear_error();
        m_lastError = kWsaeConnAborted;
        return IoStatus::Closed;
    }
    if (sslError == SSL_ERROR_SYSCALL) {
        SetSystemError(errno);
        ERR_clear_error();
        return IoStatus::Failed;
    }
    // Zero here says that the reason is in m_tlsError and not in a socket error code.
    m_lastError = 0;
    m_tlsError = OpenSslErrorText();
    if (m_tlsError.empty()) {
        m_tlsError = "TLS error " + std::to_string(sslError);
    }
    return IoStatus::Failed;
}

// Sends everything or fails. `bytes` shrinks by what was accepted: if 4 of 10 bytes go out, the
// next round offers the last 6. After a failure part of the data may be out already, and the count
// is not reported.
IoStatus MailServerConnection::SendAll(std::string_view bytes, const Deadline& deadline) {
    if (!m_socket.IsValid()) {
        m_lastError = kWsaeNotConn;
        return IoStatus::Failed;
    }
    while (!bytes.empty()) {
        if (IsCancelled()) {
            m_lastError = kWsaeIntr;
            return IoStatus::Cancelled;
        }
        if (IsTls()) {
            std::size_t written = 0;
            // SSL_get_error also consults the thread's error queue, so an entry left by an earlier
            // call would make this result look like a failure.
            ERR_clear_error();
            const int result = SSL_write_ex(m_tls->ssl.get(), bytes.data(), bytes.size(), &written);
            if (result == 1) {
                bytes.remove_prefix(written);
                continue;
            }
            const int error = SSL_get_error(m_tls->ssl.get(), result);
            // TLS may have to read before it can write, for instance during a key update, so the
            // wait follows what OpenSSL asks for and not the direction of the call.
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                const IoStatus waited =
                    WaitFor(error == SSL_ERROR_WANT_READ ? Want::Read : Want::Write, deadline);
                if (waited != IoStatus::Ok) {
                    return waited;
                }
                continue;
            }
            return TlsFailure(result, error);
        }
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; without it SIGPIPE would
        // by default end the process.
        const ssize_t sent = ::send(m_socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const IoStatus waited = WaitFor(Want::Write, deadline);
            if (waited != IoStatus::Ok) {
                return waited;
            }
            continue;
        }
        if (errno == EPIPE || errno == ECONNRESET) {
            m_lastError = kWsaeConnAborted;
            return IoStatus::Closed;
        }
        SetSystemError(errno);
        return IoStatus::Failed;
    }
    return IoStatus::Ok;
}

// Returns as soon as some bytes are there and does not try to fill the buffer. `received` is above
// 0 only with Ok; a server that closes gives Closed.
IoStatus MailServerConnection::Receive(char* buffer, std::size_t capacity, std::size_t& received,
                                       const Deadline& deadline) {
    received = 0;
    if (!m_socket.IsValid()) {
        m_lastError = kWsaeNotConn;
        return IoStatus::Failed;
    }
    for (;;) {
        if (IsCancelled()) {
            m_lastError = kWsaeIntr;
            return IoStatus::Cancelled;
        }
        if (IsTls()) {
            ERR_clear_error();
            // Read first, wait after: OpenSSL may hold decrypted bytes from an earlier record,
            // which poll on the socket cannot see.
            const int result = SSL_read_ex(m_tls->ssl.get(), buffer, capacity, &received);
            if (result == 1) {
                return IoStatus::Ok;
            }
            const int error = SSL_get_error(m_tls->ssl.get(), result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                const IoStatus waited =
                    WaitFor(error == SSL_ERROR_WANT_READ ? Want::Read : Want::Write, deadline);
                if (waited != IoStatus::Ok) {
                    return waited;
                }
                continue;
            }
            return TlsFailure(result, error);
        }
        const ssize_t got = ::recv(m_socket.Get(), buffer, capacity, 0);
        if (got > 0) {
            received = static_cast<std::size_t>(got);
            return IoStatus::Ok;
        }
        // An orderly close sets no errno, so it must be handled before the errno checks below.
        if (got == 0) {
            m_lastError = kWsaeConnAborted;
            return IoStatus::Closed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const IoStatus waited = WaitFor(Want::Read, deadline);
            if (waited != IoStatus::Ok) {
                return waited;
            }
            continue;
        }
        if (errno == ECONNRESET) {
            // The provider reads a reset like a close: the server went.
            m_lastError = kWsaeConnAborted;
            return IoStatus::Closed;
        }
        SetSystemError(errno);
        return IoStatus::Failed;
    }
}

// Turns the connected socket into a TLS one. `host` is the name the certificate must carry, so it
// should be the name the caller meant to reach, not one found by the lookup.
IoStatus MailServerConnection::StartTls(const std::string& host, const std::string& caFile,
                                        const Deadline& deadline) {
    m_tlsError.clear();
    if (!m_socket.IsValid()) {
        m_lastError = kWsaeNotConn;
        return IoStatus::Failed;
    }
    // Built in a local, so a failure during the setup leaves m_tls untouched.
    auto tls = std::make_unique<Tls>();
    ERR_clear_error();
    tls->context.reset(SSL_CTX_new(TLS_client_method()));
    if (tls->context == nullptr) {
        m_lastError = 0;
        m_tlsError = OpenSslErrorText();
        return IoStatus::Failed;
    }
    SSL_CTX* context = tls->context.get();
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // An OpenSSL client by default goes on when the certificate does not verify; with this flag
    // the handshake fails.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Partial writes let SSL_write_ex return with part of the data taken, which SendAll counts
    // off. The other mode allows a repeated write from a different buffer address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const int loaded = caFile.empty()
                           ? SSL_CTX_set_default_verify_paths(context)
                           : SSL_CTX_load_verify_locations(context, caFile.c_str(), nullptr);
    if (loaded != 1) {
        m_lastError = 0;
        m_tlsError = caFile.empty() ? "the system's CA store cannot be read"
                                    : "the CA file " + caFile + " cannot be read";
        // The text above replaces OpenSSL's own entries, which must not linger for a later call.
        ERR_clear_error();
        return IoStatus::Failed;
    }
    tls->ssl.reset(SSL_new(context));
    SSL* ssl = tls->ssl.get();
    if (ssl == nullptr || SSL_set_fd(ssl, m_socket.Get()) != 1) {
        m_lastError = 0;
        m_tlsError = OpenSslErrorText();
        return IoStatus::Failed;
    }
    X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl);
    // Certificates list IP addresses and DNS names separately, so each needs its own check. The
    // server name extension is set only for names, as it does not allow IP addresses.
    if (IsIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str());
    } else {
        // A star may stand for a whole label, as in "*.", but not for part of one, as in "mx*.".
        X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(ssl, host.c_str());
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }
    // Only the ownership moves; `ssl` still points to the same object.
    m_tls = std::move(tls);
    for (;;) {
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        if (result == 1) {
            // From here on SendAll and Receive go through TLS.
            m_tls->established = true;
            return IoStatus::Ok;
        }
        const int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            const IoStatus waited =
                WaitFor(error == SSL_ERROR_WANT_READ ? Want::Read : Want::Write, deadline);
            if (waited != IoStatus::Ok) {
                return waited;
            }
            continue;
        }
        // A rejected certificate reaches SSL_get_error as a general TLS error. The verify result
        // names the cause, such as an expired certificate, and replaces whatever TlsFailure
        // stored, with Failed as the status even where it said Closed.
        const long verified = SSL_get_verify_result(ssl);
        IoStatus status = TlsFailure(result, error);
        if (verified != X509_V_OK) {
            m_tlsError = X509_verify_cert_error_string(verified);
            m_lastError = 0;
            status = IoStatus::Failed;
        }
        return status;
    }
}

} // namespace mail
