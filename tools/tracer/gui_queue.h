// Callables handed from any thread to the GUI thread: a queue under a mutex
// and an eventfd whose notifier drains it on the GUI thread. The hand-over
// is visible to the thread sanitizer (the mutex), unlike a queued Qt call,
// whose slot object a worker may free after the GUI thread ran it.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <deque>
#include <functional>
#include <mutex>

#include "platform/unique_fd.h"

class CGuiQueue : public QObject {
    Q_OBJECT

public:
    explicit CGuiQueue(QObject* parent = nullptr);
    ~CGuiQueue() override;

    // Any thread: `job` runs later on the thread that made the queue.
    void Post(std::function<void()> job);

private:
    void Drain();

    platform::UniqueFd m_event;
    QSocketNotifier* m_notifier = nullptr;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_jobs;
};
