/*
 * Carries lines from the threads that call Say to a descriptor served by one writer thread. Say
 * appends to a bounded queue and wakes Run, which joins waiting lines into a batch under the lock,
 * then writes it with the lock released. WriteSome polls with a timeout before each piece, so that
 * Run regains control and can notice a stop while the terminal is paused.
 */
#include "server/app/terminal_echo.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <optional>

namespace {

// A pipe with a free page takes a write of this size without blocking.
constexpr std::size_t kChunk = 4096;
constexpr int kPollMs = 100;

} // namespace

// m_thread is the last member declared, so the lock, the queue and the flags exist before Run uses
// them.
TerminalEcho::TerminalEcho(int fd) : m_fd(fd), m_thread([this] { Run(); }) {}

TerminalEcho::~TerminalEcho() {
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void TerminalEcho::Say(std::string line) {
    {
        std::lock_guard lock(m_lock);
        if (m_lines.size() >= kMaxQueuedLines) {
            ++m_dropped;
            ++m_droppedUnsaid;
            return;
        }
        line += '\n';
        m_lines.push_back(std::move(line));
    }
    m_wake.notify_one();
}

std::size_t TerminalEcho::GetDroppedCount() const {
    std::lock_guard lock(m_lock);
    return m_dropped;
}

TerminalEcho::Written TerminalEcho::WriteSome(const std::string& text, std::size_t& done,
                                              int timeoutMs) {
    // The caller keeps `done`, so after a time-out the next call goes on in the middle of the text
    // and repeats nothing.
    while (done < text.size()) {
        pollfd ready{m_fd, POLLOUT, 0};
        const int polled = ::poll(&ready, 1, timeoutMs);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            return Written::kTimedOut;
        }
        if (polled < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return Written::kFailed;
        }
        const std::size_t size = std::min(kChunk, text.size() - done);
        const ssize_t written = ::write(m_fd, text.data() + done, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EAGAIN) {
            // The room that poll reported can be gone by now on a non-blocking descriptor; going
            // round waits for it again.
            continue;
        }
        if (written <= 0) {
            return Written::kFailed;
        }
        done += static_cast<std::size_t>(written);
    }
    return Written::kAll;
}

void TerminalEcho::Run() {
    std::optional<std::chrono::steady_clock::time_point> stopAt;
    // Reads m_stopping, so m_lock must be held. The time runs from the first call that sees the
    // stop, which therefore still answers false: seen at 5.0 s, the answer turns true from 6.0 s
    // on.
    const auto timeIsUp = [this, &stopAt] {
        if (!m_stopping) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!stopAt) {
            stopAt = now + std::chrono::milliseconds(kFinishMs);
        }
        return now >= *stopAt;
    };
    for (;;) {
        std::string text;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stopping || !m_lines.empty(); });
            // The wait ends without lines only on a stop, so an empty queue means that all is
            // written.
            if (m_lines.empty() || timeIsUp()) {
                return;
            }
            // The note comes ahead of lines that were queued before the dropped ones.
            if (m_droppedUnsaid > 0) {
                text = "TerminalEcho: " + std::to_string(m_droppedUnsaid) +
                       " lines were not shown: the terminal took none\n";
                m_droppedUnsaid = 0;
            }
            // The size is checked before a line is added, so a batch may pass 65536 bytes by its
            // last line, but no line is split between batches.
            while (!m_lines.empty() && text.size() < 16 * kChunk) {
                text += m_lines.front();
                m_lines.pop_front();
            }
        }
        // While the terminal takes nothing the lines wait (later ones are
        // dropped); at the end it gets a bounded time.
        // A terminal that is gone (its reader closed) loses the lines.
        std::size_t done = 0;
        while (WriteSome(text, done, kPollMs) == Written::kTimedOut) {
            std::lock_guard lock(m_lock);
            if (timeIsUp()) {
                return;
            }
        }
    }
}
