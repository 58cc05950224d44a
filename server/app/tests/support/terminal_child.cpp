#include "server/app/tests/support/terminal_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

TerminalChild::TerminalChild(std::function<int()> body,
                             std::vector<std::pair<std::string, std::string>> environment) {
    Start([&] { ::_exit(body()); }, environment);
}

TerminalChild::TerminalChild(const std::string& program, const std::vector<std::string>& arguments,
                             std::vector<std::pair<std::string, std::string>> environment) {
    Start(
        [&] {
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& argument : arguments) {
                argv.push_back(const_cast<char*>(argument.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        },
        environment);
}

void TerminalChild::Start(const std::function<void()>& inChild,
                          const std::vector<std::pair<std::string, std::string>>& environment) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
        return;
    }
    const std::string slave = ::ptsname(m_master);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return;
    }
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::setsid();
        const int terminal = ::open(slave.c_str(), O_RDWR); // becomes the controlling terminal
        if (terminal < 0) {
            ::_exit(126);
        }
        ::ioctl(terminal, TIOCSCTTY, 0);
        ::dup2(terminal, STDIN_FILENO);
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        for (const auto& [name, value] : environment) {
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
        inChild();
        ::_exit(125);
    }
    ::close(output[1]);
    m_output = output[0];
    ::fcntl(m_output, F_SETFL, O_NONBLOCK);
}

TerminalChild::~TerminalChild() {
    if (m_pid > 0 && !m_status) {
        ::kill(m_pid, SIGKILL);
        (void)Wait(5000);
    }
    if (m_output >= 0) {
        ::close(m_output);
    }
    if (m_master >= 0) {
        ::close(m_master);
    }
}

bool TerminalChild::Signal(int signal) {
    return m_pid > 0 && !m_status && ::kill(m_pid, signal) == 0;
}

std::optional<int> TerminalChild::Wait(int waitMs) {
    if (m_status || m_pid <= 0) {
        return m_status;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        (void)Output();
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            (void)Output();
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string TerminalChild::Output() {
    char buffer[4096];
    for (;;) {
        const ssize_t got = m_output >= 0 ? ::read(m_output, buffer, sizeof buffer) : -1;
        if (got <= 0) {
            break;
        }
        m_collected.append(buffer, static_cast<std::size_t>(got));
    }
    // The child's own terminal output: drained so the child never blocks.
    if (m_master >= 0) {
        pollfd p{m_master, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0 &&
               ::read(m_master, buffer, sizeof buffer) > 0) {
        }
    }
    return m_collected;
}
