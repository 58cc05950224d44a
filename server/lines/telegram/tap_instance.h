// `TapInstance`: the terminal side of TAP, the alphanumeric paging
// protocol, as the families `tapTel` and `TapProtTel` speak it with a paging
// service's input terminal.
//
// Telegram kinds the caller sends: 0 a message block (sent unchanged
// between STX and ETX with the three-character checksum), 1 the log-on (the
// password), 2 the log-off; any other kind is released unsent. Received
// telegrams have kind 0: a block the terminal sent, or the response text
// the terminal put before its answer to one of ours. The setup bytes are
// the log-on answer time and the block answer time in seconds (5 and 20
// when opened).
//
// Every state is one handler; the table of states and their answers to
// each byte follows the protocol closely, see tap_instance.cpp.
#pragma once

#include <cstdint>

#include "server/lines/telegram/telegram_instance.h"
#include "comm/timeout.h"

namespace telegram {

class TapInstance final : public TelegramInstance {
public:
    TapInstance(const TelegramFamily& family, TelegramTransport transport,
                std::intptr_t callerValue, bool ownsPort, int handle);

    // Writes the default setup (5 s, 20 s) and starts logged off.
    void Start() override;

protected:
    bool Step() override { return (this->*m_handler)(); }
    void RestartProtocol() override;
    [[nodiscard]] std::uint32_t WaitBoundMilliseconds() const override;

private:
    using Handler = bool (TapInstance::*)();

    bool Go(Handler next) {
        m_handler = next;
        return true;
    }
    bool FinishLogonFailed();

    bool TapIdle();
    bool TapDispatch();
    bool TapLogonWaitId();
    bool TapLogonSendPassword();
    bool TapLogonWaitGoAhead();
    bool TapLogoffWait();
    bool TapLogoffWaitEot();
    bool TapIdleEsc();
    bool TapReceiveStart();
    bool TapReceiveBlock();
    bool TapReceiveChecksum();
    bool TapReceiveCheck();
    bool TapReceiveDeliver();
    bool TapBlockStart();
    bool TapBlockData();
    bool TapBlockWaitReply();
    // The response text to a block waits here for the caller to take the
    // telegram it still holds.
    bool TapResponseDeliver();

    // The protocol's working fields, in the order of the instance record.
    struct Fields {
        std::uint32_t retryCount = 0;    // CR repeats in the log-on, EOT CR in the log-off
        std::uint32_t matchCount = 0;    // how much of ID= or ESC [ p CR has come
        std::uint32_t checksumCount = 0; // checksum characters received
        std::uint32_t receivedChecksum = 0;
        std::uint32_t blockRepeatCount = 0; // NAKs of the current block
        CTimeout dialogueTimeout;           // log-on and log-off
        CTimeout receiveTimeout;            // a block from the terminal
        CTimeout answerTimeout;             // the answer to a sent block
        std::uint32_t checksum = 0;
        std::uint32_t checksumStart = 0;
    };

    Handler m_handler = &TapInstance::TapIdle;
    Fields m_fields;
};

} // namespace telegram
