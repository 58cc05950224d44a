// The framed request/answer lines of the Danish SMS gateway: SOH, the
// sequence digit, the body, the check as four upper-case hexadecimal
// digits, LF. The check is the gateway's own augmented CRC-16 (polynomial
// 0x1021, register from 0, each byte folded in behind the table step), not
// comm's reflected HDLC CRC: over a message followed by two zero bytes it
// equals the common CRC-16/XMODEM of the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonofon {

inline constexpr char kSoh = '\x01';
inline constexpr char kLf = '\n';
// The longest answer taken: SOH, digit, status and a short text, check, LF.
inline constexpr std::size_t kMaxAnswer = 256;

[[nodiscard]] std::uint16_t Crc(std::string_view bytes);
// The digit of a sequence counter: "0"-"9", "A"-"F" of its value modulo 16.
[[nodiscard]] char SequenceDigit(std::uint32_t counter);
// SOH, digit, body, check, LF.
[[nodiscard]] std::string BuildFrame(char digit, std::string_view body);
// The text without SOH, CR, LF and every other byte below 0x20, which
// would end or split a frame.
[[nodiscard]] std::string WithoutControls(std::string_view text);

// The status of a valid answer to the request with `digit` (0 accepted);
// none for a line that is no valid answer: not SOH first, not LF last,
// another digit, a check field that is not four upper-case hexadecimal
// digits or not the CRC, no two-digit status, longer than kMaxAnswer.
[[nodiscard]] std::optional<int> AnswerStatus(std::string_view line, char digit);

} // namespace sonofon
