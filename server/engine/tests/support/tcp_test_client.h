// A plain POSIX TCP client for the command server tests: connects over
// loopback, sends text and reads CR LF lines; every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace engine_test {

class TcpTestClient {
public:
    TcpTestClient() = default;
    TcpTestClient(const TcpTestClient&) = delete;
    TcpTestClient& operator=(const TcpTestClient&) = delete;
    ~TcpTestClient() { Close(); }

    bool Connect(std::uint16_t port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return m_fd >= 0 &&
               connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    void Close() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    bool Send(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The next line without its CR LF; nothing on time-out or close.
    // The bound is generous: on two loaded cores under the thread
    // sanitizer a first reply took more than 10 s.
    std::optional<std::string> ReadLine(int timeoutMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (const std::size_t at = m_buffer.find("\r\n"); at != std::string::npos) {
                std::string line = m_buffer.substr(0, at);
                m_buffer.erase(0, at + 2);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Fill(static_cast<int>(left.count()))) {
                return std::nullopt;
            }
        }
    }
    // True when the server closed the connection within the time.
    bool WaitClosed(int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd fd{m_fd, POLLIN, 0};
            if (poll(&fd, 1, 50) > 0) {
                char c[256];
                const ssize_t n = recv(m_fd, c, sizeof c, 0);
                if (n <= 0) {
                    return true;
                }
                m_buffer.append(c, static_cast<std::size_t>(n));
            }
        }
        return false;
    }
    // Nothing arrives within the time.
    bool Quiet(int ms) {
        pollfd fd{m_fd, POLLIN, 0};
        return m_buffer.empty() && poll(&fd, 1, ms) == 0;
    }

private:
    bool Fill(int timeoutMs) {
        pollfd fd{m_fd, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0) {
            return false;
        }
        char chunk[4096];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        m_buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

} // namespace engine_test
