// CPipeServer: the command pipe "MoltraneCommands". Local programs (the
// command-line sender among them) hand one bracket command or XML command
// document per connection to the server and read its reply.
//
// One request per connection: one message of at most 10240 bytes of
// Windows-1252 text, read up to its first zero byte; the reply goes back in
// Windows-1252 with CR LF and a zero byte as one message, then the
// connection ends. Each connection is a client of kind 4 ("Pipe:" and the
// connection's number).
//
// On Linux the pipe is a SOCK_SEQPACKET socket in the run-time folder
// (platform/message_pipe.h: folder 0750, socket 0660); a TCP form with
// length framing is listened on only when "CommandPipeTcpPort" is set, on
// "CommandPipeTcpAddress" (loopback by default). The peer of a local
// connection must be the server's user or belong to its group, else the
// connection is closed before anything is read. A request above 10240 bytes
// is refused with the negative reply; every read and write has a bound, so a
// silent client is dropped and the next one served.
//
// Commands run on the engine's thread, never during a turn: the pipe thread
// hands each one over and waits (within a bound) while the owner's loop runs
// RunPendingCommands between turns; the wake descriptor tells that loop there
// is work. A reply that answers for journal records waits in the engine's
// durable replies until they are on disk. Stop ends and joins the pipe thread.
//
// Thread contract: the pipe thread accepts, reads and writes, and waits
// (bounded) for the engine's thread to run the request; the engine's thread
// runs it in RunPendingCommands and never waits for the pipe. The lock
// guards the hand-over of the pending request and its reply.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/local_access.h"
#include "platform/message_pipe.h"
#include "platform/unique_fd.h"
#include "server/engine/engine_neighbours.h"

class CPageEngine;
class CProfile;

struct PipeServerSettings {
    // TCP is off unless a port is set.
    std::optional<std::uint16_t> tcpPort;
    std::string tcpAddress = "127.0.0.1";
};
// "CommandPipeTcpPort" (0 or missing: off) and "CommandPipeTcpAddress" of
// the section "Settings".
[[nodiscard]] PipeServerSettings ReadPipeServerSettings(const CProfile& settings);

class CPipeServer final : public IEngineServerThread {
public:
    static constexpr const char* kPipeName = "MoltraneCommands";
    static constexpr std::size_t kMaxRequestBytes = 10240;
    // How long a client may take to send its request or read its reply.
    static constexpr std::chrono::milliseconds kDefaultIoTimeout{5000};
    // How long the pipe thread waits for the engine's thread to run a command.
    static constexpr std::chrono::milliseconds kDefaultExecuteTimeout{30000};

    using PeerCheck = std::function<bool(const platform::PeerCredentials&)>;

    // `engine` outlives the server.
    explicit CPipeServer(CPageEngine& engine);
    CPipeServer(const CPipeServer&) = delete;
    CPipeServer& operator=(const CPipeServer&) = delete;
    ~CPipeServer() override;

    // Before Start: where to listen (default: the pipe in the run-time
    // folder), TCP, the bounds, and the peer check (tests fake a credential).
    void SetAddress(platform::PipeAddress address) { m_address = std::move(address); }
    void SetSettings(PipeServerSettings settings) { m_settings = std::move(settings); }
    void SetTimeouts(std::chrono::milliseconds io, std::chrono::milliseconds execute) {
        m_ioTimeout = io;
        m_executeTimeout = execute;
    }
    void SetPeerCheck(PeerCheck check) { m_peerCheck = std::move(check); }

    // Listens and starts the pipe thread: 0, else errno (the pipe could not
    // be served).
    [[nodiscard]] int Start(const std::string& engineName) override;
    void Stop() override;
    [[nodiscard]] bool IsRunning() const { return m_thread.joinable(); }
    [[nodiscard]] const std::string& GetLastError() const { return m_lastError; }
    [[nodiscard]] const std::string& GetSocketPath() const { return m_server.SocketPath(); }
    [[nodiscard]] std::uint16_t GetTcpPort() const { return m_server.TcpPort(); }

    // The engine's thread, between turns: runs every command handed over;
    // true when it ran one.
    bool RunPendingCommands();
    // Readable while commands wait for RunPendingCommands.
    [[nodiscard]] int GetWakeDescriptor() const { return m_wake.Get(); }

    // The server's own user, or its group (primary or supplementary).
    [[nodiscard]] static bool IsTrustedPeer(const platform::PeerCredentials& peer);

private:
    struct Request;

    void ThreadProc();
    void Serve(platform::PipeConnection& connection);
    // The reply, or none when the engine's thread did not run it in time
    // or the server stops.
    [[nodiscard]] std::optional<std::string>
    Execute(std::uint32_t clientId, const std::string& clientName, const std::string& text);

    CPageEngine& m_engine;
    std::optional<platform::PipeAddress> m_address;
    PipeServerSettings m_settings;
    std::chrono::milliseconds m_ioTimeout = kDefaultIoTimeout;
    std::chrono::milliseconds m_executeTimeout = kDefaultExecuteTimeout;
    PeerCheck m_peerCheck;
    std::string m_engineName;
    std::string m_lastError;
    platform::MessagePipeServer m_server;
    std::thread m_thread;
    std::uint32_t m_connectionNumber = 0;

    std::mutex m_lock;
    std::condition_variable m_done;
    std::deque<std::shared_ptr<Request>> m_pending;
    bool m_stopping = false;
    platform::UniqueFd m_wake;
};
