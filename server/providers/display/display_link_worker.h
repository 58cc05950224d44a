// The thread on which a network display provider runs what waits: the
// ICMP echo, the name look-up, the connects and the closes of its pooled
// client. Jobs run one after the other in the order they were posted, so a
// close posted after a failure ends before the next call's connect begins.
// The provider's states poll for the outcome against deadlines on the
// engine's clock; the engine thread never waits here.
//
// Thread contract: Post from the owner's thread; the jobs run on the
// worker. The destructor lets the jobs still queued run with `stopping`
// set (a close must still happen; a connect gives up), then joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace display {

class DisplayLinkWorker {
public:
    using Job = std::function<void(bool stopping)>;

    DisplayLinkWorker() = default;
    ~DisplayLinkWorker();
    DisplayLinkWorker(const DisplayLinkWorker&) = delete;
    DisplayLinkWorker& operator=(const DisplayLinkWorker&) = delete;

    // Queues `job`; the thread starts with the first job.
    void Post(Job job);

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_bStopping = false;
    std::thread m_thread;
};

} // namespace display
