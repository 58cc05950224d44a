// What the socket classes share: the wake-up event of a socket thread, the
// graceful close, sending every byte, and the text form of an address.
// Used by socket_client.cpp, socket_listener.cpp and socket_server.cpp only.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace socket_detail {

// Waits of the graceful close: for the peer's close, then for draining.
inline constexpr int kCloseWaitMs = 500;
inline constexpr int kDrainWaitMs = 500;
// How long Stop waits for a socket thread.
inline constexpr int kStopWaitMs = 1000;
// A send or receive on a connected socket never waits longer for the peer.
inline constexpr int kTransferTimeoutMs = 30000;
// Socket threads look at their stop flag at least this often.
inline constexpr int kThreadPollMs = 1000;

// An eventfd that wakes a socket thread out of its wait.
class WakeEvent {
public:
    WakeEvent();

    [[nodiscard]] bool IsValid() const { return m_fd.IsValid(); }
    [[nodiscard]] int Fd() const { return m_fd.Get(); }
    void Set();
    void Reset();
    // Waits up to `ms` for Set; true when it was set.
    bool Wait(int ms);

private:
    platform::UniqueFd m_fd;
};

// Sends the peer our close, waits up to 500 ms for its close (only when the
// shutdown worked), drops what it still sends for up to 500 ms, and closes
// the descriptor. True when shutting down and closing both succeeded.
bool GracefulClose(int fd);
// The second half of it, after the caller's own shutdown: the wait for the
// peer's close (when `waitForPeer`), the draining and the close.
bool FinishClose(int fd, bool waitForPeer);

// Sends all `length` bytes, finishing partial sends; false with `error` set
// when the peer is gone or takes nothing for the transfer time-out.
bool SendAll(int fd, const void* data, std::size_t length, int& error);

// Bytes that can be read now, 0 on error.
[[nodiscard]] std::size_t PendingBytes(int fd);

// Applies the transfer time-out to both directions of a blocking socket.
void SetTransferTimeouts(int fd);

// The address as text: IPv4 (also an IPv4 address mapped into IPv6) dotted,
// IPv6 in its usual text form. False for other families.
bool FormatAddress(const sockaddr_storage& address, std::string& text, std::uint16_t& port);

// Parses a numeric IPv4 or IPv6 address; false for anything else.
bool ParseNumericAddress(const std::string& host, std::uint16_t port, sockaddr_storage& address,
                         socklen_t& length);

} // namespace socket_detail
