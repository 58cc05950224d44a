// The loopback display: one thread polls the listening socket and the
// connections every few milliseconds.
#include "server/providers/display/tests/support/loopback_display_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace display_test {

// Binding to port 0 lets the system choose a free port, which getsockname reads back. The thread
// starts last, when the socket and m_port are set; if a step fails, the port stays 0 and no thread
// runs.
LoopbackDisplayPeer::LoopbackDisplayPeer(Mode mode, std::size_t closeAfter)
    : m_mode(mode), m_closeAfter(closeAfter) {
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (mode == Mode::NeverRead) {
        // Inherited by the accepted sockets: the window closes soon.
        const int small = 1024;
        setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 8) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

// The thread polls m_listen, so it is joined before the socket is closed.
LoopbackDisplayPeer::~LoopbackDisplayPeer() {
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_listen >= 0) {
        close(m_listen);
    }
}

std::string LoopbackDisplayPeer::Received() {
    const std::scoped_lock lock(m_mutex);
    return m_received;
}

// The count covers all bytes since the start, over all connections. The last check catches bytes
// that came during the final sleep.
bool LoopbackDisplayPeer::WaitForBytes(std::size_t count, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (Received().size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return Received().size() >= count;
}

// Hands the request to Run and blocks until Run has cleared the flag, so the connections are
// closed when this returns. The list of connections belongs to that thread alone.
void LoopbackDisplayPeer::DropConnections() {
    m_drop = true;
    while (m_drop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void LoopbackDisplayPeer::Run() {
    std::vector<int> connections;
    std::size_t total = 0;
    while (!m_stop.load()) {
        if (m_drop.load()) {
            for (const int fd : connections) {
                close(fd);
            }
            connections.clear();
            m_drop = false;
        }
        std::vector<pollfd> fds{{m_listen, POLLIN, 0}};
        for (const int fd : connections) {
            // With no events asked for, arriving data does not wake the poll and stays in the
            // socket's buffer.
            fds.push_back({fd, static_cast<short>(m_mode == Mode::NeverRead ? 0 : POLLIN), 0});
        }
        // The 2 ms limit also sets how soon a quiet peer notices m_stop and m_drop.
        if (poll(fds.data(), fds.size(), 2) <= 0) {
            continue;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ++m_accepts;
                connections.push_back(fd);
                if (m_mode == Mode::TalkBack) {
                    static constexpr char kUnasked[] = "\x1B[?1;2cstatus OK\r\n";
                    (void)send(fd, kUnasked, sizeof kUnasked - 1, MSG_NOSIGNAL);
                }
            }
        }
        // Entry i belongs to connections[i - 1]. This holds even if a connection was just
        // accepted, as that one was added at the end and has no entry yet.
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) {
                continue;
            }
            char buffer[4096];
            std::size_t room = sizeof buffer;
            // Reading stops exactly at the limit: with a limit of 10 and 8 bytes read, room is 2.
            if (m_mode == Mode::CloseAfterBytes && m_closeAfter > total) {
                room = std::min(room, m_closeAfter - total);
            }
            const ssize_t n = recv(fds[i].fd, buffer, room, 0);
            if (n <= 0) {
                close(fds[i].fd);
                // Marked, not erased, since erasing here would shift the indexes of the
                // connections still to come.
                connections[i - 1] = -1;
                continue;
            }
            total += static_cast<std::size_t>(n);
            {
                const std::scoped_lock lock(m_mutex);
                m_received.append(buffer, static_cast<std::size_t>(n));
            }
            if (m_mode == Mode::TalkBack) {
                (void)send(fds[i].fd, "ACK\r\n", 5, MSG_NOSIGNAL);
            }
            if (m_mode == Mode::CloseAfterBytes && total >= m_closeAfter) {
                // Mid-telegram: a reset, so the sender's next write fails.
                const linger hard{1, 0};
                setsockopt(fds[i].fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                close(fds[i].fd);
                connections[i - 1] = -1;
                // The limit is out of reach from now on, so this close happens once and a sender
                // that connects again is read normally.
                m_closeAfter = static_cast<std::size_t>(-1);
            }
        }
        std::erase(connections, -1);
    }
    for (const int fd : connections) {
        close(fd);
    }
}

} // namespace display_test
