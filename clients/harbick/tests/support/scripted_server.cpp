/*
 * Plays a TCP command server on a background thread, so that a test can decide how each reply
 * arrives. The constructor opens a loopback listener and starts the thread, which accepts one
 * client at a time and serves it until it disconnects or the server is destroyed. Each complete
 * command is recorded and then passed to the handler, whose reply sets the delays and pieces. The
 * record and the connection count are shared with the test thread under one lock, while an atomic
 * flag ends the loops.
 */
#include "clients/harbick/tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// The socket is bound and listening before the thread starts, so Port is valid and a client can
// connect as soon as the constructor returns; it waits in the backlog until accepted.
ScriptedServer::ScriptedServer(Handler handler, std::chrono::milliseconds greetingDelay)
    : m_handler(std::move(handler)), m_greetingDelay(greetingDelay),
      m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    (void)::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    (void)::listen(m_listener.Get(), 8);
    m_thread = std::thread([this] { Run(); });
}

// The join must come before the members go, since the thread uses them. It takes about one 20 ms
// poll, or the remaining delays when a reply is being sent.
ScriptedServer::~ScriptedServer() {
    m_stop = true;
    m_thread.join();
}

std::vector<std::string> ScriptedServer::Commands() {
    const std::lock_guard lock(m_lock);
    return m_commands;
}

int ScriptedServer::Connections() {
    const std::lock_guard lock(m_lock);
    return m_connections;
}

void ScriptedServer::Run() {
    // One client at a time, as the group tool keeps one connection.
    while (!m_stop) {
        // The short time-out brings the loop back to the stop flag. A plain accept would block
        // with no client, and the destructor's join would never return.
        pollfd p{m_listener.Get(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        const platform::UniqueFd client(
            ::accept4(m_listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            continue;
        }
        {
            const std::lock_guard lock(m_lock);
            ++m_connections;
        }
        Serve(client.Get());
    }
}

void ScriptedServer::Serve(int fd) {
    // MSG_NOSIGNAL matters because a client that timed out may have closed already; without it the
    // write could raise SIGPIPE and end the whole test program.
    const auto send = [fd](const std::string& text) {
        (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    };
    // The wait runs in 5 ms steps so that stopping does not have to sit out a long greeting delay.
    const auto deadline = std::chrono::steady_clock::now() + m_greetingDelay;
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    send("Moltrane 6.3.0\r\n");
    std::string input;
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            return;
        }
        input.append(buffer, static_cast<std::size_t>(got));
        // A complete command ends with "]" and its brackets balance.
        int depth = 0;
        // Counts over all input so far: "[GetType" stands at 1 and waits for more, while
        // "[GetTypeName(7)]" returns to 0. A password prefix holds no brackets and doesn't disturb
        // the count. Two commands received together would be recorded as one.
        for (const char c : input) {
            depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        }
        if (input.empty() || input.back() != ']' || depth != 0) {
            continue;
        }
        const std::string command = input;
        input.clear();
        {
            const std::lock_guard lock(m_lock);
            m_commands.push_back(command);
        }
        const Reply reply = m_handler(command);
        // The connection stays open without a reply, so the client meets its own time-out and not
        // a disconnect.
        if (!reply.answer) {
            continue;
        }
        std::this_thread::sleep_for(reply.delay);
        for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(reply.pieceDelay);
            }
            send(reply.pieces[i] + (i + 1 == reply.pieces.size() ? "\r\n" : ""));
        }
        // A reply without pieces skips the loop above, yet the client still needs a line end to
        // see an empty reply.
        if (reply.pieces.empty()) {
            send("\r\n");
        }
    }
}
