// The conversion worker's queue and thread.
#include "server/providers/voice/voice_conversion_worker.h"

#include <utility>

#include "platform/com_in_process.h"

#include "server/providers/voice/voice_files.h"

// The thread starts in the initializer list and uses the mutex, the queue and the flags at once,
// so m_thread has to stay the last member declared.
CVoiceConversionWorker::CVoiceConversionWorker(bool systemRegistry)
    : m_bSystemRegistry(systemRegistry), m_thread([this] { Run(); }) {}

CVoiceConversionWorker::~CVoiceConversionWorker() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep.
        m_bStopping = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    m_thread.join();
}

std::uint64_t CVoiceConversionWorker::Start(VoiceConversionRequest request) {
    std::uint64_t ticket = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Counts waiting requests only; the one being converted comes on top.
        if (m_queue.size() >= kMaxPending) {
            return 0;
        }
        // Tickets begin at 1, which leaves 0 free for "refused" here and "nothing running" in
        // m_running.
        ticket = m_nextTicket++;
        m_queue.emplace_back(ticket, std::move(request));
    }
    m_wake.notify_one();
    return ticket;
}

std::optional<bool> CVoiceConversionWorker::Poll(std::uint64_t ticket) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_results.find(ticket);
    // A ticket already answered or forgotten also gives none, so a caller must stop polling after
    // the first result.
    if (found == m_results.end()) {
        return std::nullopt;
    }
    const bool result = found->second;
    m_results.erase(found);
    return result;
}

void CVoiceConversionWorker::Forget(std::uint64_t ticket) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_results.erase(ticket);
    std::erase_if(m_queue, [ticket](const auto& entry) { return entry.first == ticket; });
    if (m_running == ticket) {
        m_running = 0; // its result is dropped when it comes
    }
}

std::size_t CVoiceConversionWorker::GetPendingCount() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size() + (m_running != 0 ? 1 : 0);
}

void CVoiceConversionWorker::Run() {
    platform::ComInProcessLoader loader(m_bSystemRegistry);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The converter's library goes after a while without conversions.
        if (!m_wake.wait_for(lock, kUnloadAfter,
                             [this] { return m_bStopping || !m_queue.empty(); })) {
            // Unloading happens without the mutex, so Start and Poll are not held up by it.
            lock.unlock();
            loader.FreeUnusedLibraries();
            lock.lock();
            continue;
        }
        if (m_bStopping) {
            break;
        }
        auto [ticket, request] = std::move(m_queue.front());
        m_queue.pop_front();
        m_running = ticket;
        lock.unlock();
        const bool result = ConvertVoiceFile(loader, request.source, request.target, request.type,
                                             request.overwrite, request.dynamicCompression);
        lock.lock();
        // Forget sets m_running to 0 during the conversion; storing the result anyway would leave
        // an entry in m_results that nobody fetches.
        if (m_running == ticket) {
            m_results[ticket] = result;
        }
        m_running = 0;
    }
}
