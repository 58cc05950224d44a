// The window program's loop: the application's descriptors on socket
// notifiers and its tick on a single-shot timer of the GUI thread's event
// loop, which is the engine's thread. Wake and Stop write to an event
// descriptor, so a signal handler and other threads may call them.
#pragma once

#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>

#include "platform/unique_fd.h"
#include "server/app/application_loop.h"

class QtApplicationLoop final : public ApplicationLoop {
public:
    static constexpr std::uint32_t kTickMs = 100;

    QtApplicationLoop();
    ~QtApplicationLoop() override;

    bool WatchDescriptor(int fd, short events, DescriptorHandler handler) override;
    void UnwatchDescriptor(int fd) override;
    void Wake() noexcept override;
    void SetTick(Tick tick) override { m_tick = std::move(tick); }
    void SetNextTickIn(std::uint32_t ms) override;
    // The event loop until Stop.
    void Run() override;
    void Stop() noexcept override;

    [[nodiscard]] std::uint64_t GetTickCount() const { return m_ticks; }

private:
    struct Watched {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
        DescriptorHandler handler;
    };

    void RunTick();
    void OnWake();

    platform::UniqueFd m_wakeFd;
    std::unique_ptr<QSocketNotifier> m_wakeNotifier;
    std::atomic<bool> m_stop{false};
    std::map<int, Watched> m_watched;
    Tick m_tick;
    QTimer m_timer;
    std::uint32_t m_nextTickMs = kTickMs;
    bool m_inTick = false;
    bool m_running = false;
    std::uint64_t m_ticks = 0;
};
