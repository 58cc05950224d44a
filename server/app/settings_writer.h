// The settings writer: the settings-file writes a command asks for (the
// shift, the language) run on a thread of its own, so the engine's thread
// never waits for the file's flush. A write of a key that still waits is
// replaced by the newer one, so a burst of commands writes the file once;
// Stop writes what waits, then ends the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class CSettingsWriter {
public:
    CSettingsWriter();
    CSettingsWriter(const CSettingsWriter&) = delete;
    CSettingsWriter& operator=(const CSettingsWriter&) = delete;
    ~CSettingsWriter();

    // `write` runs on the writer's thread; after Stop it runs at once.
    void Post(const std::string& key, std::function<void()> write);
    // Returns once everything posted before is written.
    void Flush();
    void Stop();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::pair<std::string, std::function<void()>>> m_pending;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};
