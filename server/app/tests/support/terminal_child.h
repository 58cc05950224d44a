// A child process with a terminal of its own, as an operator's start has:
// the server tells a start by hand from a service by its controlling
// terminal (and by systemd's variables), so tests that play the operator
// run it on a pty. Standard output and error of the child are collected.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class TerminalChild {
public:
    // Runs `body` in a forked child on a new pty; its return value becomes
    // the exit status. The environment changes apply in the child only.
    explicit TerminalChild(std::function<int()> body,
                           std::vector<std::pair<std::string, std::string>> environment = {});
    // Executes the program with the arguments in a child on a new pty.
    TerminalChild(const std::string& program, const std::vector<std::string>& arguments,
                  std::vector<std::pair<std::string, std::string>> environment = {});
    ~TerminalChild();
    TerminalChild(const TerminalChild&) = delete;
    TerminalChild& operator=(const TerminalChild&) = delete;

    [[nodiscard]] pid_t GetPid() const { return m_pid; }
    bool Signal(int signal);
    // The exit status (or 128 + the signal), or nothing within `waitMs`.
    std::optional<int> Wait(int waitMs);
    // What the child wrote to standard output and error so far.
    std::string Output();

private:
    void Start(const std::function<void()>& inChild,
               const std::vector<std::pair<std::string, std::string>>& environment);

    pid_t m_pid = -1;
    int m_master = -1;
    int m_output = -1;
    std::string m_collected;
    std::optional<int> m_status;
};
