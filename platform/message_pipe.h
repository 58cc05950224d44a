// Message pipes: the stand-in for the system's named pipes (the trace pipe,
// the command pipe, the message link).
//
// A local pipe NAME is a Unix socket in the run-time folder (see
// RuntimeDirectory): message mode is SOCK_SEQPACKET, so one send is one
// message, byte mode is SOCK_STREAM. A pipe on another host is a TCP
// connection to that host on the port set for the pipe; in message mode each
// message travels there as a 32-bit little-endian length and its bytes. A
// server listens on TCP only when its owner allows it, on loopback unless told
// otherwise.
//
// Every operation takes a time-out: nothing here waits without a bound. The
// descriptors are non-blocking and close-on-exec; a closed peer never raises
// SIGPIPE.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_access.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace platform {

enum class PipeMode { Message, Byte };

// The run-time folder of the pipes: MOLTRANE_RUNTIME_DIR when set (tests,
// special installations), else $XDG_RUNTIME_DIR/moltrane, else /run/moltrane
// (a system service has no XDG run-time folder). A server prepares it by
// the one rule of PrepareRuntimeFolder.
[[nodiscard]] std::string RuntimeDirectory();

// Where a pipe lives: a socket path on this computer, or a host and TCP port.
class PipeAddress {
public:
    // The pipe NAME of this computer, inside RuntimeDirectory(). A name with
    // "/", a NUL, "." or "..", or one too long for a socket path is refused.
    [[nodiscard]] static Result<PipeAddress> Local(std::string_view name);
    // A socket at an explicit path.
    [[nodiscard]] static Result<PipeAddress> AtPath(std::string socketPath);
    // The pipe on `host`, reached over TCP on `port`.
    [[nodiscard]] static Result<PipeAddress> Remote(std::string host, std::uint16_t port);
    // The system's pipe path "\\SERVER\pipe\NAME": SERVER "." is this computer,
    // any other server is reached over TCP on `port`.
    [[nodiscard]] static Result<PipeAddress> Parse(std::string_view pipePath, std::uint16_t port);

    [[nodiscard]] bool IsLocal() const { return m_host.empty(); }
    [[nodiscard]] const std::string& SocketPath() const { return m_socketPath; }
    [[nodiscard]] const std::string& Host() const { return m_host; }
    [[nodiscard]] std::uint16_t Port() const { return m_port; }
    // For error texts and traces: the socket path or "HOST:PORT".
    [[nodiscard]] std::string ToString() const;

private:
    std::string m_socketPath;
    std::string m_host;
    std::uint16_t m_port = 0;
};

enum class PipeResult {
    Ok,
    TimedOut, // nothing happened within the time-out
    Closed,   // the peer closed its end, or the connection was shut down
    TooLong,  // a message above the receiver's limit (dropped)
    Failed,   // any other error; see the text
};

class [[nodiscard]] PipeStatus {
public:
    PipeStatus() = default;
    PipeStatus(PipeResult result, std::string errorText = {})
        : m_result(result), m_errorText(std::move(errorText)) {}

    [[nodiscard]] PipeResult result() const { return m_result; }
    [[nodiscard]] bool ok() const { return m_result == PipeResult::Ok; }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const std::string& errorText() const { return m_errorText; }

private:
    PipeResult m_result = PipeResult::Ok;
    std::string m_errorText;
};

// One connected end of a pipe, client or server side.
class PipeConnection {
public:
    PipeConnection() = default;
    PipeConnection(PipeConnection&&) noexcept = default;
    PipeConnection& operator=(PipeConnection&&) noexcept = default;

    // Connects within `timeout`. A local pipe whose server is busy (full
    // backlog) is retried until the time-out, as a client waits for a free
    // pipe instance.
    [[nodiscard]] static Result<PipeConnection> Connect(const PipeAddress& address, PipeMode mode,
                                                        std::chrono::milliseconds timeout);

    [[nodiscard]] bool IsOpen() const { return m_fd.IsValid() && !m_broken; }
    [[nodiscard]] PipeMode Mode() const { return m_mode; }

    // Message mode: sends `message` as one message (an empty message is
    // refused on a local pipe, where the receiver could not tell it from a
    // close). Byte mode: sends all the bytes. A send cut short by the
    // time-out on a stream leaves it unusable, so the connection is shut down.
    PipeStatus Send(std::string_view message, std::chrono::milliseconds timeout);

    // Message mode: the next whole message; one longer than `maxSize` gives
    // TooLong (on a local pipe it is dropped and the next one can be read; on
    // TCP the stream cannot be resynchronised and the connection is shut
    // down). Byte mode: 1 to `maxSize` bytes that have arrived.
    PipeStatus Receive(std::string& message, std::size_t maxSize,
                       std::chrono::milliseconds timeout);

    // The peer of a local connection; none over TCP.
    [[nodiscard]] std::optional<PeerCredentials> GetPeerCredentials() const;
    // The peer's IP address of a TCP connection ("127.0.0.1", "::1"); empty
    // for a local one.
    [[nodiscard]] std::string GetPeerAddress() const;

    // Ends the connection in both directions and wakes a thread waiting on it;
    // safe to call from another thread while that one sends or receives. The
    // descriptor itself is closed by Close or the destructor.
    void Shutdown();
    void Close();

private:
    friend class MessagePipeServer;
    PipeConnection(UniqueFd fd, PipeMode mode, bool framed);

    PipeStatus WaitFor(short events, std::chrono::steady_clock::time_point deadline);
    PipeStatus SendAll(std::string_view bytes, std::chrono::steady_clock::time_point deadline);
    PipeStatus ReceiveFrame(std::string& message, std::size_t maxSize,
                            std::chrono::steady_clock::time_point deadline);

    UniqueFd m_fd;
    PipeMode m_mode = PipeMode::Message;
    bool m_framed = false; // message mode over TCP: 32-bit length in front of each message
    bool m_broken = false;
    std::string m_partialFrame; // bytes of a framed message whose rest has not come yet
};

struct PipeServerOptions {
    PipeMode mode = PipeMode::Message;
    // Mode of the socket file: owner and group only.
    mode_t socketMode = 0660;
    // TCP is off unless the owner's setting turns it on; port 0 takes any free
    // port (see MessagePipeServer::TcpPort).
    std::optional<std::uint16_t> tcpPort;
    std::string tcpBindAddress = "127.0.0.1";
    int backlog = 64;
};

// The serving end of a pipe: one listening socket (plus one TCP socket when
// allowed) from which Accept takes one connection at a time.
class MessagePipeServer {
public:
    MessagePipeServer() = default;
    MessagePipeServer(MessagePipeServer&& other) noexcept;
    MessagePipeServer& operator=(MessagePipeServer&& other) noexcept;
    MessagePipeServer(const MessagePipeServer&) = delete;
    MessagePipeServer& operator=(const MessagePipeServer&) = delete;
    ~MessagePipeServer();

    // Serves the local pipe at `address` (creating the run-time folder when it
    // is the default one). A socket file left behind by a dead server is
    // replaced; a pipe that another server still serves is refused.
    [[nodiscard]] static Result<MessagePipeServer> Listen(const PipeAddress& address,
                                                          const PipeServerOptions& options = {});

    // The next connection, from either socket. TimedOut when none came in
    // time, Closed once Interrupt was called.
    PipeStatus Accept(PipeConnection& connection, std::chrono::milliseconds timeout);

    // Wakes every Accept, now and later, with Closed; callable from any thread.
    void Interrupt();

    [[nodiscard]] bool IsListening() const { return m_unixSocket.IsValid(); }
    [[nodiscard]] const std::string& SocketPath() const { return m_socketPath; }
    // The TCP port listened on; 0 when TCP is off.
    [[nodiscard]] std::uint16_t TcpPort() const { return m_tcpPort; }

    // Stops listening and removes the socket file (when it is still ours).
    void Close();

private:
    PipeMode m_mode = PipeMode::Message;
    UniqueFd m_unixSocket;
    UniqueFd m_tcpSocket;
    UniqueFd m_wakeEvent;
    std::string m_socketPath;
    dev_t m_socketDevice = 0;
    ino_t m_socketInode = 0;
    std::uint16_t m_tcpPort = 0;
};

} // namespace platform
