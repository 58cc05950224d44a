// A connection's data channel over one end of a socketpair, for tests of
// the connection families and of the providers that use them; the other
// end is for a simulated far end. It behaves as the telephony connection
// does: SendByte only queues, and the queue goes out on its own when it
// reaches a block (2048 bytes), or when the received-byte count has been
// polled three times without new bytes, or on FlushSendData.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/unique_fd.h"

#include "server/lines/telegram/connection_data_channel.h"

namespace simulator {

class SocketDataChannel final : public telegram::ConnectionDataChannel {
public:
    static constexpr std::size_t kBlockSize = 2048;

    SocketDataChannel();

    [[nodiscard]] bool IsReady() const { return m_own.IsValid() && m_far.IsValid(); }
    // The far end, for a simulator.
    [[nodiscard]] int FarFd() const { return m_far.Get(); }

    // The value GetLineState answers next (it clears it).
    void SetLineState(int state) { m_lineState = state; }
    [[nodiscard]] int LineStateReads() const { return m_lineStateReads; }
    [[nodiscard]] int ClearCalls() const { return m_clearCalls; }
    [[nodiscard]] int FlushCalls() const { return m_flushCalls; }

    int CanSendData() override;
    void SendByte(std::uint8_t byte) override;
    void FlushSendData() override;
    int ReceiveReady() override;
    int ReceiveChar() override;
    int ReceiveNext() override;
    void ClearReceived() override;
    int GetLineState() override;

private:
    void WriteQueue();

    platform::UniqueFd m_own;
    platform::UniqueFd m_far;
    std::string m_sendQueue;
    std::deque<std::uint8_t> m_receiveQueue;
    int m_flushCountdown = 0;
    int m_lineState = 0;
    int m_lineStateReads = 0;
    int m_clearCalls = 0;
    int m_flushCalls = 0;
};

} // namespace simulator
