// One server per own folder. The running server holds an exclusive lock on
// "Moltrane.lock" in its own folder (with its pid written in it) and listens
// on the Unix socket "Moltrane.sock" beside it. A second start finds the
// lock taken, asks the socket who listens (the peer's pid, from the kernel,
// so a pid file left behind cannot mislead it) and ends. The kernel drops
// the lock with its holder, so a server killed with SIGKILL blocks nobody:
// the next one takes the lock and replaces the socket it left.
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

    explicit SingleInstanceLock(std::string folder);
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    // Removes the socket file while the lock is still held.
    ~SingleInstanceLock();

    // A later start that finds the lock taken also sends "raise" (the
    // window program's).
    void SetSendRaise(bool send) { m_sendRaise = send; }
    // The running window program: "raise" from a later start of the same
    // user runs the handler. Anything else is closed unread; a client that
    // sends nothing is dropped after kRaiseWaitMs.
    void SetRaiseHandler(std::function<void()> handler) { m_raise = std::move(handler); }
    static constexpr std::uint32_t kRaiseWaitMs = 2000;
    static constexpr std::size_t kMaxWaitingClients = 8;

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

    [[nodiscard]] std::string GetLockPath() const;
    [[nodiscard]] std::string GetSocketPath() const;

private:
    [[nodiscard]] pid_t AskRunningInstance() const;
    [[nodiscard]] pid_t ReadLockedPid() const;
    void Listen();
    // True when the client is done with (answered or dropped).
    bool ServeClient(int client);

    struct Waiting {
        platform::UniqueFd socket;
        std::uint32_t since = 0;
    };
    bool m_sendRaise = false;
    std::function<void()> m_raise;
    std::vector<Waiting> m_waiting;

    std::string m_folder;
    platform::UniqueFd m_lock;
    platform::UniqueFd m_socket;
    pid_t m_otherPid = 0;
    std::string m_error;
};
