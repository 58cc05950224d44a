// Child processes: the one way this system starts another program.
//
// A child is started from its path and arguments, never through a shell, so
// no argument can change what runs. It starts as a fresh program would: an
// empty signal mask and every signal at its default, standard input, output
// and error from the descriptors given (/dev/null otherwise), the extra
// descriptors asked for, and no other descriptor of ours. Every wait has a
// bound, and every child is reaped: one that is left running is handed to a
// process-wide list, whose reaper thread waits for exactly those children
// (never for any other, and with no SIGCHLD handler) and reaps each once it
// ends, so none stays a zombie however long the process runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

struct ChildSetup {
    // arguments[0] is the program's path; it is run as it stands (no
    // shell), and searched for in PATH only when `searchPath` asks and it
    // has no "/".
    std::vector<std::string> arguments;
    // Empty: the caller's working folder.
    std::string workingFolder;
    // Descriptors of ours that become the child's 0, 1 and 2; -1: /dev/null.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    // Further descriptors: {ours, the child's number}, the child's above 2.
    std::vector<std::pair<int, int>> extraDescriptors;
    // A process group of its own, so that a signal reaches what it starts.
    bool ownProcessGroup = false;
    bool searchPath = false;
};

// How a child ended.
struct ChildExit {
    int exitCode = -1; // -1 when a signal ended it
    int signal = 0;    // the signal that ended it, 0 when it exited
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // A child still running is left running and reaped later (LeaveRunning).
    ~ChildProcess();

    // Starts the child; the error names the program and the cause.
    [[nodiscard]] static Result<ChildProcess> Start(const ChildSetup& setup);
    // The same; on failure `systemError` gets the system's code (ENOENT for a
    // missing program).
    [[nodiscard]] static Result<ChildProcess> Start(const ChildSetup& setup, int& systemError);

    [[nodiscard]] pid_t Pid() const { return m_pid; }
    // Started and not yet reaped.
    [[nodiscard]] bool IsStarted() const { return m_pid > 0 && !m_exit.has_value(); }
    // Reaps the child when it has ended; its end then, else none.
    [[nodiscard]] std::optional<ChildExit> Poll();
    // Waits up to `timeout` for the end (without polling where the system
    // can tell us); none when it still runs.
    [[nodiscard]] std::optional<ChildExit> Wait(std::chrono::milliseconds timeout);
    // Sends `signal` to the child (to its group when it has its own), never
    // to a process id that is no longer ours.
    void Signal(int signal);
    // SIGKILL and the wait for its end: a child never outlives this.
    ChildExit Kill();
    // Forgets the child; it is reaped when it ends.
    void LeaveRunning();

private:
    void MoveFrom(ChildProcess& other);

    pid_t m_pid = -1;
    bool m_ownGroup = false;
    UniqueFd m_pidFd; // tells when the child ended, where the system has it
    std::optional<ChildExit> m_exit;
};

// Reaps the children left running that have ended since.
void ReapLeftChildren();

} // namespace platform
