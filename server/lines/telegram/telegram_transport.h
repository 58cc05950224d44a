// The one transport of a telegram instance: a Tambrel serial port (the
// serial families) or a connection's data channel (the connection
// families). The automata see only these byte operations; which of the two
// stands behind them is fixed when the instance is opened.
//
// A data channel that has been destroyed since answers as an empty, full
// line (nothing waits, no room), so an instance left open on a finished
// connection never touches freed memory.
#pragma once

#include <cstdint>
#include <memory>

namespace telegram {

class ConnectionDataChannel;

enum class TransportKind { SerialPort, Connection };

class TelegramTransport {
public:
    [[nodiscard]] static TelegramTransport SerialPort(int port);
    [[nodiscard]] static TelegramTransport Connection(ConnectionDataChannel* channel);

    [[nodiscard]] TransportKind Kind() const { return m_kind; }

    // Received bytes waiting.
    [[nodiscard]] std::uint32_t ReceiveReady();
    // The next byte without taking it.
    [[nodiscard]] std::uint8_t ReceiveNext();
    // Takes the next byte; call only while ReceiveReady is not 0.
    std::uint8_t ReceiveChar();
    // True when a byte can be written now.
    [[nodiscard]] bool CanSend();
    void SendByte(std::uint8_t byte);
    // Reads and forgets the line's accumulated error state.
    void DiscardLineState();
    // The end of the instance: received and queued bytes dealt with, an
    // owned port closed.
    void Close(bool ownsPort);

private:
    TelegramTransport() = default;
    [[nodiscard]] ConnectionDataChannel* LiveChannel() const;

    TransportKind m_kind = TransportKind::SerialPort;
    int m_port = 0;
    ConnectionDataChannel* m_channel = nullptr;
    std::weak_ptr<const void> m_channelLiveness;
};

} // namespace telegram
