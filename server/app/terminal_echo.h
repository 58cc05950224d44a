// Lines for the terminal of a server started by hand, written by a thread
// of their own: a terminal paused with Ctrl-S, or a pipe whose reader has
// stopped reading, must not stop the engine thread that logs a call. The
// queue is bounded; lines that find it full are dropped and counted, and the
// count is said once there is room again.
//
// Thread contract: Say may be called from any thread and never waits for
// the terminal; only the writer thread writes the descriptor. The queue's
// lock guards the lines and the drop count. The destructor gives the writer
// a bounded time to write what is queued, then ends and joins it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class TerminalEcho {
public:
    static constexpr std::size_t kMaxQueuedLines = 2000;
    static constexpr int kFinishMs = 1000;

    // `fd` stays open for the echo's life; it is not closed here.
    explicit TerminalEcho(int fd);
    TerminalEcho(const TerminalEcho&) = delete;
    TerminalEcho& operator=(const TerminalEcho&) = delete;
    ~TerminalEcho();

    // One line; the line end is added.
    void Say(std::string line);
    [[nodiscard]] std::size_t GetDroppedCount() const;

private:
    void Run();
    enum class Written { kAll, kTimedOut, kFailed };
    // Writes on from `done` until all is written, the descriptor took
    // nothing for `timeoutMs`, or it failed.
    Written WriteSome(const std::string& text, std::size_t& done, int timeoutMs);

    const int m_fd;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_lines;
    std::size_t m_dropped = 0;       // in all
    std::size_t m_droppedUnsaid = 0; // since the last line that said so
    bool m_stopping = false;
    std::thread m_thread;
};
