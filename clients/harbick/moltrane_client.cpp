/*
 * Turns each query or change of the group tool into one bracketed text command and hands it to
 * Execute, which runs SendOnce once for a change and up to three times for a query. SendOnce
 * connects if needed, empties the input, sends, and reads lines until one is a reply. Callers get
 * an empty string or false on failure and find the reason in m_failure, which the next command
 * overwrites. m_pending holds bytes received but not yet taken as a line, so it must be emptied
 * whenever the connection goes.
 */
#include "clients/harbick/moltrane_client.h"

#include "base/trace.h"
#include <cerrno>
#include <chrono>

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        int follow = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            follow = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte must lie inside the text: a lone 0xC3 gives 0 + 1 >= 1 and is
        // refused before the loop below reads past it.
        if (i + static_cast<std::size_t>(follow) >= text.size()) {
            return false;
        }
        for (int k = 1; k <= follow; ++k) {
            const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (n & 0x3F);
        }
        // Indexed by the number of continuation bytes: the smallest code that needs that length.
        // C0 80 decodes to 0, below 0x80, and is refused as overlong; ED A0 80 decodes to 0xD800,
        // a surrogate.
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (code < kLeast[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += static_cast<std::size_t>(follow) + 1;
    }
    return true;
}

std::string TrimRight(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

} // namespace

bool CMoltraneClient::IsSendableName(const std::string& name) {
    // The server splits at "][", takes balanced brackets as the command's
    // end and the last comma as the argument separator.
    return name.find_first_of("[](),\r\n\t") == std::string::npos && !name.empty();
}

std::string CMoltraneClient::GetFailureText() const {
    switch (m_failure) {
    case Failure::None:
        return {};
    case Failure::Unreachable:
        return "Der Server ist nicht erreichbar";
    case Failure::NoAnswer:
        return "Der Server antwortet nicht";
    case Failure::TooLong:
        return "Die Antwort des Servers ist zu lang";
    case Failure::NotUtf8:
        return "Die Antwort des Servers ist kein gültiger Text";
    case Failure::Unsendable:
        return "Der Name kann nicht gesendet werden";
    }
    return {};
}

// Leaves m_failure alone, so callers can set the reason first and then close. Without the clear,
// the rest of an old line would be read as the start of the next connection's greeting.
void CMoltraneClient::Disconnect() {
    m_pending.clear();
    if (m_socket.HasSocket()) {
        (void)m_socket.Close();
    }
}

bool CMoltraneClient::EnsureConnected() {
    if (m_socket.IsConnected() && !m_socket.IsPeerClosed()) {
        return true;
    }
    Disconnect();
    if (!m_socket.Connect(m_host, m_port, kConnectTimeoutMs)) {
        m_failure = Failure::Unreachable;
        return false;
    }
    // The first line is the answer to the check the server queues for a
    // new connection; it may come late.
    std::string greeting;
    // The greeting's text is not used, but it has to be consumed here: arriving after Drain, it
    // would be taken for the first command's reply.
    if (!ReadLine(greeting)) {
        Disconnect();
        return false;
    }
    return true;
}

bool CMoltraneClient::ReadLine(std::string& line) {
    // Real time: a network wait is on no clock a test moves.
    const auto start = std::chrono::steady_clock::now();
    // Buffered bytes are searched before the socket is asked, since one receive can bring several
    // lines. The time limit covers the whole line, not each receive: with 3000 ms allowed and 1200
    // spent, the next poll waits at most 1800.
    for (;;) {
        const std::size_t end = m_pending.find("\r\n");
        if (end != std::string::npos) {
            line = m_pending.substr(0, end);
            m_pending.erase(0, end + 2);
            // The size check further down sees only unfinished lines. With 990000 bytes waiting,
            // one more receive can complete a line of 1020000, which is caught here.
            if (line.size() > kMaxReplyBytes) {
                m_failure = Failure::TooLong;
                return false;
            }
            if (!IsUtf8(line)) {
                m_failure = Failure::NotUtf8;
                return false;
            }
            return true;
        }
        if (m_pending.size() > kMaxReplyBytes) {
            // Not kept: the rest of the line is dropped with the connection.
            m_failure = Failure::TooLong;
            return false;
        }
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        if (spent >= static_cast<long long>(m_replyTimeoutMs)) {
            m_failure = Failure::NoAnswer;
            return false;
        }
        if (!m_socket.PollReadable(static_cast<int>(m_replyTimeoutMs - spent))) {
            continue;
        }
        char buffer[65536];
        const std::size_t got = m_socket.Receive(buffer, sizeof buffer);
        if (got == 0) {
            m_failure = Failure::NoAnswer;
            return false;
        }
        m_pending.append(buffer, got);
    }
}

void CMoltraneClient::Drain() {
    // Stray lines: replies to the commands of an earlier connection state.
    m_pending.clear();
    // Takes only what has already arrived, so it does not wait for more; a receive of 0 bytes ends
    // the loop.
    while (m_socket.GetPendingBytes() > 0) {
        char buffer[65536];
        if (m_socket.Receive(buffer, sizeof buffer) == 0) {
            break;
        }
    }
}

bool CMoltraneClient::SendOnce(const std::string& command, std::string& reply) {
    if (!EnsureConnected()) {
        return false;
    }
    Drain();
    const std::string text =
        m_commandPassword.empty() ? command : m_commandPassword + "@" + command;
    if (!m_socket.SendText(text)) {
        // Reported as NoAnswer, not Unreachable, so that Execute tries a query again on a new
        // connection.
        m_failure = Failure::NoAnswer;
        Disconnect();
        return false;
    }
    // Each ReadLine starts its own time limit, so a skipped notification begins the wait anew. A
    // bare "[]" has only two characters and counts as a reply.
    for (;;) {
        if (!ReadLine(reply)) {
            // A late reply must not pass for the next command's.
            Disconnect();
            return false;
        }
        // Notifications of a subscribed client ("[ConfigChanged(D)]") are
        // no reply.
        const bool notification = reply.size() > 2 && reply.front() == '[' && reply.back() == ']';
        if (!notification) {
            return true;
        }
    }
}

std::string CMoltraneClient::Execute(const std::string& command, bool changesState) {
    m_failure = Failure::None;
    std::string reply;
    // A change may have been carried out although its reply was lost, so sending it again could
    // apply it twice. Three queries that all time out block the caller for at least 9 seconds at
    // the default limit.
    const int attempts = changesState ? 1 : 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (SendOnce(command, reply)) {
            m_failure = Failure::None;
            return reply;
        }
        // Only NoAnswer leads to another try; repeating an unreachable connect could cost its full
        // time-out each time.
        if (m_failure == Failure::Unreachable || m_failure == Failure::TooLong ||
            m_failure == Failure::NotUtf8) {
            break;
        }
    }
    TracePrintf("CMoltraneClient::Execute: no reply (%s)\n", GetFailureText().c_str());
    return {};
}

std::string CMoltraneClient::GetTargets() {
    return Execute("[GetValue(Setup.Targets)]");
}

std::string CMoltraneClient::GetLastChange() {
    return TrimRight(Execute("[GetValue(Setup.LastChange)]"));
}

std::string CMoltraneClient::GetGroupMembers(const std::string& group) {
    if (!IsSendableName(group)) {
        m_failure = Failure::Unsendable;
        return {};
    }
    return Execute("[GetGroupMembers(" + group + ")]");
}

// False also stands for a failed query, so GetFailure must tell an inactive target from a missing
// reply. The argument 2 goes out as a repeatable query, while SetTargetActive sends 1 or 0 as a
// change.
bool CMoltraneClient::IsTargetActive(const std::string& name) {
    if (!IsSendableName(name)) {
        m_failure = Failure::Unsendable;
        return false;
    }
    const std::string reply = Execute("[ActivateTarget(" + name + ",2)]");
    return !reply.empty() && reply[0] == '1';
}

bool CMoltraneClient::SetTargetActive(const std::string& name, bool on) {
    if (!IsSendableName(name)) {
        m_failure = Failure::Unsendable;
        return false;
    }
    (void)Execute("[ActivateTarget(" + name + "," + (on ? "1" : "0") + ")]", true);
    // True means that some reply came; its text is not examined.
    return m_failure == Failure::None;
}

bool CMoltraneClient::WriteGroupMembers(const std::string& group, const std::string& members) {
    if (!IsSendableName(group)) {
        m_failure = Failure::Unsendable;
        return false;
    }
    // Members go tab-separated; each must be whole.
    std::size_t start = 0;
    // All names are checked before anything is sent, so one bad name leaves the group unwritten.
    // Empty pieces pass: an empty list runs the loop once and is sent as it is.
    while (start <= members.size()) {
        std::size_t tab = members.find('\t', start);
        if (tab == std::string::npos) {
            tab = members.size();
        }
        const std::string name = members.substr(start, tab - start);
        if (!name.empty() && !IsSendableName(name)) {
            m_failure = Failure::Unsendable;
            return false;
        }
        start = tab + 1;
    }
    (void)Execute("[HarbickMembers(" + group + "," + members + ")]", true);
    return m_failure == Failure::None;
}

std::string CMoltraneClient::GetTypeName(int type) {
    return TrimRight(Execute("[GetTypeName(" + std::to_string(type) + ")]"));
}
