// A bound datagram socket that stands in for the system log's /dev/log in
// tests (no log daemon needed): point platform::SetSystemLogPath at Path().
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class SystemLogSink {
public:
    explicit SystemLogSink(std::string path) : m_path(std::move(path)) {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", m_path.c_str());
        m_bound = ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~SystemLogSink() {
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }
    SystemLogSink(const SystemLogSink&) = delete;
    SystemLogSink& operator=(const SystemLogSink&) = delete;

    [[nodiscard]] bool IsBound() const { return m_bound; }
    [[nodiscard]] const std::string& Path() const { return m_path; }

    // The next entry, or nothing within `waitMs`.
    std::optional<std::string> Next(int waitMs = 0) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1)
            return std::nullopt;
        char buffer[16384];
        const ssize_t got = ::recv(m_fd, buffer, sizeof(buffer), 0);
        if (got < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(got));
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
};
