// A Bosch message server on the far end of a byte stream. A telegram is
// STX, the body, two upper-case hexadecimal digits of the inverted 8-bit
// sum of the body, CR LF ETX; the server acknowledges it with ACK (or
// refuses it with NAK, or stays silent) and, after an ACK, sends its
// framed reply ("l" or "r", the outcome letter, ...), which the control
// station acknowledges with ACK. What it answers is queued by the test,
// an ACK and the reply "rB" when nothing is queued; replies may be any
// bytes (a bad frame, a bad checksum, a flood).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace paging_test {

struct BoschTelegram {
    std::string raw;  // from STX through ETX
    std::string body; // between STX and the checksum
    bool checksumRight = false;
};

struct BoschAnswer {
    std::string acknowledge; // "\x06", "\x15" or "" for silence
    std::string reply;       // sent after the acknowledgement, as it stands
};

class BoschMessageServerSimulator final : public simulator::StreamSimulator {
public:
    explicit BoschMessageServerSimulator(int fd);
    ~BoschMessageServerSimulator() override;

    // A framed reply with the right checksum, or one that is off by one.
    [[nodiscard]] static std::string Reply(const std::string& body);
    [[nodiscard]] static std::string ReplyWithBadChecksum(const std::string& body);
    [[nodiscard]] static std::string ChecksumOf(const std::string& body);
    [[nodiscard]] static BoschAnswer Ack(const std::string& replyBody) {
        return {"\x06", Reply(replyBody)};
    }

    void QueueAnswer(BoschAnswer answer);
    [[nodiscard]] std::vector<BoschTelegram> Telegrams() const;
    // ACKs that came outside a telegram: the station's answers to replies.
    [[nodiscard]] int AcksReceived() const;

private:
    void OnByte(std::uint8_t byte) override;
    void OnTelegram();

    std::deque<BoschAnswer> m_answers;
    std::string m_current;
    bool m_inTelegram = false;
    std::vector<BoschTelegram> m_telegrams;
    int m_acks = 0;
};

} // namespace paging_test
