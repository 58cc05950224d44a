// `VezoInstance`: the VEZO host link, the serial block procedure between the
// server and a VEZO system, as the family `VezoTel` speaks it.
//
// A block goes: STX from the side that wants to send, DLE from its
// partner, the data bytes with every DLE doubled, DLE ETX and the block
// check (the XOR of the data bytes, each once, and of DLE and ETX); the
// receiver accepts it with DLE or refuses it with NAK. The partner's first
// byte must come within 2000 ms of the DLE, every further byte within
// 250 ms; each side waits 2000 ms for its partner's DLE. A telegram is
// tried four times (send states 11 between attempts, 12 when all failed,
// 0 once accepted).
//
// When both sides send STX at once the module gives way: it answers DLE,
// takes the partner's block, and then tries its own telegram again; the
// attempt that met the conflict does not count. Kind codes are ignored on
// sending and 0 on receiving; telegrams hold at most 1024 bytes; the
// setup bytes are kept but not read.
#pragma once

#include <cstdint>

#include "comm/timeout.h"
#include "server/lines/telegram/telegram_instance.h"

namespace telegram {

class VezoInstance final : public TelegramInstance {
public:
    VezoInstance(const TelegramFamily& family, TelegramTransport transport,
                 std::intptr_t callerValue, bool ownsPort, int handle);

protected:
    bool Step() override { return (this->*m_handler)(); }
    void RestartProtocol() override;
    [[nodiscard]] bool AcceptsTelegram(std::int32_t kind, const std::uint8_t* data,
                                       std::uint32_t length) override;
    [[nodiscard]] std::uint32_t WaitBoundMilliseconds() const override;

private:
    using Handler = bool (VezoInstance::*)();

    bool Go(Handler next) {
        m_handler = next;
        return true;
    }
    // The partner's STX taken: DLE, a fresh assembly buffer, 2000 ms.
    bool BeginReceive();
    // The block refused with NAK; the automaton goes idle.
    bool Refuse(const char* why);

    bool VezoIdle();
    bool VezoReceiveData();
    bool VezoReceiveDle();
    bool VezoReceiveBcc();
    bool VezoReceiveDeliver();
    bool VezoSendConnect();
    bool VezoSendWaitDle();
    bool VezoSendData();
    bool VezoSendWaitAck();

    // The protocol's working fields, in the order of the instance record.
    struct Fields {
        std::uint32_t sendCheck = 0;
        std::uint32_t sendCheckStart = 0;
        std::uint32_t receiveCheck = 0;
        std::uint32_t receiveCheckStart = 0;
        std::uint32_t attemptCount = 0; // STX attempts for the current telegram
        CTimeout sendTimeout;
        CTimeout receiveTimeout;
        // A conflict interrupted the working telegram: it is tried again
        // once the partner's block has been dealt with.
        bool resumeSend = false;
    };

    Handler m_handler = &VezoInstance::VezoIdle;
    Fields m_fields;
};

} // namespace telegram
