/*
 * Lets one process hold a lock file for a folder and name, and lets later starts reach that
 * process through a local socket. Acquire tries the lock: the winner records its pid and listens,
 * the loser asks over the socket, may leave a message there, and falls back to the pid in the
 * file. The winner has to call ServeWaiting again and again, since it accepts and reads without
 * blocking and keeps half-received messages in m_waiting between calls.
 */
#include "base/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/files.h"
#include "platform/local_access.h"
#include "platform/tick_count.h"

namespace {

bool FillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminator, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(std::string folder, std::string name)
    : m_folder(std::move(folder)), m_name(std::move(name)) {}

SingleInstanceLock::~SingleInstanceLock() {
    // Only the process that listens removes the socket file, so a start that lost the lock leaves
    // the holder's alone. This runs before the members are destroyed, so the lock is still held
    // and the name cannot yet belong to a successor.
    if (m_socket) {
        m_socket.Reset();
        ::unlink(GetSocketPath().c_str());
    }
}

std::string SingleInstanceLock::GetLockPath() const {
    return AppendPath(m_folder, m_name + ".lock");
}

std::string SingleInstanceLock::GetSocketPath() const {
    return AppendPath(m_folder, m_name + ".sock");
}

SingleInstanceLock::Outcome SingleInstanceLock::Acquire() {
    const std::string path = GetLockPath();
    // The file is opened without truncation because it may hold the pid of a running holder. A
    // symbolic link at this path makes the open fail.
    m_lock.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!m_lock) {
        m_error = "SingleInstanceLock::Acquire: cannot open " + path + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    if (::flock(m_lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because closing the descriptor may change errno.
        const int error = errno;
        m_lock.Reset();
        if (error != EWOULDBLOCK) {
            m_error =
                "SingleInstanceLock::Acquire: cannot lock " + path + ": " + std::strerror(error);
            return Outcome::Failed;
        }
        // The file's pid is read only when the socket gives none. If both fail, m_otherPid is 0
        // and the outcome is still HeldByOther.
        m_otherPid = AskRunningInstance();
        if (m_otherPid == 0) {
            m_otherPid = ReadLockedPid();
        }
        return Outcome::HeldByOther;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(m_lock.Get(), 0) != 0 ||
        ::pwrite(m_lock.Get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // The lock itself holds; the pid is only a hint for the next start.
    }
    Listen();
    return Outcome::Acquired;
}

// A failure at any step leaves m_socket empty; Acquire still reports Acquired, and ServeWaiting
// then returns at once.
void SingleInstanceLock::Listen() {
    sockaddr_un address{};
    const std::string path = GetSocketPath();
    if (!FillAddress(path, address)) {
        return; // a folder too deep for a socket name: the lock alone decides
    }
    // Whatever is there was left by a server that died: we hold the lock.
    ::unlink(path.c_str());
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        return;
    }
    // bind creates the socket file, and this mask leaves it 0600. The mask belongs to the whole
    // process, so it is put back right after.
    const mode_t previous = ::umask(0177);
    const bool bound =
        ::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::umask(previous);
    if (!bound || ::listen(socket.Get(), 16) != 0) {
        return;
    }
    m_socket = std::move(socket);
}

void SingleInstanceLock::ServeWaiting() {
    if (!m_socket) {
        return;
    }
    for (;;) {
        const int client =
            ::accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // No one is waiting, or accept failed; either way the next call tries again.
        if (client < 0) {
            break;
        }
        platform::UniqueFd socket(client);
        const std::optional<platform::PeerCredentials> peer =
            platform::ReadPeerCredentials(socket.Get());
        // Only a program that listens hears a later start, and only its own user's.
        if ((!m_raise && !m_message) || !peer || peer->uid != ::geteuid() ||
            m_waiting.size() >= kMaxWaitingClients) {
            // Leaving the iteration closes the client, as `socket` owns it.
            continue;
        }
        m_waiting.push_back(Waiting{std::move(socket), platform::GetTickCount(), {}});
    }
    // Each client is served before its age is checked, so one whose message is ready at the
    // deadline is still heard. The handlers run inside this pass over m_waiting, so they must not
    // call ServeWaiting themselves.
    std::erase_if(m_waiting, [this](Waiting& waiting) {
        return ServeClient(waiting) || platform::GetTickCount() - waiting.since >= kRaiseWaitMs;
    });
}

// True means the client is finished and is to be dropped; false keeps it, with the text received
// so far, for the next call.
bool SingleInstanceLock::ServeClient(Waiting& waiting) {
    char text[4096];
    for (;;) {
        const ssize_t got = ::recv(waiting.socket.Get(), text, sizeof text, MSG_DONTWAIT);
        if (got < 0) {
            // Nothing more to read for now keeps the client; any other error drops it along with
            // its partial text.
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        if (got == 0) {
            break; // the sender's end: the message is whole
        }
        waiting.received.append(text, static_cast<std::size_t>(got));
        // Tested before the length, so a message of exactly kMaxMessageBytes plus its line end is
        // still accepted.
        if (waiting.received.find('\n') != std::string::npos) {
            break; // a message ends at its line end
        }
        if (waiting.received.size() > kMaxMessageBytes) {
            return true; // too long: dropped unread
        }
    }
    std::string word = std::move(waiting.received);
    // Without a line end find gives npos, which erase would reject with an exception; min turns it
    // into the size, and nothing is cut.
    word.erase(std::min(word.find('\n'), word.size()));
    // "raise" is reserved: without a raise handler it is dropped and not passed on as a message.
    if (word == "raise") {
        if (m_raise) {
            m_raise();
        }
    } else if (!word.empty() && m_message) {
        m_message(word);
    }
    return true;
}

pid_t SingleInstanceLock::AskRunningInstance() {
    sockaddr_un address{};
    if (!FillAddress(GetSocketPath(), address)) {
        return 0;
    }
    // Non-blocking: a backlog full of earlier askers must not hold this start.
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket ||
        ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return 0;
    }
    const std::optional<platform::PeerCredentials> peer =
        platform::ReadPeerCredentials(socket.Get());
    if (!peer) {
        return 0;
    }
    // The same limit as in ServeClient, which would drop a longer message.
    if (!m_sendMessage.empty() && m_sendMessage.size() <= kMaxMessageBytes) {
        // A server without windows closes it unread; that is no error here.
        const std::string message = m_sendMessage + "\n";
        const ssize_t sent =
            ::send(socket.Get(), message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A partial send counts as not sent. A full one shows that the system took the bytes, not
        // that the holder has read them.
        m_messageSent = sent == static_cast<ssize_t>(message.size());
    }
    // The pid is returned even if the message could not be sent; m_messageSent tells that apart.
    return peer->pid;
}

pid_t SingleInstanceLock::ReadLockedPid() const {
    // flock is advisory, so the file can be read while the holder has it locked.
    platform::UniqueFd file(::open(GetLockPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) {
        return 0;
    }
    char text[32] = {};
    // One byte less than the zeroed buffer keeps a terminator for strtol, which stops at the line
    // end after the pid.
    if (::read(file.Get(), text, sizeof text - 1) <= 0) {
        return 0;
    }
    const long pid = std::strtol(text, nullptr, 10);
    // Text without a number parses as 0, which means unknown, as does a negative one.
    return pid > 0 ? static_cast<pid_t>(pid) : 0;
}
