// The SMTP client: RFC 5321 with STARTTLS (RFC 3207) and AUTH LOGIN. Replies
// are read line by line from a buffer that spans reads, so a reply split by
// the network or by the server's writes is read on; every reply line and
// every reply is bounded, so a broken server costs neither memory nor time.
#include "server/mail/smtp.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cstdio>

#include "base/trace.h"
#include "server/mail/base64.h"
#include "server/mail/mail_message.h"
#include "server/mail/mime_message.h"
#include "server/mail/winsock_error.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The first `count` characters (code points) of a UTF-8 text.
std::string_view FirstCharacters(std::string_view text, std::size_t count) {
    std::size_t position = 0;
    std::size_t characters = 0;
    while (position < text.size()) {
        // A byte of the form 10xxxxxx continues a character, so the count goes up on other bytes
        // and the cut falls before a lead byte: the first character of C3 A9 41 is the two bytes
        // C3 A9.
        if ((static_cast<unsigned char>(text[position]) & 0xC0) != 0x80) {
            if (characters == count) {
                break;
            }
            ++characters;
        }
        ++position;
    }
    return text.substr(0, position);
}

std::size_t CharacterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

bool TraceOn() {
    return (TraceGetMask() & CSMTP::kTraceCategory) == CSMTP::kTraceCategory;
}

// The reply code of a line after RFC 5321 4.2: three digits, then a blank,
// a "-" or the end. 0 when the line is none.
int ReplyCode(std::string_view line, bool& continued) {
    continued = false;
    // The first digit is 2 to 5, so codes run from 200 to 599. "250-SIZE" gives 250 with continued
    // set, "250" alone gives 250 without it, and "2500" gives 0 because a digit follows the code.
    if (line.size() < 3 || line[0] < '2' || line[0] > '5' || line[1] < '0' || line[1] > '9' ||
        line[2] < '0' || line[2] > '9') {
        return 0;
    }
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') {
        return 0;
    }
    continued = line.size() > 3 && line[3] == '-';
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

std::string FormatCode(const char* format, int code) {
    std::array<char, 128> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, code);
    return buffer.data();
}

// keyword has to be given in upper case, because only the server's word is raised before the
// comparison.
bool HasKeyword(const std::vector<std::string>& lines, std::string_view keyword) {
    // Each EHLO line after the first is "250-KEYWORD params" or "250 KEYWORD".
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // The min keeps substr from throwing on a line of just three digits, which gives an empty
        // word.
        std::string_view word =
            std::string_view(lines[i]).substr(std::min<std::size_t>(4, lines[i].size()));
        word = word.substr(0, word.find(' '));
        if (word.size() == keyword.size() &&
            std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == b;
            })) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string MakeHeloName(std::string hostName) {
    std::replace(hostName.begin(), hostName.end(), '_', '-');
    std::replace(hostName.begin(), hostName.end(), ' ', '-');
    return hostName;
}

CSMTP::CSMTP(const char* serverName, int port) : CMailClient(serverName, port) {}

CSMTP::~CSMTP() {
    Disconnect();
}

// The first error is kept, since a later one, such as that of a QUIT that fails too, would hide
// the cause. Code that wants a later text to count has to clear m_errorText first, as SayHello
// does.
void CSMTP::SetError(std::string text) {
    if (m_errorText.empty()) {
        m_errorText = std::move(text);
    }
}

// Turns an I/O status into m_lastError and the error text; format has to hold one %d for the code.
// The connection's own code is taken first and replaced when the server closed. A timeout reads as
// silence of the server or as an error with its code, as the caller chooses.
void CSMTP::SetErrorFromIo(mail::IoStatus status, const char* format, TimeoutText timeoutText) {
    m_lastError = m_connection.LastError();
    switch (status) {
    case mail::IoStatus::Closed:
        m_lastError = mail::kWsaeConnAborted;
        SetError("Connection closed by server");
        break;
    case mail::IoStatus::Cancelled:
        SetError("Cancelled");
        break;
    case mail::IoStatus::TimedOut:
        SetError(timeoutText == TimeoutText::NoResponse ? "Server didn't respond"
                                                        : FormatCode(format, m_lastError));
        break;
    case mail::IoStatus::Failed:
        if (!m_connection.TlsErrorText().empty()) {
            SetError("TLS error: " + m_connection.TlsErrorText());
        } else {
            SetError(FormatCode(format, m_lastError));
        }
        break;
    case mail::IoStatus::Ok:
        break;
    }
}

// The error text and code are left alone, so the reason stays readable once the connection is
// gone. Unread bytes are cleared, or they would count as replies in the next session.
void CSMTP::DropConnection() {
    m_connection.Close();
    m_received.clear();
    m_connected = false;
}

// Sends text exactly as given, so the caller supplies the CR LF; TransmitMessage passes the whole
// header and body through here as well. A failed send drops the connection, since part of the text
// may already be out.
bool CSMTP::SendLine(std::string_view text, LineKind kind) {
    if (TraceOn()) {
        if (kind == LineKind::Secret) {
            TraceCategoryPrintf(kTraceCategory, "SMTP TX(%d): ****\n",
                                static_cast<int>(CharacterCount(text)));
        } else {
            const std::string shown =
                MaskTraceSecrets(FirstCharacters(text, 1000), {m_password, m_maskedPassword});
            TraceCategoryPrintf(kTraceCategory, "SMTP TX(%d): %s\n",
                                static_cast<int>(CharacterCount(text)), shown.c_str());
        }
    }
    // m_operation points to the running operation's deadline and is null between operations, so a
    // call from outside one fails here.
    if (m_operation == nullptr || !m_connection.IsOpen()) {
        m_lastError = mail::kWsaeNotConn;
        SetError(FormatCode("Socket Send Error (%d)", m_lastError));
        return false;
    }
    const mail::IoStatus status = m_connection.SendAll(text, *m_operation);
    if (status != mail::IoStatus::Ok) {
        SetErrorFromIo(status, "Socket Send Error (%d)", TimeoutText::ReceiveError);
        DropConnection();
        return false;
    }
    return true;
}

void CSMTP::TraceReceived(std::string_view bytes) const {
    if (!TraceOn()) {
        return;
    }
    const std::string shown =
        MaskTraceSecrets(FirstCharacters(bytes, 200), {m_password, m_maskedPassword});
    TraceCategoryPrintf(kTraceCategory, "SMTP RX(%d): %s\n",
                        static_cast<int>(CharacterCount(bytes)), shown.c_str());
}

// Takes one line off the front of m_received and receives more only while no complete line is
// there; what follows the line stays for the next call. Each failure drops the connection.
bool CSMTP::ReadLine(std::string& line, const mail::Deadline& deadline, TimeoutText timeoutText) {
    for (;;) {
        const std::size_t end = m_received.find('\n');
        if (end != std::string::npos) {
            const std::size_t length = end > 0 && m_received[end - 1] == '\r' ? end - 1 : end;
            if (length > kMaxReplyLine) {
                break;
            }
            line.assign(m_received, 0, length);
            m_received.erase(0, end + 1);
            return true;
        }
        // The one byte extra is room for the CR of a line of full length whose LF has not arrived
        // yet.
        if (m_received.size() > kMaxReplyLine + 1) {
            break;
        }
        std::array<char, 1024> buffer{};
        std::size_t received = 0;
        const mail::IoStatus status =
            m_connection.Receive(buffer.data(), buffer.size(), received, deadline);
        if (status != mail::IoStatus::Ok) {
            SetErrorFromIo(status, "Socket Receive Error (%d)", timeoutText);
            DropConnection();
            return false;
        }
        const std::string_view bytes(buffer.data(), received);
        TraceReceived(bytes);
        m_received.append(bytes);
    }
    m_lastError = 0;
    SetError("Reply line too long");
    DropConnection();
    return false;
}

// Reads until a whole reply ends with the expected code, and then m_replyLines holds its lines.
// Another reply gives false but leaves the connection open, which SayHello and TransmitMessage
// build on; a read failure or a malformed reply closes it.
bool CSMTP::GetResponse(int expected, int alsoSkipped, TimeoutText timeoutText) {
    m_lastReplyCode = 0;
    m_replyLines.clear();
    if (m_operation == nullptr || !m_connection.IsOpen()) {
        m_lastError = mail::kWsaeNotConn;
        SetError(FormatCode("Socket Receive Error (%d)", m_lastError));
        return false;
    }
    // One deadline covers the whole wait, skipped replies included, so it does not start again
    // with each line.
    const mail::Deadline deadline(kReplyWaitMs, *m_operation);
    std::vector<std::string> lines;
    std::size_t linesRead = 0;
    std::string line;
    for (;;) {
        if (!ReadLine(line, deadline, timeoutText)) {
            return false;
        }
        // Empty lines and the lines of skipped replies count too, so the loop ends even when no
        // final reply ever comes.
        if (++linesRead > kMaxReplyLines) {
            m_lastError = 0;
            SetError("Reply too long");
            DropConnection();
            return false;
        }
        if (line.empty()) {
            continue;
        }
        bool continued = false;
        const int code = ReplyCode(line, continued);
        if (code == 0) {
            m_lastError = 0;
            SetError("Invalid reply from server: " + std::string(FirstCharacters(line, 200)));
            DropConnection();
            return false;
        }
        m_lastReplyCode = code;
        lines.push_back(line);
        if (continued) {
            continue;
        }
        // The reply ends here.
        if (code == expected) {
            // The last line has the expected code, so the search finds at least that one and first
            // can be dereferenced.
            const auto first = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                bool more = false;
                return ReplyCode(l, more) == expected;
            });
            m_replyText = *first;
            m_replyLines = std::move(lines);
            return true;
        }
        // While waiting for 354, say, a 250 is dropped and reading goes on; a code that is not
        // skipped is the server's answer and ends the wait.
        if (code == 250 || (alsoSkipped != 0 && code == alsoSkipped)) {
            // A late reply to an earlier command or a late greeting line.
            lines.clear();
            continue;
        }
        std::string text;
        for (const std::string& l : lines) {
            text += text.empty() ? "" : "\r\n";
            text += l;
        }
        m_replyText = text;
        m_lastError = 0;
        SetError(text);
        return false;
    }
}

bool CSMTP::Greet() {
    if (GetResponse(220, 0, TimeoutText::NoResponse)) {
        return true;
    }
    // A greeting other than 220 (554: no service here) ends the session.
    if (m_connection.IsOpen()) {
        SendLine("QUIT\r\n");
    }
    return false;
}

bool CSMTP::SayHello() {
    std::array<char, 256> buffer{};
    // The buffer is zeroed and its last byte is not offered to gethostname, so the name ends in a
    // zero even when it is cut.
    std::string host = ::gethostname(buffer.data(), buffer.size() - 1) == 0 ? buffer.data() : "";
    host = MakeHeloName(host.empty() ? "localhost" : host);
    // EHLO always: STARTTLS and AUTH need it; HELO only for a server that
    // does not know EHLO.
    if (!SendLine("EHLO " + host + "\r\n")) {
        return false;
    }
    if (GetResponse(250, 220, TimeoutText::NoResponse)) {
        return true;
    }
    // A code of 500 or more is taken as EHLO not being known. m_lastReplyCode is 0 when no valid
    // reply came, so that case fails here too.
    if (!m_connection.IsOpen() || m_lastReplyCode < 500) {
        return false;
    }
    // Without this the text of the refused EHLO would stay as the error, even after HELO
    // succeeded.
    m_errorText.clear();
    if (!SendLine("HELO " + host + "\r\n")) {
        return false;
    }
    return GetResponse(250, 220, TimeoutText::NoResponse);
}

bool CSMTP::StartTls() {
    if (!SendLine("STARTTLS\r\n") || !GetResponse(220)) {
        return false;
    }
    // Nothing the server sent before the handshake may count after it
    // (RFC 3207 5: a command injection).
    m_received.clear();
    const mail::IoStatus status = m_connection.StartTls(m_serverName, m_caFile, *m_operation);
    if (status != mail::IoStatus::Ok) {
        SetErrorFromIo(status, "Socket Receive Error (%d)", TimeoutText::NoResponse);
        DropConnection();
        return false;
    }
    return true;
}

// The server asks twice with 334, for the user name and then the password, each sent in base64,
// and 235 accepts them. m_maskedPassword is the base64 form that Connect prepared.
bool CSMTP::Login() {
    if (!SendLine("AUTH LOGIN\r\n") || !GetResponse(334)) {
        return false;
    }
    CBase64 base64;
    if (!SendLine(base64.Encode(m_userName) + "\r\n") || !GetResponse(334)) {
        return false;
    }
    return SendLine(m_maskedPassword + "\r\n", LineKind::Secret) && GetResponse(235);
}

bool CSMTP::Connect() {
    m_lastError = 0;
    m_errorText.clear();
    if (m_connected) {
        return true;
    }
    const mail::Deadline operation(kConnectMs);
    // The pointer leads to a local object, so it has to be reset before the function returns;
    // SendLine and GetResponse reach the deadline through it.
    m_operation = &operation;
    m_received.clear();
    m_maskedPassword = m_password.empty() ? std::string() : CBase64().Encode(m_password);
    const mail::ConnectStatus connected =
        m_connection.Connect(m_serverName, static_cast<std::uint16_t>(m_port), operation);
    bool ok = false;
    m_lastError = m_connection.LastError();
    switch (connected) {
    case mail::ConnectStatus::SocketFailed:
        SetError("Unable to create the socket");
        break;
    case mail::ConnectStatus::ConnectFailed:
    case mail::ConnectStatus::TimedOut:
        SetError(FormatCode("Unable to connect to server (%d)", m_lastError));
        break;
    case mail::ConnectStatus::Cancelled:
        SetError("Cancelled");
        break;
    case mail::ConnectStatus::Ok:
        ok = Greet() && SayHello();
        if (ok && HasKeyword(m_replyLines, "STARTTLS")) {
            // The second EHLO is needed because what the server offered before TLS no longer
            // counts (RFC 3207); it replaces m_replyLines with the new offer.
            ok = StartTls() && SayHello();
        }
        if (ok && !m_userName.empty() && !m_password.empty()) {
            ok = Login();
        }
        break;
    }
    m_operation = nullptr;
    if (!ok) {
        DropConnection();
        return false;
    }
    m_connected = true;
    return true;
}

bool CSMTP::Disconnect() {
    if (!m_connected) {
        DropConnection();
        return true;
    }
    const mail::Deadline operation(kDisconnectMs);
    m_operation = &operation;
    // The result tells whether the server confirmed with 221; the connection is closed either way.
    const bool ok = SendLine("QUIT\r\n") && GetResponse(221);
    m_operation = nullptr;
    DropConnection();
    return ok;
}

bool CSMTP::SendMessage(CMailMessage* message) {
    m_errorText.clear();
    if (!m_connected || !m_connection.IsOpen()) {
        m_connected = false;
        m_lastError = mail::kWsaeNotConn;
        SetError("Must be connected");
        return false;
    }
    // Has to come before the size is taken: it turns away a null message and calls Compose.
    if (!PrepareMessage(message)) {
        return false;
    }
    const std::size_t size = message->m_header.size() + message->m_body.size();
    // The time grows with the size, by one millisecond per kSendBytesPerMs bytes and by an hour at
    // most, which also keeps that part within 32 bits.
    const mail::Deadline operation(kConnectMs + static_cast<std::uint32_t>(std::min<std::size_t>(
                                                    size / kSendBytesPerMs, 3600000)));
    m_operation = &operation;
    const bool ok = TransmitMessage(message);
    m_operation = nullptr;
    return ok;
}

bool CSMTP::PrepareMessage(CMailMessage* message) {
    if (message == nullptr) {
        return false;
    }
    // Only To counts here, so a mail with nothing but Cc or Bcc recipients fails.
    if (message->GetRecipientCount(RECIPIENT_TO) == 0) {
        m_lastError = 0;
        SetError("No Recipients");
        return false;
    }
    message->Compose();
    // An attachment that cannot be read fails the mail before anything is
    // sent; the mail never goes without it.
    if (const auto* mime = dynamic_cast<const CMIMEMessage*>(message);
        mime != nullptr && !mime->GetComposeError().empty()) {
        m_lastError = 0;
        SetError(mime->GetComposeError());
        return false;
    }
    return true;
}

// Doubles a "." at the start of a line, because a line with a single "." ends the mail in SMTP:
// ".a" becomes "..a" and "." becomes "..". The receiver takes the extra "." off again.
std::string CSMTP::BuildStuffedBody(std::string_view body) {
    std::string stuffed;
    stuffed.reserve(body.size() + body.size() / 64 + 1);
    std::size_t position = 0;
    while (position < body.size()) {
        std::size_t end = body.find(kCrLf, position);
        end = end == std::string_view::npos ? body.size() : end + kCrLf.size();
        if (body[position] == '.') {
            stuffed.push_back('.');
        }
        stuffed.append(body.substr(position, end - position));
        position = end;
    }
    return stuffed;
}

// Runs one mail transaction on an open session. It can return true although some recipients were
// refused; the error text then names them, so a caller has to look at it after a success as well.
bool CSMTP::TransmitMessage(CMailMessage* message) {
    if (message == nullptr) {
        return false;
    }
    if (!m_connected) {
        SetError("Must be connected");
        return false;
    }
    CMailAddress sender;
    sender.Parse(message->m_sender);
    if (!SendLine("MAIL From: <" + sender.m_address + ">\r\n") || !GetResponse(250)) {
        return false;
    }
    // A refused recipient is named in the error text; the others still get
    // the mail, unless none is left.
    std::string refused;
    int accepted = 0;
    for (const int kind : {RECIPIENT_TO, RECIPIENT_CC, RECIPIENT_BCC}) {
        for (int i = 0; i < message->GetRecipientCount(kind); ++i) {
            std::string address;
            std::string name;
            message->GetRecipient(address, name, i, kind);
            CMailAddress parsed;
            parsed.Parse(address);
            address = parsed.m_address;
            if (!SendLine("RCPT TO: <" + address + ">\r\n")) {
                return false;
            }
            // The refusal's own text is taken back once it has gone into refused, so that SetError
            // can store the summary after the loop.
            const std::string before = m_errorText;
            if (GetResponse(250)) {
                ++accepted;
                continue;
            }
            if (!m_connection.IsOpen()) {
                return false;
            }
            refused += refused.empty() ? "" : "; ";
            refused += address + " (" + m_replyText + ")";
            m_errorText = before;
        }
    }
    if (!refused.empty()) {
        SetError("Recipient refused: " + refused);
    }
    if (accepted == 0) {
        // RSET makes the server forget the sender given above, so the session can take another
        // mail.
        SendLine("RSET\r\n") && GetResponse(250);
        return false;
    }
    if (!SendLine("DATA\r\n")) {
        return false;
    }
    if (!GetResponse(354, 0, TimeoutText::NoResponse)) {
        DropConnection();
        return false;
    }
    // The CR LF before the "." ends the body's last line when that has no line break of its own; a
    // body that has one gains an empty line.
    if (!SendLine(message->m_header) || !SendLine(BuildStuffedBody(message->m_body)) ||
        !SendLine("\r\n.\r\n")) {
        return false;
    }
    return GetResponse(250);
}
