// `Iec870Instance`: link-layer frames of the IEC 60870-5-1 format class
// FT 1.2, as the family `IEC870ProtTel` frames and unframes them over a
// connection's data channel.
//
//   fixed length     0x10, user byte 1, user byte 2, checksum, 0x16
//   variable length  0x68, L, L, 0x68, L user bytes, checksum, 0x16
//
// The checksum is the low 8 bits of the sum of the user bytes; the
// telegram is the user bytes. A telegram of 2 bytes goes out as a fixed
// frame, one of 3 to 255 bytes as a variable frame; a shorter or a longer
// one is not sent (send state 10), since L is a single byte. The send state
// is 1 while a frame is written and 0 once it is. The single control
// character of FT 1.2 (0xE5) is neither sent nor delivered.
//
// A received frame with a wrong checksum, end byte, repeated length or
// second start byte, or a gap of more than 1000 ms between two of its
// bytes, is discarded without answer; the link layer's answers are the
// caller's. Kind codes are ignored on sending and 0 on receiving; the
// setup bytes are kept but not read.
#pragma once

#include <cstdint>

#include "comm/timeout.h"
#include "server/lines/telegram/telegram_instance.h"

namespace telegram {

class Iec870Instance final : public TelegramInstance {
public:
    Iec870Instance(const TelegramFamily& family, TelegramTransport transport,
                   std::intptr_t callerValue, bool ownsPort, int handle);

protected:
    bool Step() override { return (this->*m_handler)(); }
    void RestartProtocol() override;
    [[nodiscard]] std::uint32_t WaitBoundMilliseconds() const override;

private:
    using Handler = bool (Iec870Instance::*)();

    bool Go(Handler next) {
        m_handler = next;
        return true;
    }
    // Every receive state: a frame whose next byte is late is discarded.
    bool Discard(const char* why);
    // A user byte into the assembly buffer and the checksum.
    bool TakeUserByte();

    bool IecIdle();
    bool IecReceiveFixed();
    bool IecReceiveLength();
    bool IecReceiveLengthRepeat();
    bool IecReceiveStart2();
    bool IecReceiveVariable();
    bool IecReceiveChecksum();
    bool IecReceiveEnd();
    bool IecReceiveDeliver();
    bool IecSendStart();
    bool IecSendData();

    // The protocol's working fields, in the order of the instance record.
    struct Fields {
        std::uint32_t length = 0; // L of the variable frame being received
        CTimeout byteTimeout;
        std::uint32_t checksum = 0;
        std::uint32_t checksumStart = 0;
    };

    Handler m_handler = &Iec870Instance::IecIdle;
    Fields m_fields;
};

} // namespace telegram
