// The program gsm_modem_simulator as an end-to-end test or a person uses
// it: it prints the pty's path, takes AT commands there and prints a line
// per message; SIGTERM ends it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class SimulatorProcess {
public:
    explicit SimulatorProcess(const std::vector<std::string>& arguments) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(GSM_MODEM_SIMULATOR_PATH));
            for (const std::string& a : arguments) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(GSM_MODEM_SIMULATOR_PATH, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~SimulatorProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_out >= 0) {
            ::close(m_out);
        }
    }
    int Stop() {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The next line the program printed, without its line feed.
    std::string ReadLine() {
        const auto end = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            const auto newline = m_buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() > end) {
                return "<nothing>";
            }
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char chunk[256];
                const ssize_t n = ::read(m_out, chunk, sizeof chunk);
                if (n <= 0) {
                    return "<end>";
                }
                m_buffer.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

std::string Exchange(int fd, const std::string& send, const std::string& until) {
    if (::write(fd, send.data(), send.size()) != static_cast<ssize_t>(send.size())) {
        return "<write failed>";
    }
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char chunk[256];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                got.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }
    return got;
}

TEST(GsmModemSimulatorProgram, PrintsItsPtyAndEachMessage) {
    SimulatorProcess simulator({"--text-mode", "--rate", "0", "--behaviour", "cms:500,accept"});
    const std::string first = simulator.ReadLine();
    ASSERT_EQ(first.rfind("PTY /dev/", 0), 0u) << first;
    const std::string path = first.substr(4);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    EXPECT_EQ(Exchange(fd, "ATE0\r", "OK\r\n"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(Exchange(fd, "AT+CMGS=\"0171\"\r", "> "), "\r\n> ");
    EXPECT_EQ(Exchange(fd, "Erster\x1A", "500\r\n"), "\r\n+CMS ERROR: 500\r\n");
    EXPECT_EQ(simulator.ReadLine(), "SMS\t1\t0171\ttext\tErster\t-1\t");
    EXPECT_EQ(Exchange(fd, "AT+CMGS=\"+49171\"\r", "> "), "\r\n> ");
    EXPECT_EQ(Exchange(fd, "Zweiter\x1A", "OK\r\n"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(simulator.ReadLine(), "SMS\t2\t+49171\ttext\tZweiter\t1\t");
    ::close(fd);
    EXPECT_EQ(simulator.Stop(), 0);
}

TEST(GsmModemSimulatorProgram, RefusesAnUnknownOption) {
    SimulatorProcess simulator({"--no-such-option"});
    EXPECT_EQ(simulator.ReadLine(), "<end>");
    EXPECT_EQ(simulator.Stop(), 2);
}

} // namespace
