/*
 * Runs posted jobs, in the order they were queued, on the thread that made the queue: Post stores
 * the job and then signals the eventfd, whose notifier calls Drain there.
 */
#include "tools/tracer/gui_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

CGuiQueue::CGuiQueue(QObject* parent)
    : QObject(parent), m_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    m_notifier = new QSocketNotifier(m_event.Get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Drain(); });
}

CGuiQueue::~CGuiQueue() = default;

void CGuiQueue::Post(std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    const std::uint64_t one = 1;
    (void)!::write(m_event.Get(), &one, sizeof(one));
}

void CGuiQueue::Drain() {
    // Reading resets the counter and must come before the swap: a job posted after the swap then
    // signals anew and is not left lying.
    std::uint64_t count = 0;
    (void)!::read(m_event.Get(), &count, sizeof(count));
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but run without it, so a job may itself call Post without a
        // deadlock; that new job waits for the next Drain.
        jobs.swap(m_jobs);
    }
    for (auto& job : jobs) {
        job();
    }
}
