// CSocketListener: a thread that listens on a port and starts one handler
// thread (a CSocketServer made from a run-time class) per accepted TCP
// connection, or receives UDP datagrams of at most 4096 bytes and hands
// them to OnDatagram. It listens on IPv6 and IPv4 at once where the machine
// has IPv6.
//
// Derived classes set the refuse flag and the connection limit directly.
// A derived class that overrides OnDatagram, or whose handlers use it
// through their context, calls Stop in its destructor, so that the threads
// are gone before its part of the object is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/socket_common.h"
#include "platform/runtime_class.h"
#include "platform/unique_fd.h"

namespace socket_detail {
struct HandlerControl;

// What handlers share with the listener that started them. It outlives the
// listener, so a handler that ends after its listener stopped or went away
// never touches it.
struct ListenerShared {
    std::atomic<int> activeConnections{0};
    // The control blocks of the handlers started and not yet joined.
    std::mutex mutex;
    std::vector<std::shared_ptr<HandlerControl>> handlers;
};
} // namespace socket_detail

class CSocketListener : public CObject {
    DECLARE_RUNTIME_CLASS(CSocketListener)

public:
    static constexpr int kProtocolTcp = 6;
    static constexpr int kProtocolUdp = 17;
    static constexpr std::size_t kMaxDatagram = 4096;
    // Each connection has a thread of its own: beyond this many, new
    // connections wait in the system's queue.
    static constexpr int kDefaultConnectionLimit = 256;

    CSocketListener();
    CSocketListener(const CSocketListener&) = delete;
    CSocketListener& operator=(const CSocketListener&) = delete;
    ~CSocketListener() override;

    // 6 (TCP) or 17 (UDP), before Start.
    void SetProtocol(int protocol);
    // Binds `port` on every local address (0: a free port, see GetLocalPort)
    // and starts the listener thread. `handlerClass` must create a
    // CSocketServer (TCP); `context` is handed unchanged to every handler.
    bool Start(std::uint16_t port, const CRuntimeClass* handlerClass, void* context);
    // Closes the listening socket and waits up to 1000 ms for the thread,
    // then stops every running handler at once and joins it (one common
    // bound, whatever their number). False when a thread was still running
    // when its wait ran out.
    bool Stop();

    // A datagram of `length` bytes (with a 0 byte behind them) from the
    // sender's address and port. The base version ignores it.
    virtual bool OnDatagram(const std::string& address, std::uint16_t port, const char* data,
                            std::size_t length);

    [[nodiscard]] std::uint16_t GetLocalPort() const { return m_nPort; }
    [[nodiscard]] int GetActiveConnections() const;
    [[nodiscard]] bool IsRunning();

protected:
    // -1: no limit. At the limit the listener accepts again only when a
    // connection has ended, or, with m_bCloseUnusedFirst, when one that has
    // sent nothing can be closed to make room.
    std::atomic<int> m_nConnectionLimit{kDefaultConnectionLimit};
    // -1: none. The open connections one peer address may hold; one more
    // from it closes its oldest that has sent nothing (with
    // m_bCloseUnusedFirst), or is refused.
    std::atomic<int> m_nAddressShare{-1};
    // At a bound, the oldest open connection that has sent nothing (no
    // byte received or waiting) is closed for the new one.
    std::atomic<bool> m_bCloseUnusedFirst{false};
    // While set, connections are refused (reset) and no handler is made.
    std::atomic<bool> m_bRefuse{false};

private:
    friend class CSocketServer;

    void Run();
    // One wait of the listener thread, at most kThreadPollMs: Ready when the
    // socket shows `readyEvents`, Again to look at the stop flag and wait
    // again (woken, interrupted, timed out), End when it shows `endEvents`.
    enum class SocketWait { Ready, Again, End };
    SocketWait WaitForSocket(int fd, short readyEvents, short endEvents);
    void AcceptLoop(int fd);
    void DatagramLoop(int fd);
    void StartHandler(platform::UniqueFd fd, const std::string& address);
    // At the connection limit with no connection that could make room.
    [[nodiscard]] bool IsFullWithoutRoom();
    // Whether the connection from `address` may have a handler, after
    // closing one that has sent nothing where a bound asks for it.
    [[nodiscard]] bool MakeRoomFor(const std::string& address);
    void CloseSocket();

    std::shared_ptr<socket_detail::ListenerShared> m_pShared;
    std::atomic<int> m_hSocket{-1};
    socket_detail::WakeEvent m_event;
    const CRuntimeClass* m_pHandlerClass = nullptr;
    void* m_pContext = nullptr;
    int m_nProtocol = kProtocolTcp;
    std::uint16_t m_nPort = 0;

    std::atomic<bool> m_bStopping{false};
    std::thread m_thread;
    std::mutex m_mutex; // guards the two below
    std::condition_variable m_threadEnded;
    bool m_bThreadRunning = false;
    std::thread::id m_threadId;
};
