// A short-message service centre speaking UCP/EMI on the far end of a byte
// stream, after the public UCP/EMI document. A message is STX, the header
// (a two-digit transaction reference number, "/", a five-digit length that
// counts every character from the number through the checksum, "/", "O" or
// "R", "/", the two-digit operation type), "/", the data fields, "/", the
// two hexadecimal checksum characters (the low 8 bits of the sum of every
// character after STX up to the "/" before the checksum) and ETX.
//
// The centre keeps every message that arrives, whole and taken apart, and
// can acknowledge each operation ("O") with a positive result ("R/ot/A//")
// under the same transaction number. Frames for the caller, well-formed or
// not, are queued by the test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/lines/telegram/tests/support/stream_simulator.h"

namespace simulator {

struct UcpMessage {
    std::string text; // everything between STX and ETX
    int number = -1;  // the transaction reference number, -1 if not two digits
    std::string body; // from O/R through the last data field
    bool lengthRight = false;
    bool checksumRight = false;
};

class UcpSmscSimulator final : public StreamSimulator {
public:
    explicit UcpSmscSimulator(int fd, bool acknowledgeOperations = false);
    ~UcpSmscSimulator() override;

    // The two checksum characters of the text from the number through the
    // "/" before the checksum.
    [[nodiscard]] static std::string Checksum(std::string_view header);
    // STX, the number, the length, the body, the checksum, ETX.
    [[nodiscard]] static std::string Frame(int number, std::string_view body);
    // STX text ETX, for messages written out whole (the document's examples).
    [[nodiscard]] static std::string Framed(std::string_view text);
    [[nodiscard]] static UcpMessage Parse(std::string_view text);

    void SendFrame(int number, std::string_view body) { SendRaw(Frame(number, body)); }

    [[nodiscard]] std::vector<UcpMessage> Messages() const;

private:
    void OnByte(std::uint8_t byte) override;

    bool m_acknowledge;
    bool m_inFrame = false;
    std::string m_text;
    std::vector<UcpMessage> m_messages;
};

} // namespace simulator
