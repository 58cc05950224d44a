// CSocketServer: the handler of one accepted connection, running on its own
// thread from OnConnect to OnDisconnect. The listener creates it from a
// run-time class and attaches the accepted socket; the object deletes
// itself when its thread ends. Derived classes fill in the virtual
// operations, which all run on the handler thread; data arrives in whatever
// pieces the network delivers, always with a 0 byte behind it.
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
    bool Attach(int socket, CSocketListener* listener, void* context);
    // Closes the connection gracefully and waits up to 1000 ms for the
    // handler thread; once it ended the object no longer exists. Always true.
    bool Stop();

    // Every byte, or false.
    bool SendBytes(const void* data, std::size_t length);
    bool SendText(const std::string& text);
    // The peer's address (dotted for IPv4) and port; false without a socket.
    bool GetPeerAddress(std::string& address, std::uint16_t& port);
    [[nodiscard]] std::size_t GetPendingBytes();

    virtual void OnConnect();
    virtual void OnDisconnect();
    // The received bytes, 0 bytes included. The base version hands the text
    // up to the first 0 byte to OnReceiveText.
    virtual bool OnReceive(const char* data, std::size_t length);
    virtual bool OnReceiveText(const std::string& text);

protected:
    // The handler context the listener was started with.
    void* m_pContext = nullptr;

private:
    void Run();
    void CloseConnection();

    std::shared_ptr<socket_detail::HandlerControl> m_pControl;
};
