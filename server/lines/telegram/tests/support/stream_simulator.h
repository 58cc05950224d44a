// The common frame of the simulated far ends: a thread that reads a byte
// stream (a pty master or a socket it does not own), hands every byte to
// the simulator and writes what the simulator or the test queues, without
// ever blocking either of them. Everything that arrived is kept.
//
// A derived simulator starts the thread at the end of its constructor and
// stops it first thing in its destructor, so that OnByte never runs on a
// half-built or half-destroyed object.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/unique_fd.h"

namespace simulator {

class StreamSimulator {
public:
    StreamSimulator(const StreamSimulator&) = delete;
    StreamSimulator& operator=(const StreamSimulator&) = delete;
    virtual ~StreamSimulator();

    // Queues bytes for the far end of the stream, as they stand.
    void SendRaw(std::string_view bytes);
    // Every byte that arrived so far.
    [[nodiscard]] std::string Received() const;
    // True when every queued byte has been written.
    [[nodiscard]] bool AllSent() const;

    // Polls `condition` until it holds, at most `timeout`.
    [[nodiscard]] static bool
    WaitUntil(const std::function<bool()>& condition,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

protected:
    explicit StreamSimulator(int fd);
    void StartThread();
    void StopThread();

    // One arrived byte, on the simulator's thread with m_mutex held.
    virtual void OnByte(std::uint8_t byte) = 0;
    // Queues an answer; call with m_mutex held.
    void QueueLocked(std::string_view bytes);

    mutable std::mutex m_mutex;

private:
    void Serve();
    void Wake();

    int m_fd;
    platform::UniqueFd m_wake;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::string m_received;
    std::string m_pending;
};

} // namespace simulator
