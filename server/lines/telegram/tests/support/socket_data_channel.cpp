#include "server/lines/telegram/tests/support/socket_data_channel.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace simulator {

SocketDataChannel::SocketDataChannel() {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        return;
    }
    m_own.Reset(fds[0]);
    m_far.Reset(fds[1]);
}

int SocketDataChannel::CanSendData() {
    return static_cast<int>(kBlockSize);
}

void SocketDataChannel::SendByte(std::uint8_t byte) {
    m_sendQueue += static_cast<char>(byte);
    m_flushCountdown = 3;
    if (m_sendQueue.size() >= kBlockSize) {
        WriteQueue();
    }
}

void SocketDataChannel::FlushSendData() {
    ++m_flushCalls;
    WriteQueue();
}

// Every byte, waiting for room if need be (the far end reads on its own
// thread), as a connection hands whole blocks to its controller.
void SocketDataChannel::WriteQueue() {
    std::size_t done = 0;
    while (done < m_sendQueue.size()) {
        const ssize_t put =
            ::send(m_own.Get(), m_sendQueue.data() + done, m_sendQueue.size() - done, MSG_NOSIGNAL);
        if (put > 0) {
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{m_own.Get(), POLLOUT, 0};
            if (::poll(&p, 1, 1000) > 0) {
                continue;
            }
        }
        break;
    }
    m_sendQueue.clear();
    m_flushCountdown = 0;
}

int SocketDataChannel::ReceiveReady() {
    char buffer[4096];
    bool got = false;
    for (;;) {
        const ssize_t n = ::recv(m_own.Get(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        got = true;
        m_receiveQueue.insert(m_receiveQueue.end(), buffer, buffer + n);
    }
    if (!got && m_flushCountdown > 0 && --m_flushCountdown == 0) {
        WriteQueue();
    }
    return static_cast<int>(m_receiveQueue.size());
}

int SocketDataChannel::ReceiveChar() {
    if (m_receiveQueue.empty()) {
        return 0;
    }
    const std::uint8_t byte = m_receiveQueue.front();
    m_receiveQueue.pop_front();
    return byte;
}

int SocketDataChannel::ReceiveNext() {
    return m_receiveQueue.empty() ? 0 : m_receiveQueue.front();
}

void SocketDataChannel::ClearReceived() {
    ++m_clearCalls;
    (void)ReceiveReady();
    m_receiveQueue.clear();
}

int SocketDataChannel::GetLineState() {
    ++m_lineStateReads;
    const int state = m_lineState;
    m_lineState = 0;
    return state;
}

} // namespace simulator
