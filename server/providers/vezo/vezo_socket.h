// `CVezoSocket`: the one TCP connection to the VEZO API server, without a
// window-message pump. The socket never blocks: connecting is begun and
// then polled, a message the socket does not take at once keeps its rest
// for the next service step, and received bytes are framed into messages
// only when the owner services the socket (each engine turn and each step
// of a VEZO provider), so a received message is always handled between two
// operations, on the engine thread.
//
// Framing trusts nothing: a header whose total length is below 24, above
// the receive buffer or below its code's fixed size closes the connection
// (a lost connection, so the protocol starts over); a whole message the size
// check refuses is dropped. Every connection starts framing afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/timeout.h"
#include "platform/critical_section.h"
#include "platform/unique_fd.h"

class CVezoSocket {
public:
    static constexpr std::size_t kReceiveBufferSize = 100000;
    static constexpr std::uint32_t kKeepAliveMs = 60000;
    static constexpr std::uint32_t kTraceCategory = 0x10000;
    // What a send may leave queued before it counts as failed.
    static constexpr std::size_t kMaxQueuedBytes = 1 << 20;

    CVezoSocket();
    virtual ~CVezoSocket();
    CVezoSocket(const CVezoSocket&) = delete;
    CVezoSocket& operator=(const CVezoSocket&) = delete;

    // The socket exists and its connect has completed.
    [[nodiscard]] bool IsSocketOpen() const { return m_fd.IsValid() && !m_bConnecting; }

    // Sends one message in network order (its header's total length says how
    // much); true when all of it went out or its rest is queued for the next
    // service step. A failed send closes the socket when asked to.
    bool SendApiMessage(const void* message, bool closeOnFailure);
    // "VEZO(%d) " (or "VEZO ") and the text, when the user trace 1 is on.
    static void LogText(int slot, const std::string& text);

    // Sends what is queued, then reads what has arrived and hands every
    // complete message to OnApiMessage. Never waits.
    void ServiceSocket();

    // Bytes the socket took and read on the current connection (the tests
    // compare them with the peer's).
    [[nodiscard]] std::uint64_t GetBytesSent() const { return m_nBytesSent; }
    [[nodiscard]] std::uint64_t GetBytesReceived() const { return m_nBytesReceived; }
    [[nodiscard]] bool HasQueuedOutput() const { return m_queued.size() > m_nQueuedOffset; }
    // A host name is being looked up for the connect.
    [[nodiscard]] bool IsLookupPending() const;

protected:
    enum class ConnectProgress { Pending, Connected, Failed };

    // A non-blocking connect to a numeric address or a name (looked up
    // aside); false with `error` (an errno value) when it failed at once.
    bool BeginConnect(const std::string& host, int port, long& error);
    // Whether the connect begun has completed; `error` on failure.
    ConnectProgress ContinueConnect(long& error);
    // Closes the socket; the framing and the queued output start over.
    void CloseSocket();

    // A close or a failure of the connection (error 0: an orderly close
    // reported as such, which nothing here produces).
    virtual void OnClose(int error);
    // One complete message in network order, `length` bytes, in the receive
    // buffer.
    virtual void OnApiMessage(std::uint8_t* message, std::size_t length) = 0;

    CTimeout m_keepAlive;
    CCriticalSection m_sendLock;

private:
    struct Lookup;
    void OnReceive();
    bool FlushQueued();
    void ResetFraming();
    bool StartConnectTo(const std::vector<std::uint8_t>& address, long& error);

    platform::UniqueFd m_fd;
    bool m_bConnecting = false;
    std::shared_ptr<Lookup> m_lookup;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::int32_t m_nReceived = 0;
    std::int32_t m_nExpected = 24;
    bool m_bHeaderComplete = false;
    std::vector<std::uint8_t> m_queued;
    std::size_t m_nQueuedOffset = 0;
    std::uint64_t m_nBytesSent = 0;
    std::uint64_t m_nBytesReceived = 0;
};
