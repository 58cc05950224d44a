// The gateway tests' HTTP server, started and ended with the test.
#include "server/providers/gateway/tests/support/http_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#ifndef MOLTRANE_SOURCE_DIR
#error "the gateway tests need MOLTRANE_SOURCE_DIR"
#endif
#ifndef MOLTRANE_SYSTEM_PYTHON
#error "the gateway tests need MOLTRANE_SYSTEM_PYTHON"
#endif

namespace {
const char* const kPeerScript =
    MOLTRANE_SOURCE_DIR "/server/providers/gateway/tests/support/http_gateway_peer.py";
}

HttpPeer::HttpPeer(const HttpPeerOptions& options) {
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
    setup.arguments = {MOLTRANE_SYSTEM_PYTHON, kPeerScript, m_folder.Root()};
    if (!options.certificate.empty()) {
        setup.arguments.insert(setup.arguments.end(), {"--tls", options.certificate, options.key});
    }
    if (options.silent) {
        setup.arguments.push_back("--silent");
    }
    setup.standardInput = childInput.Get();
    setup.standardOutput = childOutput.Get();
    setup.standardError = STDERR_FILENO;
    auto child = platform::ChildProcess::Start(setup);
    if (!child) {
        m_startError = "python3 did not start";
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
        m_startError = "the HTTP server did not start: " + seen;
        return;
    }
    m_port = static_cast<std::uint16_t>(std::stoi(seen.substr(6)));
}

HttpPeer::~HttpPeer() {
    m_input.Reset();
    if (m_child.IsStarted() && !m_child.Wait(std::chrono::seconds(10))) {
        m_child.Kill();
    }
}

std::string HttpPeer::Request(int number) const {
    std::ifstream file(m_folder.Path(std::to_string(number) + ".request"), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}
