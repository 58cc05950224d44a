// CNonBlockingSocketClient: an outgoing TCP connection whose every
// operation returns at once, for owners that step it from a loop that must
// not wait (the engine's thread). The connect goes on in Poll, sends that
// the socket does not take at once go on in the next Poll, Receive takes
// only what is there, and Close does not wait for the peer. The owner keeps
// its own deadlines and closes a connection that took too long.
//
// A numeric address is connected to at once; a host name is looked up on a
// short-lived thread of its own that hands its result back through shared
// state, so even a resolver that hangs holds up nobody (the thread ends by
// itself when the resolver gives up).
//
// Thread contract: one thread uses an object at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "platform/unique_fd.h"

class CNonBlockingSocketClient {
public:
    enum class State { Closed, Resolving, Connecting, Connected, Failed };
    // Output queued beyond this is a failed send.
    static constexpr std::size_t kMaxPendingOutput = 1 << 20;
    // One Receive takes at most this much, so a peer that floods costs
    // each step a bounded time; the rest waits for the next.
    static constexpr std::size_t kMaxReceive = 65536;

    CNonBlockingSocketClient() = default;
    CNonBlockingSocketClient(const CNonBlockingSocketClient&) = delete;
    CNonBlockingSocketClient& operator=(const CNonBlockingSocketClient&) = delete;
    ~CNonBlockingSocketClient();

    // Closes what was open and starts connecting; Poll moves it on.
    void StartConnect(const std::string& host, std::uint16_t port);
    // One zero-time step: the look-up's result, the connect's outcome and
    // the queued output. Returns the state after it.
    State Poll();
    [[nodiscard]] State GetState() const { return m_state; }
    [[nodiscard]] bool IsConnected() const { return m_state == State::Connected; }
    // Connected only: queues the bytes and writes what the socket takes
    // now. False when not connected or the connection failed (then closed).
    bool Send(std::string_view data);
    [[nodiscard]] std::size_t GetPendingOutput() const { return m_output.size() - m_sent; }
    // Connected only: appends the bytes waiting now (up to kMaxReceive). False when the peer
    // closed or the connection failed (the state tells which, the socket is
    // closed); what arrived before the close is appended all the same.
    bool Receive(std::string& appended);
    // At once: our close goes to the peer, unsent queued output is dropped.
    void Close();
    [[nodiscard]] int GetLastError() const { return m_lastError; }
    [[nodiscard]] const std::string& GetLastErrorText() const { return m_lastErrorText; }

private:
    struct Resolution;
    struct Address {
        sockaddr_storage storage{};
        socklen_t length = 0;
    };
    void ConnectNext();
    void Fail(int error, std::string text);
    bool Flush();

    State m_state = State::Closed;
    platform::UniqueFd m_socket;
    std::shared_ptr<Resolution> m_resolution;
    std::vector<Address> m_addresses;
    std::size_t m_nextAddress = 0;
    std::string m_output;
    std::size_t m_sent = 0;
    int m_lastError = 0;
    std::string m_lastErrorText;
};
