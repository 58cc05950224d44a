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

#include "server/mail/mail_client.h"
#include "server/mail/mail_connection.h"

class CMailMessage;

class CPOP3 : public CMailClient {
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
    ~CPOP3() override;

    bool Connect();
    // The number of messages, or -1.
    int GetMessageCount();
    // Reads message `number` whole and parses it into `message` (cleared
    // first); true when it was read.
    bool RetrieveMessage(int number, CMailMessage& message);
    bool DeleteMessage(int number);
    // QUIT, which makes the server apply the deletions.
    bool Disconnect();

    [[nodiscard]] const std::string& GetStatusText() const { return m_statusText; }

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
};
