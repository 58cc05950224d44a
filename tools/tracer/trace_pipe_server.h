// The viewer's end of the trace pipe: a listener thread that serves the
// local pipe (and, only when the setting allows it, the same pipe over TCP)
// and one reader thread per sender. A reader decodes each record and hands
// it to the GUI thread, then waits until it has been handled: records of
// one sender keep their order, a slow display slows the senders, nothing is
// dropped. Stop ends those waits, interrupts the listener, shuts every
// connection down and joins every thread.
//
// A local sender must be the viewer's user, root, or in the viewer's group;
// a TCP sender's address must be listed. Anyone else is closed unread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/local_access.h"
#include "platform/message_pipe.h"
#include "tools/tracer/trace_dispatch.h"

struct TracePipeServerOptions {
    // The pipe; by default the trace pipe's name in the run-time folder.
    std::optional<platform::PipeAddress> address;
    // "TcpListen", "TcpBindAddress", "TcpAllowedSenders".
    bool tcpListen = false;
    std::string tcpBindAddress = "127.0.0.1";
    std::uint16_t tcpPort = 0; // 0: trace::kTracePipeTcpPort
    std::vector<std::string> tcpAllowedSenders;
    // How long the listener waits before it tries a pipe it could not serve.
    std::chrono::milliseconds retryInterval{10000};
    // The peer of a local connection; tests fake another user here.
    std::function<std::optional<platform::PeerCredentials>(const platform::PipeConnection&)>
        peerCredentials;
};

class CTracePipeServer {
public:
    // Runs a callable on the GUI thread, later.
    using Post = std::function<void(std::function<void()>)>;
    // Everything below is called on the GUI thread.
    struct Events {
        // One record of connection `connection`.
        std::function<void(std::uint64_t connection, const maltrow::TraceDelivery&)> record;
        // The connection ended (its pending text is due).
        std::function<void(std::uint64_t connection)> ended;
        // A text for the status bar.
        std::function<void(const std::string&)> status;
        // A notice for the buffer (a refused record or sender).
        std::function<void(const std::string&)> notice;
    };

    CTracePipeServer(TracePipeServerOptions options, Post post, Events events,
                     std::function<std::uint32_t()> mask);
    CTracePipeServer(const CTracePipeServer&) = delete;
    CTracePipeServer& operator=(const CTracePipeServer&) = delete;
    ~CTracePipeServer();

    void Start();
    // Returns once no thread of the server is left.
    void Stop();

    // Whether the pipe is served now, and the TCP port (0 when off).
    [[nodiscard]] bool IsListening() const;
    [[nodiscard]] std::uint16_t TcpPort() const;
    [[nodiscard]] std::size_t ReaderCount() const;

    // The local rule: the viewer's user, root, or a member of its group.
    [[nodiscard]] static bool IsTrustedPeer(const platform::PeerCredentials& peer);

private:
    struct Shared;
    struct Reader;

    void Listen();
    void Serve(platform::MessagePipeServer& server);
    void Accepted(platform::PipeConnection connection);
    void Read(Reader& reader);
    void ReapReaders(bool all);
    void PostStatus(std::string text);
    void PostNotice(std::string text);

    TracePipeServerOptions m_options;
    std::shared_ptr<Shared> m_shared;
    std::function<std::uint32_t()> m_mask;
};
