// CPing sends one ICMP echo request and measures the round trip, so that a
// provider can see whether a device answers before it connects. It uses an
// ICMP datagram socket, which the system grants to the groups in
// net.ipv4.ping_group_range, and falls back to a raw socket, which needs
// CAP_NET_RAW. Failures are negative results, never exceptions.
#pragma once

#include <cstdint>
#include <string>

class CPing {
public:
    // Results besides a round-trip time.
    static constexpr float kNoReply = -1.0f;     // nothing within the time-out
    static constexpr float kBadAddress = -2.0f;  // not resolved, or no socket
    static constexpr float kFailed = -3.0f;      // unreachable, or the send failed
    static constexpr float kNotAvailable = 0.0f; // neither socket kind allowed

    CPing() = default;
    virtual ~CPing() = default;

    // Round trip in milliseconds (with fractions), or one of the codes above.
    // The host is a name that resolves to IPv4 (through LookUpHost, so a
    // test's stand-in resolver answers), or a dotted address. Virtual, so
    // that a test can stand in for the echo.
    virtual float Ping(const std::string& host, std::uint32_t timeoutMs);
    // The same for an IPv4 address in network byte order.
    float PingAddress(std::uint32_t address, std::uint32_t timeoutMs);

    // Why the last ping gave no round-trip time; empty after a reply.
    [[nodiscard]] const std::string& GetLastErrorText() const { return m_strLastError; }

private:
    std::string m_strLastError;
};
