// CSocketServer: the handler of one accepted connection, running on its own
// thread from OnConnect to OnDisconnect. The listener creates it from a
// run-time class and attaches the accepted socket; the object deletes
// itself when its thread ends. Derived classes fill in the virtual
// operations, which all run on the handler thread; data arrives in whatever
// pieces the network delivers, always with a 0 byte behind it.
//
// The listener owns its handlers' threads: its Stop ends and joins them
// all, so once it has returned true no handler runs any more and the
// handler context may go. A handler attached without a listener owns its
// thread itself.
//
// Stop, SendBytes and the queries may be called from other threads while
// the handler runs, that is until its OnDisconnect has returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/runtime_class.h"

class CSocketListener;

namespace socket_detail {
struct HandlerControl;
struct ListenerShared;
} // namespace socket_detail

class CSocketServer : public CObject {
    DECLARE_CREATABLE_CLASS(CSocketServer)

public:
    CSocketServer() = default;
    CSocketServer(const CSocketServer&) = delete;
    CSocketServer& operator=(const CSocketServer&) = delete;
    ~CSocketServer() override = default;

    // Takes the accepted socket and starts the handler thread; false (the
    // socket not taken) for an invalid socket or when no thread can start.
    bool Attach(int socket, CSocketListener* listener, void* context,
                const std::string& peerAddress = std::string());
    // Closes the connection gracefully and waits for the handler thread
    // (at most the graceful close's two waits and 1000 ms); once it ended
    // the object no longer exists. False when the wait ran out (the handler
    // is stuck in one of its operations) and the handler still runs.
    bool Stop();

    // Every byte, or false.
    bool SendBytes(const void* data, std::size_t length);
    bool SendText(const std::string& text);
    // The peer's address (dotted for IPv4) and port; false without a socket.
    bool GetPeerAddress(std::string& address, std::uint16_t& port);
    [[nodiscard]] std::size_t GetPendingBytes();
    // The connection is on its way out: a stop was asked for, or the peer
    // closed or reset it (seen without reading what it sent before).
    [[nodiscard]] bool IsEnding();

    virtual void OnConnect();
    virtual void OnDisconnect();
    // The received bytes, 0 bytes included. The base version hands the text
    // up to the first 0 byte to OnReceiveText.
    virtual bool OnReceive(const char* data, std::size_t length);
    virtual bool OnReceiveText(const std::string& text);

protected:
    // Any thread: the handler's own thread wakes and calls OnWake, so that
    // another thread hands it work (bytes to send) without waiting for the
    // peer itself.
    void WakeHandlerThread();
    // On the handler's thread after WakeHandlerThread.
    virtual void OnWake() {}

    // The handler context the listener was started with.
    void* m_pContext = nullptr;

private:
    friend class CSocketListener;

    void Run();
    void CloseConnection();

    // Asks every handler of a listener to stop, all at once, then waits for
    // them with one common bound and joins those that ended. True when none
    // is left running.
    static bool StopHandlers(socket_detail::ListenerShared& shared);
    // Joins the threads of handlers that have ended.
    static void ReapHandlers(socket_detail::ListenerShared& shared);

    // The open connections of a listener (not ended, not being closed to
    // make room): in all, from `address`, and, when `countUnused`, those
    // that have sent nothing.
    struct OpenConnections {
        int total = 0;
        int fromAddress = 0;
        int unused = 0;
    };
    static OpenConnections CountOpenConnections(socket_detail::ListenerShared& shared,
                                                const std::string& address, bool countUnused);
    // Closes the oldest open connection that has sent nothing (from
    // `address`, when given); false when there is none.
    static bool CloseOldestUnused(socket_detail::ListenerShared& shared,
                                  const std::string* address);

    std::shared_ptr<socket_detail::HandlerControl> m_pControl;
};
