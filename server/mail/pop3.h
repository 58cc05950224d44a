// CPOP3: the reading side of mail. Logs in to one POP3 mailbox (RFC 1939),
// counts, retrieves and deletes messages, and hands each retrieved message
// to CMailMessage's received-mail parser.
//
// STLS (RFC 2595) is used whenever the server's CAPA lists it, the
// certificate and host name checked as for SMTP; a server without STLS is
// served in clear and IsClearText tells the caller, which warns. A mail
// above kMaxMessageBytes is refused and its connection closed, so memory
// stays bounded whatever the server sends.
//
// Synchronous on its caller's thread, never the engine's: every wait goes
// through MailServerConnection, at most 10 s a reply on the process clock,
// each operation within its own deadline. Cancel may come from any other
// thread. Not re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/mail/mail_connection.h"

class CMailMessage;

class CPOP3 {
public:
    // Trace category of the mail clients (user trace 4).
    static constexpr std::uint32_t kTraceCategory = 0x80000;
    static constexpr std::size_t kTraceCut = 2000;
    static constexpr std::uint32_t kReplyWaitMs = 10000;
    static constexpr std::uint32_t kConnectMs = 30000;
    // A retrieval may take this long in all, a stalled one 10 s at most.
    static constexpr std::uint32_t kRetrieveMs = 300000;
    static constexpr std::size_t kMaxMessageBytes = 10U * 1024U * 1024U;
    // A status or CAPA line longer than this is no POP3 (RFC 1939: 512).
    static constexpr std::size_t kMaxReplyLine = 1000;
    static constexpr std::size_t kMaxCapaLines = 100;

    // The operations whose reply is checked, in the order of their texts.
    enum Operation : int {
        kGreeting = 0,
        kUser = 1,
        kPass = 2,
        kStat = 3,
        kRetr = 4,
        kDele = 5,
        kQuit = 6,
    };
    [[nodiscard]] static const char* OperationText(int operation);

    explicit CPOP3(const char* serverName = nullptr, int port = 110, const char* userName = nullptr,
                   const char* password = nullptr);
    CPOP3(const CPOP3&) = delete;
    CPOP3& operator=(const CPOP3&) = delete;
    virtual ~CPOP3();

    // A null name changes nothing.
    void SetServer(const char* serverName, int port);
    // Nothing changes when either is null.
    void SetLogin(const char* userName, const char* password);
    // The CA certificates an STLS server's certificate is checked against;
    // empty: the system's CA store.
    void SetCAFile(std::string path) { m_caFile = std::move(path); }

    bool Connect();
    // The number of messages, or -1.
    int GetMessageCount();
    // Reads message `number` whole and parses it into `message` (cleared
    // first); true when it was read.
    bool RetrieveMessage(int number, CMailMessage& message);
    bool DeleteMessage(int number);
    // QUIT, which makes the server apply the deletions.
    bool Disconnect();
    // From any thread: ends the wait in progress.
    void Cancel();

    [[nodiscard]] const std::string& GetStatusText() const { return m_statusText; }
    [[nodiscard]] const std::string& GetReplyText() const { return m_replyText; }
    [[nodiscard]] bool IsConnected() const { return m_connected; }
    // Logged in without TLS (the server offered no STLS): the password went
    // in clear.
    [[nodiscard]] bool IsClearText() const { return m_connected && !m_connection.IsTls(); }

private:
    enum class LineKind { Plain, Secret };

    bool SendLine(std::string_view text, LineKind kind = LineKind::Plain);
    // Receives what arrives within the reply wait into the pending bytes:
    // the count, 0 when the peer closed, -1 when nothing came or it failed.
    int WaitForData(const mail::Deadline& deadline);
    // One line of the server without its CR LF; false with the status set.
    bool ReadLine(std::string& line);
    // Reads the status line; false with the operation's text on "-ERR" (any
    // case) or an empty line, or with the socket's status.
    bool CheckResponse(int operation);
    // CAPA, then STLS and the handshake when the server lists it.
    bool NegotiateTls();
    void SetSocketStatus(mail::IoStatus status);
    void DropConnection();
    void TraceReceived(std::string_view bytes) const;

    std::string m_statusText = "OK";
    std::string m_replyText;
    bool m_connected = false;
    int m_port = 110;
    std::string m_serverName;
    std::string m_userName;
    std::string m_password;
    std::string m_caFile;
    mail::MailServerConnection m_connection;
    // Bytes received and not yet taken.
    std::string m_received;
    const mail::Deadline* m_operation = nullptr;
};
