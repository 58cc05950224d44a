// Starts the Python stand-in with posix_spawn on two pipes, reads its port
// and exchanges one line per command.
#include "server/providers/vezo/tests/support/vezo_server_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

// POSIX leaves this declaration to the program; the child is given the test's own environment
// through it.
extern char** environ;

namespace vezo_test {

namespace {

// Joined by the compiler from adjacent literals, so MOLTRANE_SOURCE_DIR has to be a string
// literal.
const char* const kScript =
    MOLTRANE_SOURCE_DIR "/server/providers/vezo/tests/support/vezo_server_standin.py";

} // namespace

// Reports no error itself: whatever fails here leaves the port at 0, and IsReady then answers
// false.
VezoServerStandIn::VezoServerStandIn() {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // With O_CLOEXEC the child keeps only the two ends copied to its descriptors 0 and 1, since
    // the copies made by dup2 lose the flag. A leftover write end in the child would keep its
    // input from ever reaching its end.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string python = MOLTRANE_SYSTEM_PYTHON;
    std::string script = kScript;
    char* argv[] = {python.data(), script.data(), nullptr};
    const int spawned = ::posix_spawn(&m_pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    // The child's ends are closed here first, so a read returns end of file once the child has
    // gone.
    m_toChild = toChild[1];
    m_fromChild = fromChild[0];
    if (spawned != 0) {
        // After a failed spawn the id is not reliable, and the destructor signals any id above 0.
        m_pid = -1;
        return;
    }
    const std::string line = ReadLine(20000);
    if (line.rfind("PORT ", 0) == 0) {
        // "PORT 40123" gives 40123; the wait before it is long because Python has to start.
        m_nPort = std::stoi(line.substr(5));
    }
}

VezoServerStandIn::~VezoServerStandIn() {
    // Closing the command pipe and the signal both end the child, and waitpid then collects it so
    // that no zombie remains.
    if (m_toChild >= 0) {
        ::close(m_toChild);
    }
    if (m_pid > 0) {
        (void)::kill(m_pid, SIGTERM);
        int status = 0;
        (void)::waitpid(m_pid, &status, 0);
    }
    if (m_fromChild >= 0) {
        ::close(m_fromChild);
    }
}

// Returns one line without its newline and keeps whatever was read beyond it for the next call.
// Time-out and end of file both give an empty string.
std::string VezoServerStandIn::ReadLine(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (const auto newline = m_buffered.find('\n'); newline != std::string::npos) {
            std::string line = m_buffered.substr(0, newline);
            m_buffered.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return {};
        }
        pollfd watch{m_fromChild, POLLIN, 0};
        if (::poll(&watch, 1, static_cast<int>(left)) <= 0) {
            // Also reached when a signal interrupts poll; the deadline at the top of the loop
            // decides whether to go on.
            continue;
        }
        char chunk[4096];
        const ssize_t got = ::read(m_fromChild, chunk, sizeof chunk);
        if (got <= 0) {
            return {};
        }
        m_buffered.append(chunk, static_cast<std::size_t>(got));
    }
}

// One command, one answer: the next line read is taken as the reply.
std::string VezoServerStandIn::Command(const std::string& line) {
    const std::string text = line + "\n";
    if (m_toChild < 0 ||
        ::write(m_toChild, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return {};
    }
    return ReadLine(10000);
}

VezoServerStandIn::Stats VezoServerStandIn::GetStats() {
    Stats stats;
    // The numbers are read by position, so their order must match the script's. Without an answer
    // the defaults remain.
    std::istringstream in(Command("stats"));
    int connected = 0;
    in >> stats.rx >> stats.tx >> connected >> stats.connections >> stats.pending >>
        stats.keepAlives;
    stats.connected = connected != 0;
    return stats;
}

std::vector<std::string> VezoServerStandIn::Received() {
    std::vector<std::string> names;
    std::istringstream in(Command("received"));
    std::string name;
    while (std::getline(in, name, '|')) {
        names.push_back(name);
    }
    return names;
}

int VezoServerStandIn::Last(const std::string& what, std::map<std::string, std::string>& fields) {
    fields.clear();
    std::istringstream in(Command(what));
    std::string part;
    int count = 0;
    // The answer is the count and then name=value parts, separated by tabs. "2", "text=a=b" gives
    // 2 and the text "a=b", as only the first equals sign splits. No answer gives 0 and no fields.
    if (std::getline(in, part, '\t')) {
        count = std::stoi(part.empty() ? "0" : part);
    }
    while (std::getline(in, part, '\t')) {
        const auto equals = part.find('=');
        if (equals != std::string::npos) {
            fields[part.substr(0, equals)] = part.substr(equals + 1);
        }
    }
    return count;
}

} // namespace vezo_test
