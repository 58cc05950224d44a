// A helper program of a test (a Python server on loopback, mostly) that
// says "READY <port>" as its first line of output once it listens. Its
// standard input stays open while the peer lives: closing it tells the
// program to end, and the end waits 10 s for it before killing it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/unique_fd.h"

class ReadyPeer {
public:
    // `what` names the peer in the start error.
    ReadyPeer(std::vector<std::string> arguments, const std::string& what) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            m_startError = "pipe";
            return;
        }
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            m_startError = "pipe";
            return;
        }
        platform::UniqueFd childInput(input[0]);
        m_input.Reset(input[1]);
        platform::UniqueFd childOutput(output[1]);
        platform::UniqueFd readOutput(output[0]);
        platform::ChildSetup setup;
        setup.arguments = std::move(arguments);
        setup.standardInput = childInput.Get();
        setup.standardOutput = childOutput.Get();
        setup.standardError = STDERR_FILENO;
        auto child = platform::ChildProcess::Start(setup);
        if (!child) {
            m_startError =
                setup.arguments.empty() ? "no program" : setup.arguments[0] + " did not start";
            return;
        }
        m_child = std::move(*child);
        childOutput.Reset();
        std::string seen;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd fd{readOutput.Get(), POLLIN, 0};
            if (::poll(&fd, 1, 200) <= 0) {
                continue;
            }
            char buffer[256];
            const ssize_t got = ::read(readOutput.Get(), buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        if (seen.rfind("READY ", 0) != 0) {
            m_startError = what + " did not start: " + seen;
            return;
        }
        m_port = static_cast<std::uint16_t>(std::stoi(seen.substr(6)));
    }
    ReadyPeer(const ReadyPeer&) = delete;
    ReadyPeer& operator=(const ReadyPeer&) = delete;
    ~ReadyPeer() {
        m_input.Reset();
        if (m_child.IsStarted() && !m_child.Wait(std::chrono::seconds(10))) {
            m_child.Kill();
        }
    }

    // 0 when the peer did not start.
    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    [[nodiscard]] const std::string& StartError() const { return m_startError; }

private:
    platform::ChildProcess m_child;
    platform::UniqueFd m_input;
    std::uint16_t m_port = 0;
    std::string m_startError;
};
