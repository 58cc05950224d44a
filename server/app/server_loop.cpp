/*
 * Runs a single-threaded loop that alternates between sleeping in poll and running a tick. Run
 * works out how long to sleep, Wait serves the ready descriptors, and RunTick follows when the due
 * time is reached. Stop and Wake reach the sleeping thread through an eventfd plus an atomic flag
 * each: the eventfd ends the poll, the flag tells Run why.
 */
#include "server/app/server_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>

#include "platform/tick_count.h"
#include "base/caught_exception.h"
#include "base/trace.h"

// Non-blocking, so neither a write from a signal handler nor the read in Wait can hang.
ServerLoop::ServerLoop() : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!m_wakeFd) {
        throw std::runtime_error("ServerLoop: no eventfd for the wake-up");
    }
}

void ServerLoop::Stop() noexcept {
    // The flag goes up before the write, so the loop woken by it already sees the stop.
    m_stop.store(true);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd.Get(), &one, sizeof one);
}

void ServerLoop::Wake() noexcept {
    // One write while a wake-up is pending is enough: a burst of commands
    // costs one system call per tick, not one each.
    if (m_wakeRequested.exchange(true)) {
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wakeFd.Get(), &one, sizeof one);
}

bool ServerLoop::AddDescriptor(int fd, short events, DescriptorHandler handler) {
    const bool known = std::any_of(m_watched.begin(), m_watched.end(),
                                   [fd](const Watched& watched) { return watched.fd == fd; });
    // Wait finds handlers by descriptor number, so a number may be listed only once; poll would
    // ignore a negative one.
    if (fd < 0 || known || !handler) {
        return false;
    }
    m_watched.push_back({fd, events, std::move(handler)});
    return true;
}

void ServerLoop::RemoveDescriptor(int fd) {
    std::erase_if(m_watched, [fd](const Watched& watched) { return watched.fd == fd; });
}

bool ServerLoop::Wait(int timeoutMs) {
    std::vector<pollfd> descriptors;
    descriptors.reserve(m_watched.size() + 1);
    // The wake-up descriptor holds index 0, which is why the handler loop below starts at 1.
    descriptors.push_back({m_wakeFd.Get(), POLLIN, 0});
    for (const Watched& watched : m_watched) {
        descriptors.push_back({watched.fd, watched.events, 0});
    }
    const int ready = ::poll(descriptors.data(), descriptors.size(), timeoutMs);
    if (ready <= 0) {
        return false; // the time passed, or a signal came (EINTR)
    }
    bool woken = false;
    if ((descriptors[0].revents & POLLIN) != 0) {
        // Reading resets the eventfd's counter; left unread, it would make every later poll return
        // at once.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(m_wakeFd.Get(), &count, sizeof count);
        woken = true;
    }
    // A handler may add or remove descriptors: each is looked up anew.
    for (std::size_t i = 1; i < descriptors.size() && !m_stop.load(); ++i) {
        if (descriptors[i].revents == 0) {
            continue;
        }
        const auto found =
            std::find_if(m_watched.begin(), m_watched.end(),
                         [fd = descriptors[i].fd](const Watched& w) { return w.fd == fd; });
        if (found == m_watched.end()) {
            continue;
        }
        // A copy, because a handler that removes itself or adds others would destroy or move the
        // stored one while it runs.
        const DescriptorHandler handler = found->handler;
        try {
            handler(descriptors[i].revents);
        } catch (...) {
            TraceCaughtException("ServerLoop::Wait", "a descriptor handler failed");
        }
    }
    return woken;
}

void ServerLoop::RunTick() {
    m_ticks.fetch_add(1);
    if (!m_tick) {
        return;
    }
    try {
        m_tick();
    } catch (...) {
        TraceCaughtException("ServerLoop::RunTick", "the tick failed");
    }
}

void ServerLoop::Run() {
    std::uint32_t due = platform::GetTickCount();
    while (!m_stop.load()) {
        // The signed difference survives the counter's wrap: due 50 and now 4294967266 give 80 ms
        // ahead.
        auto ahead = static_cast<std::int32_t>(due - platform::GetTickCount());
        if (ahead > static_cast<std::int32_t>(kTickMs)) {
            // Never more than a tick ahead: a clock set back cannot stall the loop.
            due = platform::GetTickCount() + kTickMs;
            ahead = kTickMs;
        }
        (void)Wait(std::max<std::int32_t>(ahead, 0));
        if (m_stop.load()) {
            break;
        }
        // Cleared before the tick, so a Wake during the tick counts for another one.
        if (m_wakeRequested.exchange(false)) {
            due = platform::GetTickCount();
        }
        if (platform::TickReached(platform::GetTickCount(), due)) {
            // Reset first because SetNextTickIn only lowers it: requests of 20 and then 50 leave
            // 20.
            m_nextTickMs = kTickMs;
            RunTick();
            due = platform::GetTickCount() + m_nextTickMs;
        }
    }
    m_stop.store(false);
}
