// The byte channel of a telephony connection, as the connection families of
// the telegram modules (`TapProtTel`, `UcpProtTel`) use it. The telephony
// connection `CConnection` implements it with its own data operations; the
// telegram modules see nothing else of the connection.
//
// The channel queues what SendByte is given and sends it on its own while
// its received-byte count is polled; a telegram module only flushes it when
// it closes. Every operation belongs to the thread that steps the
// connection's owner.
//
// A telegram instance may outlive the connection it was opened on: the
// channel's liveness token expires when the channel is destroyed, and the
// module then stops touching it.
#pragma once

#include <cstdint>
#include <memory>

namespace telegram {

class ConnectionDataChannel {
public:
    ConnectionDataChannel(const ConnectionDataChannel&) = delete;
    ConnectionDataChannel& operator=(const ConnectionDataChannel&) = delete;
    virtual ~ConnectionDataChannel() = default;

    // Room for sending, in bytes: not 0 when a byte can be queued.
    virtual int CanSendData() = 0;
    // Queues one byte.
    virtual void SendByte(std::uint8_t byte) = 0;
    // Sends what is queued now.
    virtual void FlushSendData() = 0;
    // Takes in what has arrived; the number of received bytes waiting.
    virtual int ReceiveReady() = 0;
    // Takes the first waiting byte (0 when none).
    virtual int ReceiveChar() = 0;
    // The first waiting byte without taking it (0 when none).
    virtual int ReceiveNext() = 0;
    // Takes in what has arrived, then drops every waiting byte.
    virtual void ClearReceived() = 0;
    // The line's error state, cleared by reading it.
    virtual int GetLineState() = 0;

    // Expires when this channel is destroyed.
    [[nodiscard]] std::weak_ptr<const void> Liveness() const { return m_liveness; }

protected:
    ConnectionDataChannel() = default;

private:
    std::shared_ptr<const void> m_liveness = std::make_shared<const int>(0);
};

} // namespace telegram
