#include "server/lines/telegram/tests/support/stream_simulator.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace simulator {

StreamSimulator::StreamSimulator(int fd)
    : m_fd(fd), m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StreamSimulator::~StreamSimulator() {
    StopThread();
}

void StreamSimulator::StartThread() {
    m_thread = std::thread([this] { Serve(); });
}

void StreamSimulator::StopThread() {
    m_stop = true;
    Wake();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void StreamSimulator::Wake() {
    const std::uint64_t one = 1;
    (void)!::write(m_wake.Get(), &one, sizeof one);
}

void StreamSimulator::SendRaw(std::string_view bytes) {
    {
        std::lock_guard lock(m_mutex);
        m_pending.append(bytes);
    }
    Wake();
}

void StreamSimulator::QueueLocked(std::string_view bytes) {
    m_pending.append(bytes);
}

std::string StreamSimulator::Received() const {
    std::lock_guard lock(m_mutex);
    return m_received;
}

bool StreamSimulator::AllSent() const {
    std::lock_guard lock(m_mutex);
    return m_pending.empty();
}

bool StreamSimulator::WaitUntil(const std::function<bool()>& condition,
                                std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void StreamSimulator::Serve() {
    bool open = true;
    while (!m_stop) {
        bool pending = false;
        {
            std::lock_guard lock(m_mutex);
            pending = !m_pending.empty();
        }
        short events = 0;
        if (open) {
            events = static_cast<short>(POLLIN | (pending ? POLLOUT : 0));
        }
        pollfd fds[2] = {{m_fd, events, 0}, {m_wake.Get(), POLLIN, 0}};
        if (::poll(fds, 2, 100) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            (void)!::read(m_wake.Get(), &count, sizeof count);
        }
        if ((fds[0].revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got == 0) {
                open = false;
            } else if (got > 0) {
                std::lock_guard lock(m_mutex);
                for (ssize_t i = 0; i < got; ++i) {
                    m_received += buffer[i];
                    OnByte(static_cast<std::uint8_t>(buffer[i]));
                }
            }
        } else if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) {
            open = false;
        }
        if ((fds[0].revents & POLLOUT) != 0) {
            std::lock_guard lock(m_mutex);
            const ssize_t put = ::write(m_fd, m_pending.data(), m_pending.size());
            if (put > 0) {
                m_pending.erase(0, static_cast<std::size_t>(put));
            }
        }
    }
}

} // namespace simulator
