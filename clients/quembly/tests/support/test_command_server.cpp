// The sender tests' TCP command server.
#include "clients/quembly/tests/support/test_command_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Plays the command server for one loopback client on a thread of its own. Run listens after its
// delay, accepts one connection, greets it, answers the first complete command and goes on
// recording bytes until the client closes, the server is stopped or ten seconds have passed.
// m_lock guards the recorded bytes and m_finished, on which Received waits. NeverAcceptingServer
// needs no thread: it listens, never accepts, and fills its own backlog so that a further
// connection stays pending.
sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void SendText(int fd, const std::string& text) {
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

} // namespace

// Binding to port 0 makes the kernel choose a port, which getsockname reads back. The probe closes
// on return, so that Run can bind the same number later.
int TestCommandServer::FreePort() {
    const platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    (void)::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    (void)::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// The port is settled before the thread starts, so Port() is valid at once, even while the server
// is not yet listening. The parameter has been moved from by then, hence the reads from
// m_behaviour.
TestCommandServer::TestCommandServer(Behaviour behaviour)
    : m_behaviour(std::move(behaviour)),
      m_port(m_behaviour.port != 0 ? m_behaviour.port : FreePort()) {
    m_thread = std::thread([this] { Run(); });
}

// Run looks at m_stop about every 20 ms, but sleeps its configured delays to the end first.
TestCommandServer::~TestCommandServer() {
    m_stop = true;
    m_thread.join();
}

// Waits up to about ten seconds (1000 times 10 ms) for Run to finish, then returns what has
// arrived so far. The client has to close its connection for a quick return.
std::string TestCommandServer::Received() {
    for (int i = 0; i < 1000; ++i) {
        {
            const std::lock_guard lock(m_lock);
            if (m_finished) {
                return m_received;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::lock_guard lock(m_lock);
    return m_received;
}

void TestCommandServer::Run() {
    // Each way out of Run calls this; without it Received would wait its full time.
    const auto finish = [this] {
        const std::lock_guard lock(m_lock);
        m_finished = true;
    };
    std::this_thread::sleep_for(m_behaviour.listenDelay);
    const platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    (void)::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(m_port);
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 4) != 0) {
        finish();
        return;
    }
    pollfd waiting{listener.Get(), POLLIN, 0};
    // poll gives 0 when its 20 ms pass without a connection; the short wait is what lets m_stop
    // end the loop.
    while (!m_stop && ::poll(&waiting, 1, 20) == 0) {
    }
    if (m_stop) {
        finish();
        return;
    }
    const platform::UniqueFd client(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::this_thread::sleep_for(m_behaviour.greetingDelay);
    SendText(client.Get(), m_behaviour.greeting);
    std::string command;
    bool answered = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop goes on after the answer so that bytes sent later are recorded too; answered keeps
    // them from getting a second reply.
    while (!m_stop && std::chrono::steady_clock::now() < giveUp) {
        pollfd entry{client.Get(), POLLIN, 0};
        if (::poll(&entry, 1, 20) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t got = ::recv(client.Get(), buffer, sizeof buffer, 0);
        // 0 means the client closed its side, a negative value an error; both end the recording.
        if (got <= 0) {
            break;
        }
        {
            const std::lock_guard lock(m_lock);
            m_received.append(buffer, static_cast<std::size_t>(got));
        }
        command.append(buffer, static_cast<std::size_t>(got));
        // A command is complete at its closing bracket or its line end.
        const bool complete = command.ends_with("]") || command.ends_with("\r\n");
        if (complete && !answered && m_behaviour.answer) {
            answered = true;
            std::string body = command;
            // "PortLock=1\r\n" is echoed as "PortLock=1", while "[check()]" has nothing to strip.
            while (body.ends_with("\r\n")) {
                body.resize(body.size() - 2);
            }
            std::string reply = m_behaviour.reply;
            // A pattern without "{}" is sent as it stands.
            if (const std::size_t at = reply.find("{}"); at != std::string::npos) {
                reply.replace(at, 2, body);
            }
            reply += "\r\n";
            if (m_behaviour.splitDelay.count() > 0) {
                // "OK:[check()]\r\n" has 14 bytes and goes out as "OK:[che" and, after the delay,
                // "ck()]\r\n". With an odd length the second piece is one byte longer.
                SendText(client.Get(), reply.substr(0, reply.size() / 2));
                std::this_thread::sleep_for(m_behaviour.splitDelay);
                SendText(client.Get(), reply.substr(reply.size() / 2));
            } else {
                SendText(client.Get(), reply);
            }
        }
    }
    finish();
}

NeverAcceptingServer::NeverAcceptingServer() {
    m_listener = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    // On failure m_works stays false, and the test skips its case.
    if (::bind(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener.Get(), 0) != 0) {
        return;
    }
    socklen_t length = sizeof address;
    (void)::getsockname(m_listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Fill the backlog; the last filler must stay pending.
    for (platform::UniqueFd& filler : m_fillers) {
        // Non-blocking, so connect returns at once although nobody accepts; the pause lets each
        // filler take its place before the next.
        filler =
            platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        (void)::connect(filler.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A socket becomes writable when its connection comes up or fails. No event within 300 ms
    // means the last filler is still pending, so the backlog is full.
    pollfd entry{m_fillers[3].Get(), POLLOUT, 0};
    m_works = ::poll(&entry, 1, 300) == 0;
}
