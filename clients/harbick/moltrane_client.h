// CMoltraneClient: the group tool's one connection to the server's TCP
// command server. It reads the greeting once per connection, drains what
// is waiting before each command and reads each reply up to its CR LF
// within a bound. A query may be sent again on a new connection; a command
// that changes state goes out once, and after a time-out the connection is
// closed so that a late reply is never taken for the next command's.
#pragma once

#include <cstdint>
#include <string>

#include "base/socket_client.h"

class CMoltraneClient {
public:
    // Why the last command got no reply (the text shown in the status line).
    enum class Failure { None, Unreachable, NoAnswer, TooLong, NotUtf8, Unsendable };

    static constexpr std::uint32_t kConnectTimeoutMs = 10000;
    // One reply, or the greeting, must be whole within this.
    static constexpr std::uint32_t kReplyTimeoutMs = 3000;
    // A longer reply line is refused.
    static constexpr std::size_t kMaxReplyBytes = 1000000;

    CMoltraneClient() = default;
    CMoltraneClient(const CMoltraneClient&) = delete;
    CMoltraneClient& operator=(const CMoltraneClient&) = delete;
    virtual ~CMoltraneClient() = default;

    void SetHost(const std::string& host) { m_host = host; }
    void SetPort(std::uint16_t port) { m_port = port; }
    [[nodiscard]] const std::string& GetHost() const { return m_host; }
    [[nodiscard]] std::uint16_t GetPort() const { return m_port; }
    // Put before every command as "password@"; empty: none. Never traced.
    void SetCommandPassword(const std::string& password) { m_commandPassword = password; }
    void SetReplyTimeout(std::uint32_t ms) { m_replyTimeoutMs = ms; }

    // The reply without its CR LF; empty on any failure (GetFailure).
    // `changesState`: sent once, never again.
    std::string Execute(const std::string& command, bool changesState = false);

    std::string GetTargets();
    std::string GetLastChange();
    std::string GetGroupMembers(const std::string& group);
    bool IsTargetActive(const std::string& name);
    // False when the command was not sent or got no reply.
    bool SetTargetActive(const std::string& name, bool on);
    bool WriteGroupMembers(const std::string& group, const std::string& members);
    std::string GetTypeName(int type);

    // A name the command could not carry whole: the server would split
    // it ("][", brackets, the argument separator).
    [[nodiscard]] static bool IsSendableName(const std::string& name);

    [[nodiscard]] Failure GetFailure() const { return m_failure; }
    [[nodiscard]] std::string GetFailureText() const;
    void Disconnect();

private:
    bool EnsureConnected();
    // One line up to CR LF within the reply bound; false on a failure.
    bool ReadLine(std::string& line);
    void Drain();
    bool SendOnce(const std::string& command, std::string& reply);

    std::string m_host = "localhost";
    std::uint16_t m_port = 20000;
    CSocketClient m_socket;
    std::string m_commandPassword;
    std::uint32_t m_replyTimeoutMs = kReplyTimeoutMs;
    // Bytes read behind the last line.
    std::string m_pending;
    Failure m_failure = Failure::None;
};
