// CSMTP: delivers CMailMessage and CMIMEMessage objects to one SMTP server
// over one connection: connect (greeting, EHLO, STARTTLS when the server
// offers it, optional AUTH LOGIN), send one message or several, QUIT.
//
// Synchronous on its caller's thread: each operation waits for the server
// through MailServerConnection, one overall deadline an operation and at
// most 10 s a reply, on the process clock. The e-mail provider runs it on a
// worker of its own, never on the engine thread. Cancel may come from any
// other thread. Every operation answers true or false and leaves the error
// text of its first failure and the Winsock number of the socket error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/mail/mail_client.h"
#include "server/mail/mail_connection.h"

class CMailMessage;

class CSMTP : public CMailClient {
public:
    // Trace category of the SMTP and POP3 clients (user trace 4).
    static constexpr std::uint32_t kTraceCategory = 0x80000;
    // Waits: one reply, and the operations as a whole.
    static constexpr std::uint32_t kReplyWaitMs = 10000;
    static constexpr std::uint32_t kConnectMs = 30000;
    static constexpr std::uint32_t kDisconnectMs = 10000;
    // A message gets kConnectMs plus 1 ms for every this many bytes.
    static constexpr std::uint32_t kSendBytesPerMs = 32;
    // What a server may send before a reply ends.
    static constexpr std::size_t kMaxReplyLine = 1000;
    static constexpr std::size_t kMaxReplyLines = 200;

    explicit CSMTP(const char* serverName = nullptr, int port = 25);
    ~CSMTP() override;

    bool Connect();
    bool SendMessage(CMailMessage* message);
    bool Disconnect();

    [[nodiscard]] const std::string& GetErrorText() const { return m_errorText; }
    [[nodiscard]] int GetLastError() const { return m_lastError; }
    [[nodiscard]] int GetLastReplyCode() const { return m_lastReplyCode; }

    // The body with every line that begins with "." given one more "."
    // (RFC 5321 4.5.2).
    [[nodiscard]] static std::string BuildStuffedBody(std::string_view body);

protected:
    virtual bool PrepareMessage(CMailMessage* message);
    virtual bool TransmitMessage(CMailMessage* message);

private:
    enum class LineKind { Plain, Secret };
    enum class TimeoutText { ReceiveError, NoResponse };

    bool SendLine(std::string_view text, LineKind kind = LineKind::Plain);
    // Waits for the reply with `expected`; replies with 250 (and with
    // `alsoSkipped`, when not 0) that come first are passed over.
    bool GetResponse(int expected, int alsoSkipped = 0,
                     TimeoutText timeoutText = TimeoutText::ReceiveError);
    // One line of the server, without its CR LF; false with the error set.
    bool ReadLine(std::string& line, const mail::Deadline& deadline, TimeoutText timeoutText);
    bool Greet();
    bool SayHello();
    bool StartTls();
    bool Login();
    void SetError(std::string text);
    void SetErrorFromIo(mail::IoStatus status, const char* format, TimeoutText timeoutText);
    // A broken connection (closed, timed out, out of step): closed here, so
    // the next mail starts on a fresh one.
    void DropConnection();
    void TraceReceived(std::string_view bytes) const;

    int m_lastError = 0;
    std::string m_errorText;
    int m_lastReplyCode = 0;
    // The lines of the last reply that matched, for the EHLO keywords.
    std::vector<std::string> m_replyLines;
    std::string m_maskedPassword;
};

// The EHLO name of a local host name: "_" and blanks become "-".
[[nodiscard]] std::string MakeHeloName(std::string hostName);
