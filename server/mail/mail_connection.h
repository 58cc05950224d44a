// One TCP connection of a mail client to its server (SMTP now, POP3 later):
// POSIX sockets without blocking calls, every wait a poll on this socket and
// on a cancel event, bounded by a deadline on the process clock, and
// optionally TLS through OpenSSL with the server's certificate and host name
// checked. It owns its descriptors; nothing here waits without a bound, and
// nothing dispatches other work while it waits.
//
// Thread contract: one thread (the owner's) runs every operation; Cancel
// alone may come from any other thread. Cancel ends a wait at once; the
// descriptors are closed on the owner's thread as the cancelled call
// returns (or at the owner's next call when none was running), so no
// descriptor is ever closed under a thread that still uses it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "comm/timeout.h"
#include "platform/unique_fd.h"

namespace mail {

// The deadline of a wait, on Tambrel's clock (which tests move): its own
// span, and the operation's deadline around it when there is one.
class Deadline {
public:
    explicit Deadline(std::uint32_t milliseconds) { m_own.Start(milliseconds); }
    Deadline(std::uint32_t milliseconds, const Deadline& outer) : m_outer(&outer) {
        m_own.Start(milliseconds);
    }
    [[nodiscard]] bool IsExpired() const {
        return m_own.IsExpired() || (m_outer != nullptr && m_outer->IsExpired());
    }

private:
    CTimeout m_own;
    const Deadline* m_outer = nullptr;
};

enum class IoStatus {
    Ok,
    Closed,    // the server closed or reset the connection
    TimedOut,  // the deadline passed first
    Cancelled, // Cancel came
    Failed,    // a socket or TLS error; LastError and ErrorText tell
};

enum class ConnectStatus { Ok, SocketFailed, ConnectFailed, TimedOut, Cancelled };

class MailServerConnection {
public:
    MailServerConnection();
    MailServerConnection(const MailServerConnection&) = delete;
    MailServerConnection& operator=(const MailServerConnection&) = delete;
    ~MailServerConnection();

    // Resolves `host` and connects to the first of its addresses that
    // answers. A connection still open is closed first.
    [[nodiscard]] ConnectStatus Connect(const std::string& host, std::uint16_t port,
                                        const Deadline& deadline);
    // Sends every byte; Ok only when all went.
    [[nodiscard]] IoStatus SendAll(std::string_view bytes, const Deadline& deadline);
    // Waits for bytes and takes what is there, at most `capacity`.
    [[nodiscard]] IoStatus Receive(char* buffer, std::size_t capacity, std::size_t& received,
                                   const Deadline& deadline);
    // The TLS handshake on the open connection: the certificate is checked
    // against the system's CA store, or against `caFile` when it is not
    // empty, and must name `host` (a DNS name or an IP address).
    [[nodiscard]] IoStatus StartTls(const std::string& host, const std::string& caFile,
                                    const Deadline& deadline);
    // Closes the connection (a TLS close notify is offered, not awaited).
    void Close();
    // From any thread: ends the wait in progress, and every later call until
    // the next Connect fails as cancelled.
    void Cancel();

    [[nodiscard]] bool IsOpen() const { return m_socket.IsValid(); }
    [[nodiscard]] bool IsTls() const;
    // The Winsock number of the last failure (0 when none or when the failure
    // was no socket error, as a bad certificate).
    [[nodiscard]] int LastError() const { return m_lastError; }
    // Why the last TLS step failed, in words.
    [[nodiscard]] const std::string& TlsErrorText() const { return m_tlsError; }

private:
    struct Tls;
    enum class Want { Read, Write };

    [[nodiscard]] IoStatus WaitFor(Want want, const Deadline& deadline);
    [[nodiscard]] IoStatus TlsFailure(int sslResult, int sslError);
    [[nodiscard]] bool IsCancelled() const { return m_cancelled.load(); }
    void SetSystemError(int error);

    platform::UniqueFd m_socket;
    std::unique_ptr<Tls> m_tls;
    int m_lastError = 0;
    std::string m_tlsError;

    // Guards the cancel event's lifetime against Cancel from another thread.
    std::mutex m_cancelMutex;
    platform::UniqueFd m_cancelEvent;
    std::atomic<bool> m_cancelled{false};
};

} // namespace mail
