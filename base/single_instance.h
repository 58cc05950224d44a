// One running program per folder. The running one holds an exclusive lock
// on "<name>.lock" in the folder (with its pid written in it) and listens
// on the Unix socket "<name>.sock" beside it. A later start finds the lock
// taken, asks the socket who listens (the peer's pid, from the kernel, so a
// pid file left behind cannot mislead it), may leave it one message, and
// ends. The kernel drops the lock with its holder, so a program killed with
// SIGKILL blocks nobody: the next one takes the lock and replaces the
// socket it left. The server names it "Moltrane" in its own folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

class SingleInstanceLock {
public:
    enum class Outcome { Acquired, HeldByOther, Failed };

    explicit SingleInstanceLock(std::string folder, std::string name = "Moltrane");
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    // Removes the socket file while the lock is still held.
    ~SingleInstanceLock();

    // A later start that finds the lock taken also sends "raise" (the
    // window program's).
    void SetSendRaise(bool send) { m_sendMessage = send ? "raise" : ""; }
    // A later start that finds the lock taken leaves this message (one
    // line of at most kMaxMessageBytes; empty: none).
    void SetSendMessage(std::string message) { m_sendMessage = std::move(message); }
    // After HeldByOther: the running program took the whole message.
    [[nodiscard]] bool WasMessageSent() const { return m_messageSent; }
    // The running window program: "raise" from a later start of the same
    // user runs the handler. Without a handler for it a message is closed
    // unread; a client that has not ended its message after kRaiseWaitMs is
    // dropped.
    void SetRaiseHandler(std::function<void()> handler) { m_raise = std::move(handler); }
    // Any other message of a later start of the same user: the text up to
    // its first line end or the sender's end of the connection.
    void SetMessageHandler(std::function<void(const std::string&)> handler) {
        m_message = std::move(handler);
    }
    static constexpr std::uint32_t kRaiseWaitMs = 2000;
    static constexpr std::size_t kMaxWaitingClients = 8;
    static constexpr std::size_t kMaxMessageBytes = 16384;

    Outcome Acquire();
    // After HeldByOther: the running server's pid, 0 when unknown.
    [[nodiscard]] pid_t GetOtherPid() const { return m_otherPid; }
    // After Failed: why.
    [[nodiscard]] const std::string& GetError() const { return m_error; }
    // Accepts and closes the connections of later starts that asked; they
    // have read what they wanted. Never waits.
    void ServeWaiting();
    // The listening socket (-1 without one), for a loop that polls it.
    [[nodiscard]] int GetSocket() const { return m_socket.Get(); }
    // Later starts whose message is not complete yet: ServeWaiting again.
    [[nodiscard]] bool HasWaiting() const { return !m_waiting.empty(); }

    [[nodiscard]] std::string GetLockPath() const;
    [[nodiscard]] std::string GetSocketPath() const;

private:
    [[nodiscard]] pid_t AskRunningInstance();
    [[nodiscard]] pid_t ReadLockedPid() const;
    void Listen();
    struct Waiting {
        platform::UniqueFd socket;
        std::uint32_t since = 0;
        std::string received;
    };
    // True when the client is done with (answered or dropped).
    bool ServeClient(Waiting& waiting);

    std::string m_sendMessage;
    bool m_messageSent = false;
    std::function<void()> m_raise;
    std::function<void(const std::string&)> m_message;
    std::vector<Waiting> m_waiting;

    std::string m_folder;
    std::string m_name;
    platform::UniqueFd m_lock;
    platform::UniqueFd m_socket;
    pid_t m_otherPid = 0;
    std::string m_error;
};
