// The process's sound queue: one thread plays the queued files in order.
#include "server/providers/voice/sound_queue.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "server/providers/voice/wave_recorder.h"

namespace {

// Longest single wait for a recorder event; Run reads m_bStopping after each one, so this sets how
// soon a stop is noticed during a sound.
constexpr std::uint32_t kPollSliceMs = 50;

} // namespace

std::shared_ptr<CSoundQueue> CSoundQueue::Shared() {
    // The sound device is the process's: its queue lives while an owner does.
    static std::mutex mutex;
    // Weak, so this static never keeps the queue's thread running: the last owner's release
    // destroys the queue, and the next call finds lock() empty and makes a new one.
    static std::weak_ptr<CSoundQueue> shared;
    const std::lock_guard lock(mutex);
    std::shared_ptr<CSoundQueue> queue = shared.lock();
    if (!queue) {
        queue = std::make_shared<CSoundQueue>();
        shared = queue;
    }
    return queue;
}

// m_thread is the last member, so the mutex, queue and flags that Run uses are constructed before
// the thread starts.
CSoundQueue::CSoundQueue() : m_thread([this] { Run(); }) {}

CSoundQueue::~CSoundQueue() {
    {
        const std::lock_guard lock(m_mutex);
        // Run tests this flag before it takes an entry, so sounds still waiting are dropped
        // unplayed.
        m_bStopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::uint64_t CSoundQueue::Enqueue(const std::string& path, std::string& error) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) {
        error = FormatText("CSoundQueue::Enqueue: \"%s\" does not open: %s", path.c_str(),
                           std::strerror(errno));
        return 0;
    }
    std::uint64_t ticket = 0;
    {
        const std::lock_guard lock(m_mutex);
        // Drawn and queued under one lock, so ticket order is play order. Tickets start at 1,
        // which leaves 0 for a failed open and for an m_playing that means nothing plays.
        ticket = m_nextTicket++;
        m_queue.push_back(Entry{ticket, std::move(file), path});
    }
    m_wake.notify_all();
    return ticket;
}

std::optional<std::string> CSoundQueue::Poll(std::uint64_t ticket) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_results.find(ticket);
    if (found == m_results.end()) {
        return std::nullopt;
    }
    std::string result = std::move(found->second);
    m_results.erase(found);
    return result;
}

void CSoundQueue::Forget(std::uint64_t ticket) {
    const std::lock_guard lock(m_mutex);
    // Without a stored result the sound counts as still waiting or playing; the mark makes Run
    // discard the outcome, which would otherwise stay in m_results.
    if (m_results.erase(ticket) == 0) {
        m_forgotten[ticket] = true;
    }
}

bool CSoundQueue::IsIdle() const {
    const std::lock_guard lock(m_mutex);
    return m_queue.empty() && m_playing == 0;
}

void CSoundQueue::Run() {
    for (;;) {
        Entry entry;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_bStopping || !m_queue.empty(); });
            if (m_bStopping) {
                return;
            }
            entry = std::move(m_queue.front());
            m_queue.pop_front();
            // Set under the same lock as the pop, so IsIdle cannot see an empty queue before the
            // sound counts as playing.
            m_playing = entry.ticket;
        }
        std::string result;
        {
            CWaveRecorder recorder;
            if (!recorder.Play(std::move(entry.file), entry.name)) {
                result = recorder.GetErrorText();
            } else {
                bool stopping = false;
                while (recorder.IsDeviceOpen() && !stopping) {
                    recorder.WaitForEvent(kPollSliceMs);
                    recorder.Poll();
                    // Held only to read the flag, not during the wait, so Enqueue and Poll are not
                    // blocked while a sound plays.
                    const std::lock_guard lock(m_mutex);
                    stopping = m_bStopping;
                }
                if (stopping) {
                    recorder.Stop();
                    result = "CSoundQueue::Run: the sound was stopped";
                } else if (recorder.HasFailed()) {
                    result = recorder.GetErrorText();
                }
            }
        }
        const std::lock_guard lock(m_mutex);
        m_playing = 0;
        // Nothing erased means no Forget came, so the outcome is kept for Poll; an empty text
        // stands for played whole.
        if (m_forgotten.erase(entry.ticket) == 0) {
            m_results[entry.ticket] = result;
        }
    }
}
