#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

namespace {

// The children left running. A thread of its own waits for their ends
// (their pidfds, or a short poll where the system has none) and reaps them;
// it starts with the first child left and lives as long as the process.
class LeftChildren {
public:
    static LeftChildren& Instance() {
        // Never destroyed: children may be left running during exit.
        static auto* instance = new LeftChildren;
        return *instance;
    }
    void Add(pid_t pid, UniqueFd pidFd) {
        std::lock_guard lock(m_mutex);
        m_children.push_back({pid, std::move(pidFd)});
        if (!m_reaperStarted) {
            StartReaper();
        }
        if (m_wake.IsValid()) {
            const std::uint64_t one = 1;
            (void)::write(m_wake.Get(), &one, sizeof one);
        }
    }
    void Reap() {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_children, [](const Left& child) {
            int status = 0;
            pid_t done = 0;
            do {
                done = ::waitpid(child.pid, &status, WNOHANG);
            } while (done < 0 && errno == EINTR);
            return done != 0;
        });
    }

private:
    struct Left {
        pid_t pid;
        UniqueFd pidFd;
    };

    // Under the lock. Without a thread the children are still reaped at the
    // next start of a child.
    void StartReaper() {
        m_reaperStarted = true;
        m_wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!m_wake.IsValid()) {
            return;
        }
        try {
            std::thread([this] { Run(); }).detach();
        } catch (const std::system_error&) {
            m_wake.Reset();
        }
    }

    [[noreturn]] void Run() {
        std::vector<pollfd> entries;
        for (;;) {
            int timeout = -1;
            entries.assign(1, pollfd{m_wake.Get(), POLLIN, 0});
            {
                std::lock_guard lock(m_mutex);
                for (const Left& child : m_children) {
                    if (child.pidFd.IsValid()) {
                        entries.push_back({child.pidFd.Get(), POLLIN, 0});
                    } else {
                        timeout = 100;
                    }
                }
            }
            (void)::poll(entries.data(), entries.size(), timeout);
            std::uint64_t count = 0;
            (void)::read(m_wake.Get(), &count, sizeof count);
            Reap();
        }
    }

    std::mutex m_mutex;
    std::vector<Left> m_children;
    bool m_reaperStarted = false;
    UniqueFd m_wake;
};

class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

ChildExit ExitOf(int status) {
    ChildExit exit;
    if (WIFEXITED(status)) {
        exit.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit.signal = WTERMSIG(status);
    }
    return exit;
}

UniqueFd OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

} // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    MoveFrom(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        LeaveRunning();
        MoveFrom(other);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    LeaveRunning();
}

void ChildProcess::MoveFrom(ChildProcess& other) {
    m_pid = std::exchange(other.m_pid, -1);
    m_ownGroup = other.m_ownGroup;
    m_pidFd = std::move(other.m_pidFd);
    m_exit = std::exchange(other.m_exit, std::nullopt);
}

Result<ChildProcess> ChildProcess::Start(const ChildSetup& setup) {
    int systemError = 0;
    return Start(setup, systemError);
}

Result<ChildProcess> ChildProcess::Start(const ChildSetup& setup, int& systemError) {
    ReapLeftChildren();
    systemError = 0;
    if (setup.arguments.empty() || setup.arguments[0].empty()) {
        systemError = ENOENT;
        return Error{"ChildProcess::Start: no program"};
    }
    const std::string& program = setup.arguments[0];

    // What the child gets, as {ours, theirs}.
    std::vector<std::pair<int, int>> handed;
    const int standard[3] = {setup.standardInput, setup.standardOutput, setup.standardError};
    for (int fd = 0; fd < 3; ++fd) {
        if (standard[fd] >= 0) {
            handed.emplace_back(standard[fd], fd);
        }
    }
    int highest = 2;
    for (const auto& [ours, theirs] : setup.extraDescriptors) {
        if (ours < 0 || theirs <= 2) {
            systemError = EBADF;
            return Error{"ChildProcess::Start: bad descriptor for " + program};
        }
        handed.emplace_back(ours, theirs);
        highest = std::max(highest, theirs);
    }
    // Ours are first copied above every number the child gets, so that
    // setting one up never overwrites another.
    std::vector<UniqueFd> copies;
    SpawnSetup spawn;
    for (const auto& [ours, theirs] : handed) {
        copies.emplace_back(::fcntl(ours, F_DUPFD_CLOEXEC, highest + 1));
        if (!copies.back().IsValid()) {
            systemError = errno;
            return Error{"ChildProcess::Start: " + program + ": " + std::strerror(errno)};
        }
        posix_spawn_file_actions_adddup2(&spawn.actions, copies.back().Get(), theirs);
    }
    for (int fd = 0; fd < 3; ++fd) {
        if (standard[fd] < 0) {
            posix_spawn_file_actions_addopen(&spawn.actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
    }
    if (!setup.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(&spawn.actions, setup.workingFolder.c_str());
    }
    // Every other descriptor is closed: those between the child's own
    // numbers one by one (one that is not open is no error), the rest at once.
    for (int fd = 3; fd <= highest; ++fd) {
        if (std::none_of(handed.begin(), handed.end(),
                         [fd](const auto& pair) { return pair.second == fd; })) {
            posix_spawn_file_actions_addclose(&spawn.actions, fd);
        }
    }
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, highest + 1);

    // Signals as a fresh program has them, whatever this thread blocks or
    // this process handles or ignores.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (setup.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&spawn.attributes, 0);
    }
    posix_spawnattr_setflags(&spawn.attributes, flags);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    posix_spawnattr_setsigdefault(&spawn.attributes, &all);

    std::vector<char*> argv;
    for (const auto& argument : setup.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const bool search = setup.searchPath && program.find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                                           argv.data(), environ)
                          : ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                                          argv.data(), environ);
    if (rc != 0) {
        systemError = rc;
        return Error{"ChildProcess::Start: cannot run " + program + ": " + std::strerror(rc)};
    }
    ChildProcess child;
    child.m_pid = pid;
    child.m_ownGroup = setup.ownProcessGroup;
    child.m_pidFd = OpenPidFd(pid);
    return child;
}

std::optional<ChildExit> ChildProcess::Poll() {
    if (m_exit.has_value() || m_pid <= 0) {
        return m_exit;
    }
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(m_pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == m_pid) {
        m_exit = ExitOf(status);
        m_pidFd.Reset();
    } else if (done < 0) {
        m_exit = ChildExit{}; // someone else reaped it: it is gone all the same
        m_pidFd.Reset();
    }
    return m_exit;
}

std::optional<ChildExit> ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto exit = Poll()) {
            return exit;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        if (m_pidFd.IsValid()) {
            pollfd entry{m_pidFd.Get(), POLLIN, 0};
            (void)::poll(&entry, 1, static_cast<int>(left.count()));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void ChildProcess::Signal(int signal) {
    // Unreaped, the process id is still ours (a zombie at worst).
    if (IsStarted()) {
        ::kill(m_ownGroup ? -m_pid : m_pid, signal);
    }
}

ChildExit ChildProcess::Kill() {
    Signal(SIGKILL);
    if (!IsStarted()) {
        return m_exit.value_or(ChildExit{});
    }
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(m_pid, &status, 0);
    } while (done < 0 && errno == EINTR);
    m_exit = done == m_pid ? ExitOf(status) : ChildExit{};
    m_pidFd.Reset();
    return *m_exit;
}

void ChildProcess::LeaveRunning() {
    if (IsStarted() && !Poll().has_value()) {
        LeftChildren::Instance().Add(m_pid, std::move(m_pidFd));
    }
    m_pid = -1;
    m_pidFd.Reset();
    m_exit.reset();
}

void ReapLeftChildren() {
    LeftChildren::Instance().Reap();
}

} // namespace platform
