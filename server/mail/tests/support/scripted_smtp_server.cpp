// The scripted SMTP stand-in: a listener thread that plays the script to
// each connection in turn and records what the client sent.
#include "server/mail/tests/support/scripted_smtp_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace smtp_script {

// Plays a fixed list of steps to each loopback client, one connection after another, on a single
// thread. The constructor binds and listens before it starts that thread, so the port is known
// once it returns. Serve accepts a client, Play walks through the steps and ReadLine cuts the
// incoming bytes into lines. A mutex guards the received bytes, the mismatches and the count of
// ended connections, which the test reads from its own thread. The destructor sets a flag and
// writes to an eventfd to end the waits.
std::vector<SmtpStep> Opening(const std::vector<std::string>& keywords) {
    std::string reply = "250-standin.test greets you\r\n";
    for (const std::string& keyword : keywords) {
        reply += "250-" + keyword + "\r\n";
    }
    // In a multi-line SMTP reply a space after the code marks the last line and a hyphen marks the
    // others. This fixed line closes the reply even when there are no keywords.
    reply += "250 HELP\r\n";
    return {Say("220 standin.test ESMTP\r\n"), Read("EHLO "), Say(reply)};
}

std::vector<SmtpStep> Join(std::vector<SmtpStep> first, const std::vector<SmtpStep>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

} // namespace smtp_script

ScriptedSmtpServer::ScriptedSmtpServer(std::vector<SmtpStep> script) : m_script(std::move(script)) {
    m_listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The eventfd is never read, so after the destructor's write it stays readable and wakes each
    // later poll too.
    m_stopEvent.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so the system picks a free one and getsockname reads it
    // back.
    if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener.Get(), 4) != 0 ||
        ::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The port stays 0 and no thread starts, which is why the destructor tests joinable.
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
    m_stop = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_stopEvent.Get(), &one, sizeof one);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string ScriptedSmtpServer::Received() const {
    const std::scoped_lock lock(m_mutex);
    return m_received;
}

std::vector<std::string> ScriptedSmtpServer::Mismatches() const {
    const std::scoped_lock lock(m_mutex);
    return m_mismatches;
}

bool ScriptedSmtpServer::WaitForConnections(int count) {
    std::unique_lock lock(m_mutex);
    // The count is tested under the lock before any waiting, so connections that ended before this
    // call are counted too.
    return m_changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return m_connectionsEnded >= count; });
}

bool ScriptedSmtpServer::WaitReadable(int fd) {
    while (!m_stop) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopEvent.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, 1000);
        // An interrupted poll leaves both revents at 0, so the loop simply goes round again.
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        // Stop is tested before the socket, so a client that keeps sending cannot hold up the
        // destructor.
        if (fds[1].revents != 0) {
            return false;
        }
        // A hang-up or error counts as readable as well; the recv that follows then reports it.
        if (fds[0].revents != 0) {
            return true;
        }
    }
    return false;
}

void ScriptedSmtpServer::Serve() {
    while (WaitReadable(m_listener.Get())) {
        platform::UniqueFd connection(::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.IsValid()) {
            continue;
        }
        Play(connection.Get());
        // The socket is closed before the count goes up, so a test woken by WaitForConnections
        // finds the connection already closed.
        connection.Reset();
        const std::scoped_lock lock(m_mutex);
        ++m_connectionsEnded;
        m_changed.notify_all();
    }
}

bool ScriptedSmtpServer::ReadLine(int fd, std::string& pending, std::string& line) {
    for (;;) {
        const std::size_t end = pending.find("\r\n");
        if (end != std::string::npos) {
            // With "QUIT\r\nNO" pending, the line is "QUIT\r\n" and "NO" stays for the next call.
            // Play keeps `pending` across its steps, so commands sent together are not lost.
            line = pending.substr(0, end + 2);
            pending.erase(0, end + 2);
            return true;
        }
        if (!WaitReadable(fd)) {
            return false;
        }
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        const std::scoped_lock lock(m_mutex);
        // Bytes are recorded as they arrive, so Received may hold more than the Read steps have
        // taken so far.
        m_received.append(buffer, static_cast<std::size_t>(got));
    }
}

void ScriptedSmtpServer::Play(int fd) {
    std::string pending;
    std::string line;
    for (const SmtpStep& step : m_script) {
        switch (step.kind) {
        case SmtpStep::Kind::Say:
            // MSG_NOSIGNAL makes a send to a departed client fail instead of raising SIGPIPE,
            // which would end the test process.
            if (::send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(step.text.size())) {
                return;
            }
            break;
        case SmtpStep::Kind::Read:
            if (!ReadLine(fd, pending, line)) {
                return;
            }
            // With position 0, rfind can match only at the start, so "EHLO " accepts "EHLO
            // host\r\n". A mismatch is noted and the script goes on.
            if (line.rfind(step.text, 0) != 0) {
                const std::scoped_lock lock(m_mutex);
                m_mismatches.push_back("expected " + step.text + ", got " + line);
            }
            break;
        case SmtpStep::Kind::ReadData:
            do {
                if (!ReadLine(fd, pending, line)) {
                    return;
                }
            } while (line != ".\r\n");
            break;
        case SmtpStep::Kind::Silence:
            while (ReadLine(fd, pending, line)) {
            }
            return;
        case SmtpStep::Kind::Close:
            return;
        case SmtpStep::Kind::Pause:
            // The stop event does not cut this sleep short, so the destructor waits until it is
            // over.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.text)));
            break;
        case SmtpStep::Kind::Endless:
            while (!m_stop) {
                pollfd fds[2] = {{fd, POLLOUT, 0}, {m_stopEvent.Get(), POLLIN, 0}};
                if (::poll(fds, 2, 1000) < 0 || fds[1].revents != 0) {
                    return;
                }
                if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
                    return;
                }
                // MSG_DONTWAIT keeps a client that reads nothing from blocking the thread; on
                // EAGAIN the loop returns to poll, where the stop event is seen.
                if ((fds[0].revents & POLLOUT) != 0 &&
                    ::send(fd, step.text.data(), step.text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <
                        0 &&
                    errno != EAGAIN) {
                    return;
                }
            }
            return;
        }
    }
    // The script is played: wait for the client to go.
    while (ReadLine(fd, pending, line)) {
    }
}
