// The forms in which the SMS providers hand a message to a GSM or TETRA
// modem after its "> " prompt, as plain functions that the
// providers call and the tests check byte for byte:
//
//  - the GSM text form: the text in the GSM 7-bit default alphabet, one
//    byte per character (3GPP TS 23.038), never holding 0x1A (Ctrl-Z ends
//    the text in a modem's text mode) or 0x1B (ESC cancels it, 3GPP TS
//    27.005 3.5.1), so that no part of a message runs as AT commands;
//  - the UCS-2 text form: every UTF-16 code unit as four upper-case
//    hexadecimal digits, at most 70 units (one message of 140 octets), a
//    surrogate pair never split;
//  - the TETRA short-data forms with their length in bits (ETSI EN 300
//    392-5 "AT+CMGS=<called party>,<length>"): with a destination port
//    "04" "24" ports and the text packed in 7-bit septets; without one
//    "82" "04" reference "01" and the Windows-1252 bytes;
//  - the destination rule for the number inside AT+CMGS="...", and the
//    e-mail SMS text (address, separator, text).
//
// Texts enter as UTF-8; a "character" is a code point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sms_forms {

// The longest text of one message in characters, and that of one UCS-2
// message in UTF-16 code units (140 octets, 3GPP TS 23.040 9.2.3.16).
inline constexpr std::size_t kMaxTextCharacters = 160;
inline constexpr std::size_t kMaxUcs2Units = 70;

// The bytes that end or cancel a text-mode message (3GPP TS 27.005 3.5.1).
inline constexpr char kCtrlZ = 0x1A;
inline constexpr char kEscape = 0x1B;

// Keeps the first `count` characters of a UTF-8 text; true when it cut.
bool CutToCharacters(std::string& text, std::size_t count);
// Code points of a UTF-8 text; a byte that starts no valid sequence counts
// as U+FFFD.
[[nodiscard]] std::u32string DecodeUtf8(std::string_view text);
[[nodiscard]] std::size_t CountCharacters(std::string_view text);

struct Ucs2Form {
    std::string hex;       // four digits per UTF-16 unit
    std::size_t units = 0; // UTF-16 units sent
    bool cut = false;      // the text had more than fitted
};
// The UCS-2 text form of a UTF-8 text, at most `maxUnits` UTF-16 units,
// cut before a surrogate pair that would not fit whole.
[[nodiscard]] Ucs2Form BuildUcs2Text(std::string_view text, std::size_t maxUnits = kMaxUcs2Units);

struct GsmTextForm {
    std::string bytes;        // GSM 7-bit default alphabet, one byte per character
    std::size_t replaced = 0; // characters that would have needed 0x1A or 0x1B
};
// The GSM text form of a UTF-8 text (through Windows-1252, base's charset).
// Characters of the alphabet's extension table ("[", "]", "{", "}", "\",
// "^", "~", "|", "€", form feed) would need the escape 0x1B and control
// characters 0x1A and 0x1B would end or cancel the message: each is
// replaced by a look-alike of the default table (or "?") and counted.
[[nodiscard]] GsmTextForm BuildGsmText(std::string_view text);
// Any 0x1A or 0x1B still in a text-mode payload becomes "?"; the count of
// bytes replaced. The last guard before a payload goes to the modem.
std::size_t RemoveTextModeControls(std::string& payload);

// 7-bit septets packed into octets least significant bit first: character
// n starts at bit 7n; a last octet that would hold no bit is not written
// (3GPP TS 23.038 6.1.2.1.1). Only the low 7 bits of each byte count.
[[nodiscard]] std::string PackSeptets(std::string_view septets);

// A port attribute's value read with C rules (decimal, "0x" hexadecimal,
// leading 0 octal), as 16 bits; `fallback` when the text holds no number.
[[nodiscard]] std::uint16_t ReadPortValue(const std::string& text, std::uint16_t fallback);

// The TETRA short-data form with ports: "04" "24", destination port, source
// port (high octet first), then the Windows-1252 text in the GSM alphabet
// packed in septets; a text whose length leaves 7 over 8 gets a leading
// blank, so that no spare septet of zeros reads as "@".
[[nodiscard]] std::string BuildTetraPortForm(std::string_view ansiText,
                                             std::uint16_t destinationPort,
                                             std::uint16_t sourcePort);
// The TETRA short-data text form: "82" "04", the message reference, "01",
// then every Windows-1252 byte.
[[nodiscard]] std::string BuildTetraTextForm(std::string_view ansiText, std::uint8_t reference);
// The payload length in bits of a hexadecimal form: 4 per digit.
[[nodiscard]] std::int32_t HexLengthInBits(std::string_view hex);

// The process-wide 8-bit message reference of the TETRA text form: 0 at
// start, taken with a pre-increment, so the first message carries 1; it
// wraps after 255. Only the engine's thread takes it.
std::uint8_t NextMessageReference();
// For tests: the counter as at start.
void ResetMessageReference();

// The destination inside AT+CMGS="...": digits, "*" and "#", and "+" only
// as its first character; not empty, at most kMaxDestinationLength.
inline constexpr std::size_t kMaxDestinationLength = 32;
[[nodiscard]] bool IsValidDestination(std::string_view destination);

// The text of an e-mail SMS: the address, a blank unless the address ends
// with "#" (the operator's separator), then the message text.
[[nodiscard]] std::string BuildEmailText(const std::string& address, const std::string& text);

} // namespace sms_forms
