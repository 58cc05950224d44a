/*
 * Queues writes by key and runs them one at a time on a worker thread. Post, Flush and Stop share
 * the queue and its flags with Run under m_mutex; m_wake announces work or the stop, m_done a
 * finished write.
 */
#include "server/app/settings_writer.h"

#include <algorithm>

#include "base/trace.h"

// m_thread is the last member, so Run starts with the others already built.
CSettingsWriter::CSettingsWriter() : m_thread([this] { Run(); }) {}

CSettingsWriter::~CSettingsWriter() {
    Stop();
}

void CSettingsWriter::Post(const std::string& key, std::function<void()> write) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            const auto waiting =
                std::find_if(m_pending.begin(), m_pending.end(),
                             [&key](const auto& entry) { return entry.first == key; });
            if (waiting != m_pending.end()) {
                // The newer write takes over the old one's place in the queue.
                waiting->second = std::move(write);
            } else {
                m_pending.emplace_back(key, std::move(write));
            }
            m_wake.notify_one();
            return;
        }
    }
    // Reached only after Stop: runs on the caller's thread with the lock released.
    write();
}

void CSettingsWriter::Flush() {
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough, since Run removes a write before running it.
    m_done.wait(lock, [this] { return m_pending.empty() && !m_busy; });
}

void CSettingsWriter::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CSettingsWriter::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty()) {
            break; // stopping, and everything is written
        }
        std::function<void()> write = std::move(m_pending.front().second);
        m_pending.pop_front();
        m_busy = true;
        lock.unlock();
        try {
            write();
        } catch (const std::exception& error) {
            TracePrintf("CSettingsWriter::Run: a settings write failed: %s\n", error.what());
        }
        lock.lock();
        m_busy = false;
        m_done.notify_all();
    }
    m_done.notify_all();
}
