// errno to Winsock: the table of docs/architecture.md.
#include "server/mail/winsock_error.h"

#include <cerrno>

namespace mail {

// Turns an errno value into the error number that callers compare against, without any state. The
// mapping cannot be reversed, as some values share a result: EMFILE and ENFILE both give 10024.
int WinsockErrorFromErrno(int error) noexcept {
    switch (error) {
    case 0:
        return 0;
    case EINTR:
        return kWsaeIntr;
    case EBADF:
        return 10009;
    case EACCES:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so a case of its own would be a duplicate
    // label.
    case EAGAIN:
        return kWsaeWouldBlock;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return 10038;
    case EMSGSIZE:
        return 10040;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    // EPIPE, from writing to a connection already closed, is reported as an aborted connection.
    case ECONNABORTED:
    case EPIPE:
        return kWsaeConnAborted;
    case ECONNRESET:
        return kWsaeConnReset;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return kWsaeNotConn;
    case ETIMEDOUT:
        return kWsaeTimedOut;
    case ECONNREFUSED:
        return kWsaeConnRefused;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return kWsaeHostUnreach;
    default:
        // For example, ENOENT is 2 on Linux and gives 10002.
        return 10000 + error;
    }
}

} // namespace mail
