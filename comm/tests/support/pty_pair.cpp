/*
 * Opens a pseudo-terminal pair and moves bytes through its master end under deadlines. Opening
 * must succeed before there is a pair to read or write. The master is non-blocking, so both
 * directions try the call, wait in poll for the time left, and try again. Bytes written here are
 * what the slave's user reads, and the reverse.
 */
#include "comm/tests/support/pty_pair.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace simulator {

platform::Result<PtyPair> PtyPair::Open() {
    PtyPair pair;
    pair.m_master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!pair.m_master.IsValid()) {
        return platform::Error{std::string("posix_openpt: ") + std::strerror(errno)};
    }
    // The slave stays locked until unlockpt, so this must come before the open of its path below.
    if (::grantpt(pair.m_master.Get()) != 0 || ::unlockpt(pair.m_master.Get()) != 0) {
        return platform::Error{std::string("grantpt/unlockpt: ") + std::strerror(errno)};
    }
    char name[128] = {};
    if (::ptsname_r(pair.m_master.Get(), name, sizeof name) != 0) {
        return platform::Error{std::string("ptsname_r: ") + std::strerror(errno)};
    }
    pair.m_slavePath = name;
    pair.m_slaveKeeper.Reset(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!pair.m_slaveKeeper.IsValid()) {
        return platform::Error{std::string("open slave: ") + std::strerror(errno)};
    }
    termios raw{};
    if (::tcgetattr(pair.m_slaveKeeper.Get(), &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(pair.m_slaveKeeper.Get(), TCSANOW, &raw);
    }
    return pair;
}

std::string PtyPair::Read(std::size_t count, std::chrono::milliseconds timeout) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        // The cast drops fractions: with 0.9 ms left the count is 0 and the wait ends.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{m_master.Get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        // Never takes more than asked; the surplus stays in the pty for the next call.
        const std::size_t want = std::min(sizeof buffer, count - got.size());
        const ssize_t n = ::read(m_master.Get(), buffer, want);
        if (n > 0) {
            got.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    return got;
}

// Each Read runs its full window unless 4096 bytes come first. With quiet = 50 ms and one byte at
// 10 ms, the first Read ends at 50 and the empty second at 100. A stream without such an empty
// window keeps this looping.
std::string PtyPair::ReadUntilQuiet(std::chrono::milliseconds quiet) {
    std::string got;
    for (;;) {
        std::string more = Read(4096, quiet);
        if (more.empty()) {
            return got;
        }
        got += more;
    }
}

// A false result can follow a partial write: the bytes already accepted are not taken back.
bool PtyPair::Write(std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_master.Get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd p{m_master.Get(), POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
    return true;
}

} // namespace simulator
