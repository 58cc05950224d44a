// CSoundQueue: the sounds of this process, played one after another, each
// whole, on the one sound device. A queued sound holds its file open from
// the moment it is queued, so removing the file afterwards never cuts it.
//
// Thread contract: the queue's thread owns the wave recorders it plays (it
// is their owner thread and polls them); Enqueue, Poll and Forget take only
// the queue's mutex (a leaf) for a queue operation and never wait for the
// device. The destructor stops the sound under way and joins the thread
// within about CWaveRecorder::kStallMs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

class CSoundQueue {
public:
    // The queue shared by every owner alive in the process; a new one when
    // none is.
    [[nodiscard]] static std::shared_ptr<CSoundQueue> Shared();

    CSoundQueue();
    CSoundQueue(const CSoundQueue&) = delete;
    CSoundQueue& operator=(const CSoundQueue&) = delete;
    ~CSoundQueue();

    // Opens the WAV file and queues it; its ticket, or 0 with `error` when
    // the file does not open.
    [[nodiscard]] std::uint64_t Enqueue(const std::string& path, std::string& error);
    // None while the sound waits or plays; then, once, empty when it was
    // played whole, else the failure's text.
    [[nodiscard]] std::optional<std::string> Poll(std::uint64_t ticket);
    // The outcome is no longer wanted; the sound still plays.
    void Forget(std::uint64_t ticket);
    // No sound waits or plays.
    [[nodiscard]] bool IsIdle() const;

private:
    struct Entry {
        std::uint64_t ticket = 0;
        platform::UniqueFd file;
        std::string name;
    };

    void Run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Entry> m_queue;
    std::map<std::uint64_t, std::string> m_results;
    std::map<std::uint64_t, bool> m_forgotten;
    std::uint64_t m_playing = 0;
    std::uint64_t m_nextTicket = 1;
    bool m_bStopping = false;
    std::thread m_thread;
};
