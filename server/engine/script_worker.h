// The script worker: scripts that the engine turn or the idle step starts
// and that may wait (ScriptMayWait: plant reads through SNMP, DDE or OPC,
// databases, files, ping, processes, a message box) run here, on a thread
// of the worker, instead of on the engine's thread. A worker thread has a
// store of its own, made from the engine's (CDataValueStorage::CopyForWorker:
// the same settings and built-ins, plant and database clients of its own,
// which keep their connections from script to script), so the engine's
// evaluation lock is never held while a script waits. A script sees the
// engine store's variables as they were when it was started; when the
// engine takes the outcome, the variables the script changed are written
// back into the engine's store, and the caller's handler runs.
//
// Outcomes are taken in the order the scripts were started. A script that
// has no outcome when its time is up (kTimeoutMs after Run, the wait in the
// queue included, on the tick count the tests move) is abandoned: its handler gets the failed
// outcome with kTimeoutError, and what it does later is dropped. Its
// thread is retired, ends when the script returns, and a new thread takes
// the scripts behind it.
//
// Thread contract: Run, TakeResults and the destructor run on the engine's
// thread; the handlers run there, from TakeResults. A worker thread touches
// only its own store, the job it took and the queue, which the worker's one
// mutex guards; it calls no engine object (a script may still talk to the
// engine's own DDE service, which answers on the engine's thread). The destructor
// tells every thread to end and joins them: it waits for a script that
// still runs (an abandoned one too) to return, which the plant clients'
// own time-outs bound.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CDataValueStorage;

class CScriptWorker {
public:
    static constexpr std::uint32_t kTimeoutMs = 30000;
    static constexpr const char* kTimeoutError = "Das Skript hat seine Zeit überschritten";

    struct Outcome {
        bool ok = false;
        std::string value;
        std::string error; // the error text of a failed run, else "$ERROR" as the script left it
    };
    enum class Kind { Text, Integer };
    using Done = std::function<void(const Outcome&)>;

    CScriptWorker() = default;
    CScriptWorker(const CScriptWorker&) = delete;
    CScriptWorker& operator=(const CScriptWorker&) = delete;
    ~CScriptWorker();

    // Starts `text` (full mode) on a copy of `store`; `done` runs from a
    // later TakeResults. `store` outlives the worker's handlers.
    void Run(CDataValueStorage& store, const std::string& text, Kind kind, Done done);
    // Takes, in start order, every outcome that is ready or whose time is
    // up; the number taken.
    std::size_t TakeResults();
    [[nodiscard]] std::size_t GetPendingCount() const;

private:
    struct Job;
    struct Shared;
    void StartThread(CDataValueStorage& source);
    static void Work(const std::shared_ptr<Shared>& shared, std::uint64_t thread,
                     const std::shared_ptr<CDataValueStorage>& store);

    std::shared_ptr<Shared> m_shared;
    std::deque<std::shared_ptr<Job>> m_started; // engine thread: in start order
    std::vector<std::thread> m_threads;
};
