// The headless server's own loop: a tick every 100 ms, counted from the end
// of the previous tick, so a long tick never piles up ticks behind it; in
// between the thread sleeps in poll. A tick with work left asks for the next
// one sooner; the descriptors are served between any two ticks. Other parts of the server end the
// sleep through descriptors of their own (a socket, a timer) or through a
// wake-up, which a signal handler may send: it makes the next tick due at
// once.
//
// Run, the descriptors and the tick belong to one thread; Stop and Wake may
// come from any thread and from signal handlers.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/unique_fd.h"
#include "server/app/application_loop.h"

class ServerLoop final : public ApplicationLoop {
public:
    static constexpr std::uint32_t kTickMs = 100;

    using Tick = ApplicationLoop::Tick;
    using DescriptorHandler = ApplicationLoop::DescriptorHandler;

    ServerLoop();
    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    void SetTick(Tick tick) override { m_tick = std::move(tick); }

    // Ticks until Stop: the first at once, each further one 100 ms after the
    // end of the one before. A tick that throws is traced; the loop goes on.
    void Run() override;
    // Ends Run after the tick or handler now running (a Stop before Run ends
    // it at once); a later Run starts anew.
    void Stop() noexcept override;
    // Ends the sleep and makes the next tick due now.
    void Wake() noexcept override;
    // From the tick: the next tick comes `ms` after its end instead of
    // 100 ms (never later).
    void SetNextTickIn(std::uint32_t ms) override { m_nextTickMs = std::min(m_nextTickMs, ms); }

    // The handler runs on the loop's thread when poll reports the events
    // (or an error) on the descriptor; the caller keeps the descriptor open
    // until it removes it. False for a descriptor already watched.
    bool AddDescriptor(int fd, short events, DescriptorHandler handler);
    void RemoveDescriptor(int fd);
    bool WatchDescriptor(int fd, short events, DescriptorHandler handler) override {
        return AddDescriptor(fd, events, std::move(handler));
    }
    void UnwatchDescriptor(int fd) override { RemoveDescriptor(fd); }

    [[nodiscard]] std::uint64_t GetTickCount() const { return m_ticks.load(); }

private:
    struct Watched {
        int fd;
        short events;
        DescriptorHandler handler;
    };

    void RunTick();
    // Sleeps at most `timeoutMs`; true when a wake-up arrived.
    bool Wait(int timeoutMs);

    platform::UniqueFd m_wakeFd;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_wakeRequested{false};
    std::atomic<std::uint64_t> m_ticks{0};
    Tick m_tick;
    std::uint32_t m_nextTickMs = kTickMs;
    std::vector<Watched> m_watched;
};
