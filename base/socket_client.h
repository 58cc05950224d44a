// CSocketClient: an outgoing TCP connection with a connect time-out and a
// graceful close, or a bound UDP socket that sends datagrams. Host names
// resolve to IPv6 as well as IPv4 addresses. A client has no lock: one
// thread uses it at a time. Failures are kept as the last error (an errno
// value) and never thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/counted_object.h"
#include "platform/unique_fd.h"

class CSocketClient : public CCountedObject {
    DECLARE_CREATABLE_CLASS(CSocketClient)

public:
    static constexpr int kProtocolTcp = 6;
    static constexpr int kProtocolUdp = 17;

    CSocketClient() = default;
    CSocketClient(const CSocketClient&) = delete;
    CSocketClient& operator=(const CSocketClient&) = delete;
    ~CSocketClient() override;

    // 6 (TCP) or 17 (UDP), used by the next Connect.
    void SetProtocol(int protocol);

    // TCP: connects within `timeoutMs` (a refused connection fails at once).
    // UDP: binds to `host`, a numeric address, and `port`. A failure leaves
    // the client without a socket.
    bool Connect(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs);
    // Sends our close, waits up to 500 ms for the peer's close and drains
    // for up to 500 ms; true without a socket.
    bool Close();

    // TCP only: true when every byte was sent.
    bool Send(const void* data, std::size_t length);
    bool SendText(const std::string& text);
    // TCP only, without waiting: as many bytes as the socket takes now go
    // out, counted in `sent` (0 when it takes none). False on a failure.
    [[nodiscard]] bool SendSome(const void* data, std::size_t length, std::size_t& sent);
    // Without waiting: the peer closed or reset the connection, or there is
    // no socket.
    [[nodiscard]] bool IsPeerClosed();
    // UDP: lets SendTo reach broadcast addresses; false without a socket.
    bool EnableBroadcast();
    // One datagram to `host` (numeric, else resolved by name).
    bool SendTo(const std::string& host, std::uint16_t port, const void* data, std::size_t length);

    [[nodiscard]] std::size_t GetPendingBytes();
    // Bytes read; 0 on error or when the peer closed.
    std::size_t Receive(void* buffer, std::size_t size);
    // All bytes pending now, up to the first 0 byte; returns the length.
    std::size_t ReceiveText(std::string& text);
    void DiscardInput();
    // Waits up to `timeoutMs` until Receive would not wait: bytes arrived,
    // the peer closed or the socket failed. False at the time-out (last
    // error ETIMEDOUT) and without a socket.
    [[nodiscard]] bool WaitReadable(std::uint32_t timeoutMs);
    // One wait of at most `timeoutMs` of real time, on no clock a test
    // moves: true when Receive would not wait. For a worker that looks at
    // other work between the waits.
    [[nodiscard]] bool PollReadable(int timeoutMs);
    // Ready for sending within 10 microseconds.
    [[nodiscard]] bool IsWritable();
    // "a.b.c.d:port" (IPv6: "[addr]:port"); empty when it cannot be read.
    [[nodiscard]] std::string GetPeerAddress();

    [[nodiscard]] bool IsConnected() const { return m_bConnected; }
    [[nodiscard]] bool HasSocket() const { return m_socket.IsValid(); }
    [[nodiscard]] int GetLastError() const { return m_nLastError; }
    // The text of the last Connect failure, empty after a success.
    [[nodiscard]] const std::string& GetLastErrorText() const { return m_strLastErrorText; }

private:
    bool ConnectTcp(const std::string& host, std::uint16_t port, std::uint32_t timeoutMs);
    bool BindUdp(const std::string& host, std::uint16_t port);
    void Fail(int error, std::string text);

    int m_nProtocol = kProtocolTcp;
    platform::UniqueFd m_socket;
    int m_nLastError = 0;
    bool m_bConnected = false;
    std::string m_strLastErrorText;
};
