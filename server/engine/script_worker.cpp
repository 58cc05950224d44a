/*
 * Runs script jobs on a background thread and hands their results back on the caller's thread. Run
 * puts one Job in two lists: the shared queue, which Work empties, and m_started, which
 * TakeResults walks from the front. Work loads the job's variable snapshot into its own store,
 * evaluates, and publishes the outcome under the mutex; TakeResults then merges the variables and
 * calls the handler. The id in Shared::current decides which thread may take jobs, and changing it
 * retires the old one.
 */
#include "server/engine/script_worker.h"

#include <exception>
#include <system_error>
#include <unordered_map>

#include "base/trace.h"
#include "platform/tick_count.h"
#include "script/value_storage.h"

struct CScriptWorker::Job {
    // Written before the job is queued, read only after.
    std::string text;
    Kind kind = Kind::Text;
    std::unordered_map<std::string, std::string> before; // the variables at the start
    // The engine thread's.
    CDataValueStorage* target = nullptr;
    Done done;
    std::uint32_t started = 0;
    // Under the shared mutex.
    bool finished = false;
    bool running = false;
    std::uint64_t thread = 0;
    Outcome outcome;
    std::unordered_map<std::string, std::string> after; // the variables at the end
};

struct CScriptWorker::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> queue;
    bool stopping = false;
    std::uint64_t current = 0; // the thread that takes jobs; 0: none
    // Incremented before use, so ids start at 1 and 0 stays free to mean no thread.
    std::uint64_t lastThread = 0;
};

namespace {

CScriptWorker::Outcome Evaluate(CDataValueStorage& store, const std::string& text,
                                CScriptWorker::Kind kind) {
    CScriptWorker::Outcome outcome;
    try {
        // Without this, an "$ERROR" from the snapshot would be reported as this script's own. If
        // the script sets none, the name is also missing from `after`, so TakeResults removes it
        // from the engine's store.
        store.RemoveVariable("$ERROR");
        if (kind == CScriptWorker::Kind::Integer) {
            std::int32_t value = 0;
            outcome.ok = store.EvaluateInt(text, value, ScriptMode::Full, &outcome.error);
            outcome.value = std::to_string(value);
        } else {
            outcome.ok = store.EvaluateText(text, outcome.value, ScriptMode::Full, &outcome.error);
        }
        if (outcome.error.empty()) {
            (void)store.GetValue("$ERROR", outcome.error);
        }
    } catch (const std::exception& e) {
        outcome.ok = false;
        outcome.error = "Internal";
        TracePrintf("CScriptWorker::Work: %s\n", e.what());
    }
    return outcome;
}

} // namespace

CScriptWorker::~CScriptWorker() {
    if (m_shared != nullptr) {
        {
            std::lock_guard lock(m_shared->mutex);
            // Set under the mutex, so a worker between testing its condition and sleeping cannot
            // miss the wake-up. Jobs still queued are then never run, and their handlers are not
            // called.
            m_shared->stopping = true;
        }
        m_shared->wake.notify_all();
    }
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void CScriptWorker::Work(const std::shared_ptr<Shared>& shared, std::uint64_t thread,
                         const std::shared_ptr<CDataValueStorage>& store) {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] {
                return shared->stopping || shared->current != thread || !shared->queue.empty();
            });
            // Tested before the queue is touched: a retired thread leaves the waiting jobs to its
            // successor.
            if (shared->stopping || shared->current != thread) {
                return;
            }
            job = shared->queue.front();
            shared->queue.pop_front();
            // Marked under the same lock as the pop, so TakeResults sees an unfinished job either
            // as queued or as running on a known thread.
            job->running = true;
            job->thread = thread;
        }
        // The thread's store keeps its connections; its variables become
        // the engine's as the script started.
        for (const auto& [name, value] : store->GetVariables()) {
            if (job->before.find(name) == job->before.end()) {
                store->RemoveVariable(name);
            }
        }
        for (const auto& [name, value] : job->before) {
            store->SetVariable(name, value);
        }
        // Evaluated without the mutex, so Run and TakeResults stay free to work while a script
        // waits.
        Outcome outcome = Evaluate(*store, job->text, job->kind);
        std::unordered_map<std::string, std::string> after = store->GetVariables();
        std::lock_guard lock(shared->mutex);
        job->outcome = std::move(outcome);
        job->after = std::move(after);
        // Set for an abandoned job too, but that one has already left m_started, so nobody reads
        // its result.
        job->finished = true;
        job->running = false;
    }
}

void CScriptWorker::StartThread(CDataValueStorage& source) {
    std::shared_ptr<CDataValueStorage> store;
    try {
        store = source.CopyForWorker();
    } catch (const std::exception& e) {
        TracePrintf("CScriptWorker::StartThread: no store: %s\n", e.what());
        // `current` is still 0 here, so the next Run tries again to start a thread.
        return;
    }
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_shared->mutex);
        id = ++m_shared->lastThread;
        // Must precede the thread's creation: Work ends at once when `current` is not its own id.
        m_shared->current = id;
    }
    m_shared->wake.notify_all(); // a retired thread that waits ends
    try {
        m_threads.emplace_back(&CScriptWorker::Work, m_shared, id, std::move(store));
    } catch (const std::system_error& e) {
        // The scripts wait; their time runs out and they fail.
        TracePrintf("CScriptWorker::StartThread: %s\n", e.what());
        std::lock_guard lock(m_shared->mutex);
        m_shared->current = 0;
    }
}

void CScriptWorker::Run(CDataValueStorage& store, const std::string& text, Kind kind, Done done) {
    auto job = std::make_shared<Job>();
    job->text = text;
    job->kind = kind;
    job->target = &store;
    job->before = store.GetVariables();
    job->done = std::move(done);
    job->started = platform::GetTickCount();
    if (m_shared == nullptr) {
        m_shared = std::make_shared<Shared>();
    }
    bool start = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back(job);
        start = m_shared->current == 0;
    }
    m_started.push_back(job);
    if (start) {
        StartThread(store);
    }
    m_shared->wake.notify_all();
}

std::size_t CScriptWorker::TakeResults() {
    std::size_t taken = 0;
    // Ages are unsigned differences, so a tick count that wraps does no harm: started at
    // 4294967290 and now 10 gives 16 ms.
    const std::uint32_t now = platform::GetTickCount();
    while (!m_started.empty()) {
        const std::shared_ptr<Job> job = m_started.front();
        Outcome outcome;
        bool finished = false;
        bool retire = false;
        {
            std::lock_guard lock(m_shared->mutex);
            // Tested before the age, so a script that finished late but was not yet abandoned
            // still delivers its result.
            if (job->finished) {
                finished = true;
                outcome = job->outcome;
            } else if (now - job->started < kTimeoutMs) {
                break; // the later ones wait their turn
            } else {
                // Abandoned: its thread goes with it, a new one takes the rest.
                std::erase(m_shared->queue, job);
                // A job that expires in the queue retires nobody. If A starts at 0 and runs on
                // while B is queued at 5000, A is abandoned at 30000 and B's new thread has only
                // until 35000.
                if (job->running && job->thread == m_shared->current) {
                    m_shared->current = 0;
                    retire = true;
                }
                outcome.error = kTimeoutError;
            }
        }
        // Removed before the handler runs, so a handler may call Run; the local `job` keeps the
        // object alive.
        m_started.pop_front();
        if (retire) {
            TracePrintf("CScriptWorker::TakeResults: a script ran past its time: %s\n",
                        job->text.c_str());
            bool more = false;
            {
                // A separate short lock, because StartThread takes the same non-recursive mutex.
                std::lock_guard lock(m_shared->mutex);
                more = !m_shared->queue.empty();
            }
            if (more) {
                StartThread(*job->target);
            }
        }
        if (finished) {
            // What the script changed, into the engine's store.
            const std::unordered_map<std::string, std::string>& after = job->after;
            for (const auto& [name, value] : after) {
                const auto was = job->before.find(name);
                // Only differences are written, so the engine's own changes survive. With x=1, y=2
                // at the start, a script setting x=3 leaves alone a y the engine has since made 5.
                if (was == job->before.end() || was->second != value) {
                    job->target->SetVariable(name, value);
                }
            }
            for (const auto& [name, value] : job->before) {
                if (after.find(name) == after.end()) {
                    job->target->RemoveVariable(name);
                }
            }
        }
        if (job->done) {
            try {
                job->done(outcome);
            } catch (const std::exception& e) {
                TracePrintf("CScriptWorker::TakeResults: the handler failed: %s\n", e.what());
            }
        }
        ++taken;
    }
    return taken;
}

std::size_t CScriptWorker::GetPendingCount() const {
    // Includes finished scripts whose outcome is not yet taken; needs no lock, as m_started
    // belongs to the engine's thread.
    return m_started.size();
}
