// `CFolderWorker`: the thread on which a provider touches its folders. A
// mounted share can stall any file operation for as long as the server on
// the other side likes; the engine thread only posts an operation and asks,
// turn after turn, whether it has run, under a deadline of its own.
//
// Operations run one after another in the order posted. An operation whose
// owner gave up on it still runs to its end; what it wrote is kept alive by
// the owner's shared result and dropped with it. Shutdown ends the thread
// within a bound; a thread still inside an operation then is left to end
// on its own (it touches nothing but its own shared state).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class CFolderWorker {
public:
    using Operation = std::function<void()>;

    // The thread starts with the first operation.
    explicit CFolderWorker(std::string name);
    ~CFolderWorker();
    CFolderWorker(const CFolderWorker&) = delete;
    CFolderWorker& operator=(const CFolderWorker&) = delete;

    // Queues the operation; its ticket (never 0).
    std::uint64_t Post(Operation operation);
    // Whether the operation of the ticket has run (0: true).
    [[nodiscard]] bool IsDone(std::uint64_t ticket) const;
    // Whether an operation runs or waits.
    [[nodiscard]] bool IsBusy() const;
    // Drops the queued operations and ends the thread, waiting at most
    // `boundMs` for a running operation; a thread still in one is detached
    // (traced). A later Post starts a new thread.
    void Shutdown(std::uint32_t boundMs);

private:
    struct State;
    static void RunQueue(const std::shared_ptr<State>& state);
    std::string m_name;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
