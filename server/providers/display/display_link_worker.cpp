// The network display's worker thread.
#include "server/providers/display/display_link_worker.h"

#include <utility>

namespace display {

DisplayLinkWorker::~DisplayLinkWorker() {
    {
        const std::scoped_lock lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void DisplayLinkWorker::Post(Job job) {
    {
        const std::scoped_lock lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
        }
    }
    m_wake.notify_one();
}

void DisplayLinkWorker::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bStopping || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return; // stopping, and nothing left to do
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        const bool stopping = m_bStopping;
        lock.unlock();
        job(stopping);
        lock.lock();
    }
}

} // namespace display
