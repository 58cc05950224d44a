// The telegrams of the Bosch message server: a request is
//
//   STX body checksum CR LF ETX
//
// with the checksum the 8-bit sum of the body's bytes, inverted, as two
// upper-case hexadecimal digits; the server's reply has the same frame.
// The body depends on the protocol setting (0 "ALARM", 1 "ALPHA",
// 2 "ALPHA-X", 3 "ALPHA-X erweitert"); FS (0x1C) separates its fields.
// Every text here is Windows-1252, one byte a character.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bosch {

inline constexpr char kStx = '\x02';
inline constexpr char kEtx = '\x03';
inline constexpr char kAck = '\x06';
inline constexpr char kNak = '\x15';
inline constexpr char kFs = '\x1C';
inline constexpr std::size_t kMaxTextLength = 160;

// The umlauts and "ß" spelt out, every byte outside 32 to 126 as "?", at
// most 160 bytes: nothing of the text can end a field or the frame.
[[nodiscard]] std::string CleanText(std::string_view ansiText);

// The recipient "address[/digits]": the address, the second part's last
// four digits after "0000", and its first digit (empty without a second
// part). A recipient without digits is the address as it stands, with
// "0000" and "0"; its bytes outside 32 to 126 are "?" as in a text.
struct AddressParts {
    std::string address;
    std::string fourDigits = "0000";
    std::string oneDigit = "0";
};
[[nodiscard]] AddressParts SplitRecipient(std::string_view ansiRecipient);

// The body of a protocol; none outside 0 to 3.
[[nodiscard]] std::optional<std::string> BuildBody(std::int32_t protocol, const AddressParts& parts,
                                                   std::string_view text);
// Two upper-case hexadecimal digits.
[[nodiscard]] std::string Checksum(std::string_view body);
[[nodiscard]] std::string Frame(std::string_view body);

// A reply's body when the bytes are one frame with a right checksum.
[[nodiscard]] std::optional<std::string> ReplyBody(std::string_view reply);

} // namespace bosch
