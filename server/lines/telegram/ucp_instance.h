// `UcpInstance`: the framing of UCP/EMI messages between the server and a
// short-message service centre, as the families `ucpTel` and `UcpProtTel`
// do it. The caller sends and receives message bodies (from the O/R field
// through the last field); the module adds and checks the frame around
// them:
//
//   STX, the transaction reference number (two digits, the telegram's kind
//   code), "/", the length (five digits: from the first number digit
//   through the last checksum character, the body + 12), "/", the body,
//   "/", the checksum (two upper-case hexadecimal digits of the low 8 bits
//   of the sum of every character from the first number digit through the
//   "/" before the checksum), ETX.
//
// A telegram counts as sent once its frame is written; the centre's answer
// arrives as a received telegram. A received frame that is malformed (a
// non-digit in the number, length or checksum, ETX too early, a wrong end)
// or whose checksum is wrong is not delivered: it gets the negative answer
// "R/<operation type>/N/<code>/" under its number, code 02 (syntax) or 01
// (checksum), with a zero byte for each byte of the operation type that
// never arrived. The length's digits are counted as they come (a letter
// among them gives a length the frame does not meet), so such a frame runs
// on to its ETX and its answer carries its operation type.
#pragma once

#include <cstdint>

#include "server/lines/telegram/telegram_instance.h"
#include "comm/timeout.h"

namespace telegram {

class UcpInstance final : public TelegramInstance {
public:
    UcpInstance(const TelegramFamily& family, TelegramTransport transport,
                std::intptr_t callerValue, bool ownsPort, int handle);

protected:
    bool Step() override { return (this->*m_handler)(); }
    void RestartProtocol() override;
    [[nodiscard]] bool AcceptsTelegram(std::int32_t kind, const std::uint8_t* data,
                                       std::uint32_t length) override;
    [[nodiscard]] std::uint32_t WaitBoundMilliseconds() const override;

private:
    using Handler = bool (UcpInstance::*)();

    bool Go(Handler next) {
        m_handler = next;
        return true;
    }
    // What every receive state does when no byte waits.
    bool WaitForFrameByte();
    // Ends the frame at a byte that does not belong where it stands; the
    // byte stays for the idle state (an STX there begins the next frame).
    bool EndMalformed(const char* field);
    void AddWritten(std::uint8_t byte);

    bool UcpIdle();
    bool UcpReceiveTrn();
    bool UcpReceiveLengthSep();
    bool UcpReceiveLength();
    bool UcpReceiveBodySep();
    bool UcpReceiveBody();
    bool UcpReceiveChecksumSep();
    bool UcpReceiveChecksum();
    bool UcpReceiveEnd();
    bool UcpReceiveDeliver();
    bool UcpReplyError();
    bool UcpSendHeader();
    bool UcpSendBody();
    bool UcpSendTrailer();

    // The protocol's working fields, in the order of the instance record.
    struct Fields {
        std::uint32_t transactionNumber = 0;
        std::uint32_t lengthField = 0;
        std::uint32_t digitCount = 0;
        std::uint32_t receivedChecksum = 0;
        CTimeout receiveTimeout;
        std::uint32_t checksum = 0;
        std::uint32_t checksumStart = 0;
        // The error code of the negative answer being made: "02" or "01".
        const char* errorCode = "02";
        // The length field held a byte other than a digit.
        bool malformed = false;
    };

    Handler m_handler = &UcpInstance::UcpIdle;
    Fields m_fields;
};

} // namespace telegram
