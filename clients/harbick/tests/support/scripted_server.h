// A TCP command server for the group tool's tests, written from the reply
// forms of the server's TCP command interface: a greeting line for every
// connection, then one reply line (CR LF) per bracket command. A handler
// answers each command; its reply may come late, in pieces, or never.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

class ScriptedServer {
public:
    struct Reply {
        std::vector<std::string> pieces; // sent in order, "\r\n" added to the last
        std::chrono::milliseconds delay{0};
        std::chrono::milliseconds pieceDelay{0};
        bool answer = true;
    };
    using Handler = std::function<Reply(const std::string& command)>;

    explicit ScriptedServer(Handler handler,
                            std::chrono::milliseconds greetingDelay = std::chrono::milliseconds(0));
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer();

    [[nodiscard]] int Port() const { return m_port; }
    [[nodiscard]] std::vector<std::string> Commands();
    [[nodiscard]] int Connections();

    static Reply Line(std::string text) { return Reply{{std::move(text)}}; }

private:
    void Run();
    void Serve(int fd);

    Handler m_handler;
    std::chrono::milliseconds m_greetingDelay;
    platform::UniqueFd m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_commands;
    int m_connections = 0;
    std::thread m_thread;
};
