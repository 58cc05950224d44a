/*
 * Sends each byte operation to a serial port or to a connection's data channel, according to the
 * kind set by the two factory functions. Connection calls first ask LiveChannel, which gives null
 * for a channel that is absent, closed or destroyed. Reads then give 0 and writes are dropped
 * without notice, so a caller must ask ReceiveReady or CanSend to tell a dead line from a zero
 * byte.
 */
#include "server/lines/telegram/telegram_transport.h"

#include "comm/tambrel.h"

#include "server/lines/telegram/connection_data_channel.h"

namespace telegram {

TelegramTransport TelegramTransport::SerialPort(int port) {
    TelegramTransport transport;
    transport.m_kind = TransportKind::SerialPort;
    transport.m_port = port;
    return transport;
}

TelegramTransport TelegramTransport::Connection(ConnectionDataChannel* channel) {
    TelegramTransport transport;
    transport.m_kind = TransportKind::Connection;
    transport.m_channel = channel;
    // Without a channel the liveness stays empty and counts as expired, so a null channel behaves
    // like a destroyed one.
    if (channel != nullptr) {
        transport.m_channelLiveness = channel->Liveness();
    }
    return transport;
}

ConnectionDataChannel* TelegramTransport::LiveChannel() const {
    return m_channelLiveness.expired() ? nullptr : m_channel;
}

std::uint32_t TelegramTransport::ReceiveReady() {
    int count = 0;
    if (m_kind == TransportKind::SerialPort) {
        count = SerReceiveReady(m_port);
    } else if (ConnectionDataChannel* channel = LiveChannel()) {
        count = channel->ReceiveReady();
    }
    // A negative count becomes 0; converted directly, -1 would read as 4294967295 waiting bytes.
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

std::uint8_t TelegramTransport::ReceiveNext() {
    if (m_kind == TransportKind::SerialPort) {
        return static_cast<std::uint8_t>(SerReceiveNext(m_port));
    }
    ConnectionDataChannel* channel = LiveChannel();
    return channel != nullptr ? static_cast<std::uint8_t>(channel->ReceiveNext()) : 0;
}

std::uint8_t TelegramTransport::ReceiveChar() {
    if (m_kind == TransportKind::SerialPort) {
        return static_cast<std::uint8_t>(SerReceiveChar(m_port));
    }
    ConnectionDataChannel* channel = LiveChannel();
    return channel != nullptr ? static_cast<std::uint8_t>(channel->ReceiveChar()) : 0;
}

bool TelegramTransport::CanSend() {
    if (m_kind == TransportKind::SerialPort) {
        return SerSendReady(m_port) > 0;
    }
    ConnectionDataChannel* channel = LiveChannel();
    return channel != nullptr && channel->CanSendData() > 0;
}

void TelegramTransport::SendByte(std::uint8_t byte) {
    if (m_kind == TransportKind::SerialPort) {
        (void)SerSendChar(m_port, byte);
    } else if (ConnectionDataChannel* channel = LiveChannel()) {
        channel->SendByte(byte);
    }
}

void TelegramTransport::DiscardLineState() {
    if (m_kind == TransportKind::SerialPort) {
        (void)SerState(m_port);
    } else if (ConnectionDataChannel* channel = LiveChannel()) {
        (void)channel->GetLineState();
    }
}

void TelegramTransport::Close(bool ownsPort) {
    if (m_kind == TransportKind::SerialPort) {
        // Flushing needs the port still open, so it comes before SerClose. A port owned by the
        // caller is flushed too, but stays open.
        SerReceiveFlush(m_port);
        SerSendFlush(m_port);
        if (ownsPort) {
            SerClose(m_port);
        }
        return;
    }
    if (ConnectionDataChannel* channel = LiveChannel()) {
        channel->ClearReceived();
        channel->FlushSendData();
    }
    // Later calls on this transport find no channel, even if the channel itself lives on.
    m_channel = nullptr;
    m_channelLiveness.reset();
}

} // namespace telegram
