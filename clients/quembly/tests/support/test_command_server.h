// A TCP command server for the sender's tests: it behaves as the server's
// TCP command interface does towards one client (a greeting line, the
// answer to the check queued for every connection, then one reply line per
// command) and records every byte the client sent. Its faults are set per
// test: listening late, a late greeting, a reply in two pieces, no reply.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/unique_fd.h"

class TestCommandServer {
public:
    struct Behaviour {
        std::chrono::milliseconds listenDelay{0};
        std::chrono::milliseconds greetingDelay{0};
        std::string greeting = "Moltrane 6.3.0 check\r\n";
        // Sent for the first command; "{}" stands for the command.
        std::string reply = "OK:{}";
        // The reply's second half follows this much later; zero: one piece.
        std::chrono::milliseconds splitDelay{0};
        bool answer = true;
        // 0: a free port.
        int port = 0;
    };

    // A free loopback port, listened on at once or after the delay.
    explicit TestCommandServer(Behaviour behaviour);
    TestCommandServer(const TestCommandServer&) = delete;
    TestCommandServer& operator=(const TestCommandServer&) = delete;
    ~TestCommandServer();

    [[nodiscard]] int Port() const { return m_port; }
    // The bytes the client sent, once it closed or the server gave up.
    [[nodiscard]] std::string Received();

    // A free loopback TCP port (bound and released).
    [[nodiscard]] static int FreePort();

private:
    void Run();

    Behaviour m_behaviour;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::string m_received;
    bool m_finished = false;
    std::thread m_thread;
};

// A listening socket that never accepts and whose backlog is full, so that
// a connection to it never comes up; empty when the system completes such
// connections anyway.
class NeverAcceptingServer {
public:
    NeverAcceptingServer();
    [[nodiscard]] bool Works() const { return m_works; }
    [[nodiscard]] int Port() const { return m_port; }

private:
    platform::UniqueFd m_listener;
    platform::UniqueFd m_fillers[4];
    int m_port = 0;
    bool m_works = false;
};
