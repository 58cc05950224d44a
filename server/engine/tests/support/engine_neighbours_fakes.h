// The engine's neighbours as its tests need them: lines that hold a call,
// a call log that records every call it is given, a command thread that
// calls into the engine until it is stopped, and resident providers that
// write what happens to them into a journal.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/engine/engine_neighbours.h"
#include "server/engine/page_engine.h"
#include "server/model/page_call.h"

namespace engine_test {

struct LoggedCall {
    std::string callId;
    std::uint16_t state;
    std::int32_t resultCode;
};

class RecordingLogWriter : public IEngineLogWriter {
public:
    // Installed as the engine's call-log handler.
    void LogCall(const CPageCall& call) {
        std::lock_guard lock(mutex);
        calls.push_back({call.GetCallId(), call.m_state, call.m_result.GetCode()});
    }
    int OpenCallLog(const std::string&) override {
        ++opens;
        return openResult;
    }
    bool IsCallLogOpen() override { return open; }
    void CloseCallLog() override { ++closes; }

    std::mutex mutex;
    std::vector<LoggedCall> calls;
    // Asked on the call-log writer's thread.
    std::atomic<int> openResult{-1};
    std::atomic<bool> open{false};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
};

class TestLine : public IEngineLine {
public:
    explicit TestLine(std::vector<TestLine*>* made) { made->push_back(this); }
    void StartLine(int number) override { line = number; }
    void ReleaseCurrentCall() override { current = CCountedObjectPtr<CPageCall>(); }
    // As a line automaton does: its call ends as aborted (result 2).
    bool AbortCurrentCall() override {
        ++aborts;
        if (current) {
            current->Done(CCallResult(2, "line"), true);
        }
        return true;
    }
    bool IsValid() const override { return usable; }
    const CPageCall* GetCurrentCall() const override { return current.Get(); }
    int GetStatus() const override { return status; }
    std::uint32_t GetLineKind() const override { return kind; }
    bool Run() override {
        ++steps;
        return true;
    }
    bool IsActive() override { return active; }
    int GetRunCondition() override { return runCondition; }
    int line = -1;
    int aborts = 0;
    CCountedObjectPtr<CPageCall> current;
    bool usable = true;
    int status = 0;
    std::uint32_t kind = 2; // a modem
    int steps = 0;
    bool active = false;
    int runCondition = 0;
};

// Runs commands through the engine on its own thread, as the command pipe
// does, until Stop has joined it.
// Also the message link's place: it never has a document.
class CommandThread : public IEngineMessageLink {
public:
    explicit CommandThread(CPageEngine& engine) : m_engine(engine) {}
    ~CommandThread() override { Stop(); }
    int Start(const std::string&) override {
        m_thread = std::thread([this] {
            const std::uint32_t id = m_engine.NewClientId(ClientKind::Pipe);
            while (!m_stop.load()) {
                (void)m_engine.ExecuteCommand(id, "Pipe:test", "[check()]");
                ++executed;
            }
            m_engine.ReleaseClientId(id);
        });
        return 0;
    }
    void Stop() override {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        stopped.store(true);
    }
    std::size_t GetMessageCount() override { return 0; }
    bool GetNextMessage(MessageLinkDocument&) override { return false; }
    std::atomic<int> executed{0};
    std::atomic<bool> stopped{false};

private:
    CPageEngine& m_engine;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A loopback port nobody listens on at this moment.
inline std::uint16_t FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

} // namespace engine_test
