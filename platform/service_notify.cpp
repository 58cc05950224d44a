#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

std::chrono::milliseconds ReadWatchdogInterval() {
    const char* usec = std::getenv("WATCHDOG_USEC");
    if (usec == nullptr || *usec == '\0') {
        return std::chrono::milliseconds(0);
    }
    if (const char* pid = std::getenv("WATCHDOG_PID"); pid != nullptr && *pid != '\0') {
        // The interval belongs to the main process only, not to children
        // that inherited the variables.
        if (std::strtol(pid, nullptr, 10) != static_cast<long>(::getpid())) {
            return std::chrono::milliseconds(0);
        }
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(usec, &end, 10);
    if (end == usec || *end != '\0') {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(value));
}

} // namespace

ServiceNotifier::ServiceNotifier() : m_watchdog(ReadWatchdogInterval()) {
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || (address[0] != '/' && address[0] != '@')) {
        return;
    }
    if (std::strlen(address) >= sizeof(sockaddr_un::sun_path)) {
        return;
    }
    m_address = address;
    m_socket.Reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

bool ServiceNotifier::Notify(std::string_view state) {
    if (m_address.empty() || !m_socket) {
        return false;
    }
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path, m_address.data(), m_address.size());
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_address.size());
    if (m_address[0] == '@') {
        target.sun_path[0] = '\0'; // abstract: no terminating NUL counted
    } else {
        length += 1;
    }
    for (;;) {
        const ssize_t sent = ::sendto(m_socket.Get(), state.data(), state.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&target), length);
        if (sent >= 0) {
            return static_cast<std::size_t>(sent) == state.size();
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool ServiceNotifier::NotifyStatus(std::string_view text) {
    std::string status(text);
    for (char& c : status) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    if (status == m_lastStatus) {
        return false;
    }
    if (!Notify("STATUS=" + status)) {
        return false;
    }
    m_lastStatus = std::move(status);
    return true;
}

bool ServiceNotifier::PingWatchdogIfDue(std::chrono::steady_clock::time_point now) {
    if (m_watchdog.count() <= 0) {
        return false;
    }
    if (m_pinged && now - m_lastPing < m_watchdog / 2) {
        return false;
    }
    if (!Notify("WATCHDOG=1")) {
        return false;
    }
    m_pinged = true;
    m_lastPing = now;
    return true;
}

} // namespace platform
