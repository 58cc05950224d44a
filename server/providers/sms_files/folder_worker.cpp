// The folder thread: a queue under one mutex, a ticket counter the engine
// thread compares, and an exit flag Shutdown waits for with a bound.
#include "server/providers/sms_files/folder_worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "base/trace.h"

// Runs posted operations one at a time on a thread started by the first Post, and lets the poster
// ask by ticket whether one has ended. Post numbers and queues under the mutex; RunQueue takes the
// front entry, runs it and then publishes its ticket in `done`. Owner and thread each hold the
// state by shared_ptr, so a detached thread can still lock and signal it after the owner has let
// go.
struct CFolderWorker::State {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable exited;
    std::deque<std::pair<std::uint64_t, Operation>> queue;
    std::uint64_t posted = 0;
    std::uint64_t done = 0;
    bool running = false;
    bool stop = false;
    bool finished = false;
};

CFolderWorker::CFolderWorker(std::string name) : m_name(std::move(name)) {}

CFolderWorker::~CFolderWorker() {
    Shutdown(200);
}

std::uint64_t CFolderWorker::Post(Operation operation) {
    if (!m_state) {
        m_state = std::make_shared<State>();
    }
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(m_state->mutex);
        ticket = ++m_state->posted;
        m_state->queue.emplace_back(ticket, std::move(operation));
    }
    m_state->wake.notify_one();
    if (!m_thread.joinable()) {
        m_thread = std::thread([state = m_state] { RunQueue(state); });
    }
    return ticket;
}

bool CFolderWorker::IsDone(std::uint64_t ticket) const {
    if (ticket == 0 || !m_state) {
        return true;
    }
    std::lock_guard lock(m_state->mutex);
    // One number is enough because the queue is strictly first in, first out: `done` at 3 means
    // tickets 1, 2 and 3 have all run.
    return m_state->done >= ticket;
}

bool CFolderWorker::IsBusy() const {
    if (!m_state) {
        return false;
    }
    std::lock_guard lock(m_state->mutex);
    return m_state->running || !m_state->queue.empty();
}

void CFolderWorker::Shutdown(std::uint32_t boundMs) {
    if (!m_state) {
        return;
    }
    bool ended = true;
    {
        std::unique_lock lock(m_state->mutex);
        m_state->stop = true;
        m_state->queue.clear();
        m_state->wake.notify_all();
        if (m_thread.joinable()) {
            // The wait releases the mutex, which RunQueue needs to see `stop` and set `finished`.
            ended = m_state->exited.wait_for(lock, std::chrono::milliseconds(boundMs),
                                             [this] { return m_state->finished; });
        }
    }
    if (m_thread.joinable()) {
        if (ended) {
            m_thread.join();
        } else {
            TracePrintf("CFolderWorker::Shutdown: %s: a folder operation still runs; it is left "
                        "to end on its own and its result is dropped\n",
                        m_name.c_str());
            m_thread.detach();
        }
    }
    // The next Post builds a new state whose tickets start at 1 again, so a ticket must not be
    // kept across Shutdown.
    m_state.reset();
}

void CFolderWorker::RunQueue(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&state] { return state->stop || !state->queue.empty(); });
        if (state->stop) {
            break;
        }
        auto [ticket, operation] = std::move(state->queue.front());
        state->queue.pop_front();
        state->running = true;
        // Unlocked while the operation runs, so a stalled folder blocks neither Post nor IsDone.
        lock.unlock();
        operation();
        operation = nullptr;
        lock.lock();
        state->running = false;
        state->done = ticket;
    }
    state->finished = true;
    state->exited.notify_all();
}
