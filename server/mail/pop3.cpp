// The POP3 client: RFC 1939 with STLS (RFC 2595). Status and CAPA lines are
// read from a buffer that spans reads, each line bounded; a retrieved mail
// is read up to its terminating line, whatever size the server announced,
// and bounded in size.
#include "server/mail/pop3.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "base/trace.h"
#include "server/mail/mail_message.h"

namespace {

// The operation code is the index into this table, so the order of the texts must follow the
// codes.
constexpr std::array<const char*, 7> kOperationTexts = {
    "Server didn't connect",        "Bad user name",   "Invalid username/password combination",
    "STATus couldn't be retrieved", "RETRieve failed", "Could not DELEte message",
    "Error while QUITting",
};

bool TraceOn() {
    return (TraceGetMask() & CPOP3::kTraceCategory) == CPOP3::kTraceCategory;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

bool HoldsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

const char* CPOP3::OperationText(int operation) {
    return operation >= 0 && operation < static_cast<int>(kOperationTexts.size())
               ? kOperationTexts[static_cast<std::size_t>(operation)]
               : "";
}

CPOP3::CPOP3(const char* serverName, int port, const char* userName, const char* password)
    : CMailClient(serverName, port, userName, password) {}

// Disconnect sends QUIT when a session is open, so destroying the object may wait for the server's
// answer.
CPOP3::~CPOP3() {
    Disconnect();
}

// The buffer goes with the connection: bytes left from an old session would otherwise be read as
// replies in the next one.
void CPOP3::DropConnection() {
    m_connection.Close();
    m_received.clear();
    m_connected = false;
}

// The callers set the status before they drop the connection, because the text for a failure is
// taken from the connection itself.
void CPOP3::SetSocketStatus(mail::IoStatus status) {
    switch (status) {
    case mail::IoStatus::Closed:
        m_statusText = "Socket Error: the server closed the connection";
        break;
    case mail::IoStatus::TimedOut:
        m_statusText = "Socket Error: the server sent nothing for 10 s";
        break;
    case mail::IoStatus::Cancelled:
        m_statusText = "Cancelled";
        break;
    case mail::IoStatus::Failed:
        // A TLS error text says more than the number of the socket error, so it comes first.
        m_statusText = !m_connection.TlsErrorText().empty()
                           ? "TLS error: " + m_connection.TlsErrorText()
                           : "Socket Error (" + std::to_string(m_connection.LastError()) + ")";
        break;
    case mail::IoStatus::Ok:
        break;
    }
}

// The text must bring its own line end. On failure the status text is set and the connection is no
// longer usable.
bool CPOP3::SendLine(std::string_view text, LineKind kind) {
    if (TraceOn()) {
        const int length = static_cast<int>(text.size());
        // The password line is never printed as it stands: a fixed text takes its place.
        if (kind == LineKind::Secret) {
            TraceCategoryPrintf(kTraceCategory, "POP3 TX(%d): PASS ****\n", length);
        } else {
            const std::string shown = MaskTraceSecrets(text.substr(0, kTraceCut), {m_password});
            TraceCategoryPrintf(kTraceCategory, "POP3 TX(%d): %s\n", length, shown.c_str());
        }
    }
    // m_operation points to the deadline of the public method now running and is null between such
    // calls, so a line can be sent only within one.
    if (m_operation == nullptr || !m_connection.IsOpen()) {
        m_statusText = "Socket Error: not connected";
        m_connected = false;
        return false;
    }
    const mail::IoStatus status = m_connection.SendAll(text, *m_operation);
    if (status != mail::IoStatus::Ok) {
        SetSocketStatus(status);
        // Part of the line may already have gone out, so the session cannot be continued.
        DropConnection();
        return false;
    }
    return true;
}

void CPOP3::TraceReceived(std::string_view bytes) const {
    if (!TraceOn()) {
        return;
    }
    const std::string shown = MaskTraceSecrets(bytes.substr(0, kTraceCut), {m_password});
    TraceCategoryPrintf(kTraceCategory, "POP3 RX(%d): %s\n", static_cast<int>(bytes.size()),
                        shown.c_str());
}

// Appends what one receive brings, up to 1024 bytes, to m_received and returns the count. 0 means
// that the server closed the connection, -1 any other failure; in both cases the status is set and
// the connection dropped, so callers need only give up.
int CPOP3::WaitForData(const mail::Deadline& deadline) {
    std::array<char, 1024> buffer{};
    std::size_t received = 0;
    const mail::IoStatus status =
        m_connection.Receive(buffer.data(), buffer.size(), received, deadline);
    if (status != mail::IoStatus::Ok) {
        SetSocketStatus(status);
        DropConnection();
        return status == mail::IoStatus::Closed ? 0 : -1;
    }
    const std::string_view bytes(buffer.data(), received);
    TraceReceived(bytes);
    m_received.append(bytes);
    return static_cast<int>(received);
}

// Takes one line off the front of m_received and leaves the rest for the next call, since one
// receive may bring half a line or several lines.
bool CPOP3::ReadLine(std::string& line) {
    if (m_operation == nullptr || !m_connection.IsOpen()) {
        m_statusText = "Socket Error: not connected";
        m_connected = false;
        return false;
    }
    // One deadline covers the whole line, so a server that sends it byte by byte does not get a
    // new wait with each byte.
    const mail::Deadline deadline(kReplyWaitMs, *m_operation);
    for (;;) {
        const std::size_t end = m_received.find('\n');
        // The extra 1 leaves room for the carriage return before the line feed.
        if (end != std::string::npos && end <= kMaxReplyLine + 1) {
            // For "+OK\r\n" the line feed is at 4 and the carriage return at 3, so 3 characters
            // are returned and 5 erased. A line feed alone ends a line too.
            const std::size_t length = end > 0 && m_received[end - 1] == '\r' ? end - 1 : end;
            line.assign(m_received, 0, length);
            m_received.erase(0, end + 1);
            return true;
        }
        // Reached both when no line feed has come and when it lies too far back, so the buffer
        // cannot grow without limit.
        if (m_received.size() > kMaxReplyLine + 1) {
            m_statusText = "Socket Error: a reply line longer than " +
                           std::to_string(kMaxReplyLine) + " bytes";
            DropConnection();
            return false;
        }
        if (WaitForData(deadline) <= 0) {
            return false;
        }
    }
}

bool CPOP3::CheckResponse(int operation) {
    std::string line;
    if (!ReadLine(line)) {
        return false;
    }
    // Kept before the reply is judged, so the server's own words are there after a refusal too;
    // GetMessageCount reads its number from here.
    m_replyText = line;
    // Any reply that is neither empty nor "-ERR" counts as success. A refusal leaves the
    // connection open, and the caller decides what follows.
    if (line.empty() || StartsWithNoCase(line, "-ERR")) {
        m_statusText = OperationText(operation);
        return false;
    }
    return true;
}

// True means that the login may go on, with TLS when the server offers STLS and in clear when it
// does not. False ends the connect.
bool CPOP3::NegotiateTls() {
    if (!SendLine("CAPA\r\n")) {
        return false;
    }
    std::string line;
    if (!ReadLine(line)) {
        return false;
    }
    if (!StartsWithNoCase(line, "+OK")) {
        return true; // a server without CAPA offers no STLS
    }
    bool stls = false;
    for (std::size_t count = 0;; ++count) {
        if (!ReadLine(line)) {
            return false;
        }
        if (line == ".") {
            break;
        }
        // Tested after the end mark, so a list of exactly kMaxCapaLines lines still passes.
        if (count >= kMaxCapaLines) {
            m_statusText = "Socket Error: a CAPA list without end";
            DropConnection();
            return false;
        }
        // Only the first word names the capability. Without a blank, find returns npos and the
        // whole line is taken; the size test keeps a longer word that begins with STLS from
        // matching.
        const std::string_view word = std::string_view(line).substr(0, line.find(' '));
        stls = stls || (word.size() == 4 && StartsWithNoCase(word, "STLS"));
    }
    if (!stls) {
        return true;
    }
    if (!SendLine("STLS\r\n") || !ReadLine(line)) {
        return false;
    }
    m_replyText = line;
    if (!StartsWithNoCase(line, "+OK")) {
        // The server offered TLS: it is not given up for a clear login.
        m_statusText = "STLS refused: " + line.substr(0, 200);
        return false;
    }
    // Nothing sent before the handshake may count after it (RFC 2595 4).
    m_received.clear();
    const mail::IoStatus status = m_connection.StartTls(m_serverName, m_caFile, *m_operation);
    if (status != mail::IoStatus::Ok) {
        SetSocketStatus(status);
        // The connection is not dropped here: Connect does that for every step that fails.
        return false;
    }
    return true;
}

bool CPOP3::Connect() {
    if (m_connected) {
        return true;
    }
    m_statusText = "OK";
    // A line break would end the USER or PASS line early, and the server would read the rest as a
    // command of its own.
    if (HoldsLineBreak(m_userName) || HoldsLineBreak(m_password)) {
        m_statusText = "The user name or the password holds a line break";
        return false;
    }
    const mail::Deadline operation(kConnectMs);
    // Points to a local object, so it must be null again before the method returns.
    m_operation = &operation;
    m_received.clear();
    bool ok = false;
    switch (m_connection.Connect(m_serverName, static_cast<std::uint16_t>(m_port), operation)) {
    case mail::ConnectStatus::SocketFailed:
        m_statusText = "Unable to create the socket";
        break;
    case mail::ConnectStatus::ConnectFailed:
    case mail::ConnectStatus::TimedOut:
        m_statusText = "Unable to connect to server";
        break;
    case mail::ConnectStatus::Cancelled:
        m_statusText = "Cancelled";
        break;
    case mail::ConnectStatus::Ok:
        // The chain stops at the first step that fails and keeps the status text of that step. TLS
        // must come before USER and PASS, so that the login travels encrypted where the server
        // offers it.
        ok = CheckResponse(kGreeting) && NegotiateTls() &&
             SendLine("USER " + m_userName + "\r\n") && CheckResponse(kUser) &&
             SendLine("PASS " + m_password + "\r\n", LineKind::Secret) && CheckResponse(kPass);
        break;
    }
    m_operation = nullptr;
    if (!ok) {
        DropConnection();
        return false;
    }
    // Set only after the password was accepted, so Disconnect sends QUIT only for a session that
    // is logged in.
    m_connected = true;
    return true;
}

// Returns -1 when the command fails, or when the reply holds no number or one too large for an
// int.
int CPOP3::GetMessageCount() {
    const mail::Deadline operation(kReplyWaitMs);
    m_operation = &operation;
    const bool ok = SendLine("STAT\r\n") && CheckResponse(kStat);
    m_operation = nullptr;
    if (!ok) {
        return -1;
    }
    // For "+OK 2 320" the first digits give 2 messages; from_chars stops at the blank, so the size
    // in bytes is left out.
    const std::size_t digits = m_replyText.find_first_of("0123456789");
    if (digits == std::string::npos) {
        return -1;
    }
    int count = 0;
    const char* first = m_replyText.data() + digits;
    const char* last = m_replyText.data() + m_replyText.size();
    if (std::from_chars(first, last, count).ec != std::errc()) {
        return -1;
    }
    return count;
}

bool CPOP3::RetrieveMessage(int number, CMailMessage& message) {
    const mail::Deadline operation(kRetrieveMs);
    m_operation = &operation;
    if (!SendLine("RETR " + std::to_string(number) + "\r\n") || !CheckResponse(kRetr)) {
        m_operation = nullptr;
        return false;
    }
    // What follows the status line, up to the line that holds a lone "."
    // (RFC 1939 3); the size the server announced is not trusted.
    std::string data = std::move(m_received);
    // A string that was moved from has no defined content, and the loop below relies on the buffer
    // holding only new bytes.
    m_received.clear();
    std::size_t textEnd = std::string::npos;
    std::size_t after = 0;
    std::size_t searchFrom = 0;
    for (;;) {
        // An empty mail has its end mark right at the start, with no line break before it for the
        // search below to find.
        if (data.starts_with(".\r\n")) {
            textEnd = 0;
            after = 3;
            break;
        }
        const std::size_t found = data.find("\r\n.\r\n", searchFrom);
        if (found != std::string::npos) {
            // The text keeps the line break of its last line: for "Hi\r\n.\r\n" the mark is found
            // at 2, the text ends at 4 and the next reply starts at 7.
            textEnd = found + 2;
            after = found + 5;
            break;
        }
        // The 5 bytes are room for the end mark, which may follow a mail of the full size.
        if (data.size() > kMaxMessageBytes + 5) {
            // The rest is not read: the connection closes instead, so the
            // cost stays bounded; the mail stays on the server.
            m_statusText = "Mail larger than " + std::to_string(kMaxMessageBytes / 1024U / 1024U) +
                           " MB refused";
            DropConnection();
            m_operation = nullptr;
            return false;
        }
        // Up to 4 bytes of the 5-byte mark may already be here. After 1000 bytes the next search
        // starts at 996, so a split mark is found without reading everything again.
        searchFrom = data.size() >= 4 ? data.size() - 4 : 0;
        // Each receive gets a fresh wait, while the operation's deadline runs on over the whole
        // mail.
        const mail::Deadline wait(kReplyWaitMs, operation);
        if (WaitForData(wait) <= 0) {
            m_operation = nullptr;
            return false;
        }
        data.append(m_received);
        m_received.clear();
    }
    // Bytes after the end mark belong to the next reply and go back to the buffer.
    m_received.assign(data, after);
    data.resize(textEnd);
    m_operation = nullptr;

    // The message is changed only once the whole mail is here, so a failed retrieve leaves it as
    // it was.
    message.Clear();
    // An empty line at the start means a mail without header lines.
    if (data.starts_with("\r\n")) {
        message.m_body = data.substr(2);
    } else if (const std::size_t split = data.find("\r\n\r\n"); split != std::string::npos) {
        message.m_header = data.substr(0, split);
        message.m_body = data.substr(split + 4);
    } else {
        // Without an empty line everything is header, less its last line break; the size test
        // covers an empty mail.
        message.m_header = data.substr(0, data.size() >= 2 ? data.size() - 2 : 0);
    }
    message.ParseHeader();
    message.ParseBody();
    return true;
}

// The server only marks the mail; it removes it when the session ends with QUIT, so a connection
// lost before that keeps the mail.
bool CPOP3::DeleteMessage(int number) {
    const mail::Deadline operation(kReplyWaitMs);
    m_operation = &operation;
    const bool ok = SendLine("DELE " + std::to_string(number) + "\r\n") && CheckResponse(kDele);
    m_operation = nullptr;
    return ok;
}

bool CPOP3::Disconnect() {
    if (!m_connected) {
        // No QUIT is sent without a login, but a socket or leftover bytes are still cleared away.
        DropConnection();
        return true;
    }
    const mail::Deadline operation(kReplyWaitMs);
    m_operation = &operation;
    const bool ok = SendLine("QUIT\r\n") && CheckResponse(kQuit);
    m_operation = nullptr;
    // The connection closes whatever the server answered; the result tells only whether QUIT was
    // accepted.
    DropConnection();
    return ok;
}
