// The socket error numbers the mail classes report: the Winsock numbers the
// SMTP client's callers were written against (the e-mail provider tests the
// last error for 10053), taken from the errno of the failed POSIX call.
#pragma once

namespace mail {

inline constexpr int kWsaeIntr = 10004;        // the wait was cancelled
inline constexpr int kWsaeWouldBlock = 10035;  // nothing there yet
inline constexpr int kWsaeConnAborted = 10053; // the server closed or reset the connection
inline constexpr int kWsaeConnReset = 10054;
inline constexpr int kWsaeNotConn = 10057;
inline constexpr int kWsaeTimedOut = 10060;
inline constexpr int kWsaeConnRefused = 10061;
inline constexpr int kWsaeHostUnreach = 10065;
inline constexpr int kWsaHostNotFound = 11001;
inline constexpr int kWsaeProtocolError = 10071; // our own: a reply or TLS peer broke the protocol

// The Winsock number of a POSIX errno; an errno without its own Winsock
// twin gives 10000 plus the errno, as Winsock numbers its BSD errors.
[[nodiscard]] int WinsockErrorFromErrno(int error) noexcept;

} // namespace mail
